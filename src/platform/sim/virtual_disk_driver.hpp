#pragma once
// The simulated machine's virtual-disk driver and what drives it: the
// service control manager (the services port) with its services, the service
// control program (sc.exe) over the same services, the virtual-disk control
// program (imdisk.exe) with its units, and diskpart.exe running a script file
// against the machine's disks. The programs answer from the machine's state
// with the texts the real programs print (sc.exe in the machine's language,
// `set_language`); a scripted answer of the program table still comes first.
// The service calls answer with the Windows error codes the real ones give.
//
// The control program answers only where its file exists (otherwise it
// cannot be started) and only while the driver is loaded: the service
// `driver_service` runs, or the machine has a system-wide driver
// (`set_system_driver`).
//
// Effects recorded (by a program, just before the `run` line of the program
// that made it):
//   service NAME created (binPath=PATH) | started | stopped | deleted
//   unit N attached PATH at OFFSET as E: read-only (FS)   |   unit N detached
// where OFFSET is the attach's `-b` (0 without it) and FS the file system
// the unit starts with: that of the source disk's volume at that offset,
// else RAW (a unit over a whole partitioned disk starts with its partition
// table). Each attach makes one unit, on the first free drive letter.
//   disk N offline on|off  (through the disks' own effect)

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/processes.hpp"
#include "platform/services.hpp"
#include "platform/sim/programs.hpp"

namespace mwb::sim {

class Machine;

struct SimService {
    std::string bin_path;
    std::string display_name;
    bool running = false;
};

struct SimUnit {
    SimUnit() = default;
    SimUnit(std::string source_path, std::optional<char> drive_letter, std::uint64_t at = 0,
            std::optional<std::uint64_t> bytes = std::nullopt, std::string found_file_system = "RAW")
        : source(std::move(source_path)),
          letter(drive_letter),
          offset(at),
          size(bytes),
          file_system(std::move(found_file_system)) {}

    std::string source;
    std::optional<char> letter;
    std::uint64_t offset = 0;           // where in the source the unit begins, in bytes
    std::optional<std::uint64_t> size;  // none: to the source's end
    std::string file_system = "RAW";
};

class VirtualDiskDriver final : public platform::Services {
public:
    static constexpr const char* driver_service = "MarrowbyShadow";

    explicit VirtualDiskDriver(Machine& machine);

    // The language system programs print their texts in: "en" (the default)
    // or "de", as a German edition of Windows prints them.
    void set_language(std::string language) {
        std::lock_guard l(mutex_);
        language_ = std::move(language);
    }

    // Every start of a service fails with this Windows error (none: it
    // loads), as when the machine's code-signing policy refuses the driver
    // (577) or its blocklist blocks it (1275).
    void set_start_error(std::optional<std::uint32_t> code) {
        std::lock_guard l(mutex_);
        start_error_ = code;
    }

    // The services port. Starting a service whose driver file is missing
    // fails with ERROR_FILE_NOT_FOUND; stopping one answers STOP_PENDING.
    Result<void> create_kernel_driver(const platform::KernelDriverService& service) override;
    Result<void> start(std::string_view name) override;
    Result<platform::ServiceRunState> query(std::string_view name) override;
    Result<platform::ServiceRunState> stop(std::string_view name) override;
    Result<void> remove(std::string_view name) override;

    void set_system_driver(bool present) {
        std::lock_guard l(mutex_);
        system_driver_ = present;
    }
    // Disks whose online state diskpart cannot change: it says so, and with
    // `noerr` still exits 0.
    void set_diskpart_stuck(std::uint32_t disk, bool stuck);

    std::optional<SimService> service(const std::string& name) const;
    std::map<std::uint32_t, SimUnit> units() const {
        std::lock_guard l(mutex_);
        return units_;
    }
    void add_unit(std::uint32_t number, SimUnit unit) {
        std::lock_guard l(mutex_);
        units_[number] = std::move(unit);
    }
    // The scripts diskpart read, in order.
    std::vector<std::string> diskpart_scripts() const {
        std::lock_guard l(mutex_);
        return diskpart_scripts_;
    }

private:
    ProgramAnswer sc(const std::vector<std::string>& args);
    std::optional<ProgramAnswer> control_program(const platform::ChildCommand& command);
    ProgramAnswer diskpart(const std::vector<std::string>& args);
    ProgramAnswer attach(const std::vector<std::string>& args, std::string& effect);
    bool driver_loaded() const;
    std::optional<char> free_letter() const;

    Machine& machine_;
    mutable std::mutex mutex_;
    bool system_driver_ = false;
    std::string language_ = "en";
    std::optional<std::uint32_t> start_error_;
    std::map<std::string, SimService> services_;  // by folded name
    std::map<std::uint32_t, SimUnit> units_;
    std::set<std::uint32_t> stuck_disks_;
    std::vector<std::string> diskpart_scripts_;
};

}  // namespace mwb::sim
