#pragma once
// A simulated machine with its Windows, program-data and temporary folders,
// and the shadow subsystem's view of it. Waits move the machine's clock and
// are noted as effects ("wait 500 ms").

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/machine.hpp"
#include "shadow_mount/shadow_machine.hpp"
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
    std::filesystem::path temp() const { return dir.path() / "Temp"; }

    // The effects since the last call, which they clear.
    std::vector<std::string> effects() {
        auto e = machine.effects();
        machine.clear_effects();
        return e;
    }

    // A disk of the simulated machine with one volume on `letter`.
    void add_disk(std::uint32_t number, char letter = 'E') {
        sim::SimDisk d;
        d.number = number;
        d.interface_path = sim::SimDisk::usbstor_path("disk" + std::to_string(number));
        d.descriptor = sim::SimDisk::descriptor_with_serial("SER" + std::to_string(number));
        d.model = "Generic Flash Disk";
        d.volumes.push_back({letter, "EVIDENCE", "NTFS", 1000, 10});
        machine.disks().add(d);
    }

    bool offline(std::uint32_t number) { return machine.disks().disk(number)->offline; }

    mwb::test::TempDir dir;
    sim::Machine machine{dir.path()};
    ShadowMachine m{machine.programs(),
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
