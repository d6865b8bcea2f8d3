#pragma once
// A simulated machine with its Windows, program-data and temporary folders,
// and the shadow subsystem's view of it. Waits move the machine's clock and
// are noted as effects ("wait 500 ms").

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/admin_folders.hpp"
#include "platform/sim/machine.hpp"
#include "shadow_mount/shadow_machine.hpp"
#include "support/other_owner.hpp"
#include "support/temp_dir.hpp"

namespace mwb::shadow_mount::test {

inline constexpr std::string_view driver_payload = "driver payload bytes";
inline constexpr std::string_view control_payload = "control program payload bytes";

class ShadowFixture : public ::testing::Test {
protected:
    ShadowFixture() {
        machine.set_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
        for (const char* folder : {"Temp", "ProgramData", "Windows/System32/drivers"}) {
            std::filesystem::create_directories(dir.path() / folder);
        }
    }

    std::filesystem::path staging() const { return dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo" / "imdisk"; }
    std::filesystem::path staged_exe() const { return staging() / "imdisk.exe"; }
    // The data folder's folder for temporary files (the diskpart scripts).
    std::filesystem::path temp() const { return dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo" / "tmp"; }
    // The user's temporary folder, which the elevated program never uses.
    std::filesystem::path user_temp() const { return dir.path() / "Temp"; }

    // The effects since the last call, which they clear.
    std::vector<std::string> effects() {
        auto e = machine.effects();
        machine.clear_effects();
        return e;
    }

    // The control program's arguments that attach the one partition of a
    // disk made by `add_disk`.
    static std::vector<std::string> attach_args(std::uint32_t disk) {
        return {"-a", "-t",      "file", "-o",   "ro,rem", "-f", "\\\\.\\PhysicalDrive" + std::to_string(disk),
                "-b", "1048576", "-s",   "1000", "-m",     "#:"};
    }

    // The effects since the last call that begin with one of `prefixes`.
    std::vector<std::string> effects_starting(std::initializer_list<std::string_view> prefixes) {
        std::vector<std::string> kept;
        for (const std::string& e : effects()) {
            for (std::string_view prefix : prefixes) {
                if (e.starts_with(prefix)) {
                    kept.push_back(e);
                    break;
                }
            }
        }
        return kept;
    }

    // A disk of the simulated machine with one volume on `letter`, its
    // partition 1 MiB into the disk.
    void add_disk(std::uint32_t number, char letter = 'E') {
        sim::SimDisk d;
        d.number = number;
        d.interface_path = sim::SimDisk::usbstor_path("disk" + std::to_string(number));
        d.descriptor = sim::SimDisk::descriptor_with_serial("SER" + std::to_string(number));
        d.model = "Generic Flash Disk";
        d.volumes.push_back({letter, "EVIDENCE", "NTFS", 1000, 10, 1u << 20});
        // The program switches a disk read-only before it mounts it.
        d.read_only = true;
        machine.disks().add(d);
    }

    bool offline(std::uint32_t number) { return machine.disks().disk(number)->offline; }

    // What a standard user may have made of a folder the program trusts.
    enum class Plant : std::uint8_t {
        OtherOwner,  // the folder is another account's
        Link,        // what the folder held, moved to `elsewhere`, behind a link
        File,        // a file in the folder's place
        Missing,
    };
    static constexpr const char* foreign_owner_text = "is owned by nobody, not by SYSTEM or the Administrators";
    static constexpr const char* not_a_folder_text = "is a link or a file, not a folder";
    // One planted level and the refusal that names it.
    struct PlantCase {
        std::filesystem::path level;
        Plant plant;
        std::string text;  // after "{level} " ("folder {level} " but for another owner)
        std::string refusal() const {
            return (plant == Plant::OtherOwner ? "" : "folder ") + platform::path_to_utf8(level) + " " + text;
        }
    };
    // For each case the host can make (Wine makes no symbolic links, and only
    // root gives a folder to another user): `reset` rebuilds the folders,
    // the case's level is planted (a link leads to `moved`), the effects so
    // far are dropped, then `check(case, moved)`.
    template <class Reset, class Check>
    void for_each_plant(std::initializer_list<PlantCase> cases, Reset reset, Check check) {
        for (const PlantCase& c : cases) {
            SCOPED_TRACE(platform::path_to_utf8(c.level));
            mwb::test::TempDir elsewhere;
            reset();
            if (!plant(c.level, c.plant, elsewhere.path() / "moved")) continue;
            effects();
            check(c, elsewhere.path() / "moved");
            mwb::test::give_back(c.level);
        }
    }

    // False where the host cannot plant it.
    bool plant(const std::filesystem::path& level, Plant how, const std::filesystem::path& elsewhere) {
        namespace fs = std::filesystem;
        std::error_code ec;
        switch (how) {
            case Plant::OtherOwner:
                return mwb::test::give_to_other_user(level);
            case Plant::Link:
                fs::rename(level, elsewhere);
                fs::create_directory_symlink(elsewhere, level, ec);
                return !ec;
            case Plant::File:
                fs::remove_all(level);
                mwb::test::spit(level, "");
                return true;
            case Plant::Missing:
                fs::remove_all(level);
                return true;
        }
        return false;
    }

    mwb::test::TempDir dir;
    sim::Machine machine{dir.path()};
    ShadowMachine m{machine.programs(),
                    machine.virtual_disk_driver(),
                    machine.files(),
                    machine.file_entries(),
                    machine.folders(),
                    machine.disks(),
                    machine.clock(),
                    [this](std::chrono::milliseconds d) {
                        machine.record("wait " + std::to_string(d.count()) + " ms");
                        machine.advance(d);
                    },
                    Payloads{driver_payload, control_payload, false},
                    true};
};

}  // namespace mwb::shadow_mount::test
