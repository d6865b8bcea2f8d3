#pragma once
// The virtual-disk driver's installation: whether a usable driver is there
// (a system-wide one in the Windows folder, or the program's own staged copy
// registered as the kernel service MarrowbyShadow), staging and registering
// the program's copy, and removing it again. The service is reached through
// the services port; the control program runs through the processes port
// and is waited for, up to `control_program_time_limit`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/processes.hpp"
#include "shadow_mount/shadow_machine.hpp"

namespace mwb::shadow_install {

using shadow_mount::ShadowMachine;

inline constexpr std::string_view service_name = "MarrowbyShadow";
inline constexpr std::string_view service_display_name = "Marrowby Shadow Driver";
// How long one run of the control program may take before it is ended.
inline constexpr std::chrono::milliseconds control_program_time_limit{60'000};

struct DriverStatus {
    enum class Kind : std::uint8_t {
        NotInstalled,
        Running,
        Staged,
        SystemImDisk,
        Error
    };
    Kind kind = Kind::NotInstalled;
    platform::Path sys;   // Running, Staged, SystemImDisk
    platform::Path exe;   // Running, Staged, SystemImDisk
    std::string version;  // Running, SystemImDisk
    std::string error;    // Error

    // Usable for mounting: its `exe` is the control program to run.
    bool usable() const { return kind == Kind::Running || kind == Kind::SystemImDisk; }
    bool operator==(const DriverStatus&) const = default;
};

enum class ServiceState : std::uint8_t {
    Running,
    Stopped,
    Unknown,
    NotInstalled
};

// The driver's state; never fails. A staged control program counts as
// running only when its SHA-256 equals the payload's.
DriverStatus detect(ShadowMachine& m);
// Stages and registers the program's copy unless a usable driver is there.
Result<DriverStatus> install_driver(ShadowMachine& m);
// Stops and deletes the service, removes the two staged files and the
// staging folder; never follows a link inside it.
Result<void> uninstall_driver(ShadowMachine& m);

// The service's state as the service control manager reports it: Unknown
// when the query fails for any reason but a missing service, or the service
// is between states.
ServiceState query_service_state(ShadowMachine& m);
// Registers the driver file as the kernel service MarrowbyShadow; the
// failure is the service manager's, its code kept.
Result<void> create_driver_service(ShadowMachine& m, const platform::Path& driver_file);
// Writes the driver payload to `path` unless it holds it already, then opens
// it held against writers, renamers and deleters and hashes what it holds:
// the service loads what was hashed while the handle is kept.
Result<std::unique_ptr<platform::File>> stage_driver_file(ShadowMachine& m, const platform::Path& path);
Result<platform::Path> staging_dir(const ShadowMachine& m);
Result<platform::Path> windows_dir(const ShadowMachine& m);
Result<void> write_if_changed(ShadowMachine& m, const platform::Path& path, std::string_view payload);
std::string tool_version(ShadowMachine& m, const platform::Path& exe);
// Runs the control program `exe`: the system's as it is; the staged one only
// when every level of the staging folder passes its check and the file, held
// against writers from its hash to the end of the run, is the payload. A run
// longer than `control_program_time_limit` is ended and fails.
Result<platform::ProcessOutput> run_control_program(ShadowMachine& m, const platform::Path& exe,
                                                    std::vector<std::string> args);
// The command `run_control_program` runs.
platform::ChildCommand control_program_command(const platform::Path& exe, std::vector<std::string> args);
std::optional<std::string> first_output_line(const platform::ProcessOutput& output);

}  // namespace mwb::shadow_install
