#pragma once
// The application's part for the SHADOW MODE view: the driver's status, the
// virtual disks listed, the view's one message line and the busy flag, with
// the actions that change them and the view's model and clicks.
//
// Every action runs on the GUI thread and holds it for the child programs
// and fixed waits of the shadow subsystem.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_control/device_key.hpp"
#include "shadow_mount/shadow_install.hpp"
#include "shadow_mount/shadow_mount.hpp"

namespace mwb::app {

struct ShadowState {
    shadow_install::DriverStatus driver_status;
    std::vector<shadow_mount::ShadowMount> mounts;
    std::optional<std::string> status;
    bool driver_busy = false;
    // Disks this run mounted, by disk number: whether each was offline before
    // its mount (it then stays offline after the unmount).
    std::map<std::uint32_t, bool> offline_before_mount;
    // Disks of which a virtual disk may exist although no listed mount names
    // them (an attach whose unit could not be found): not offered for a
    // mount again until a listing shows no unit of unknown source.
    std::set<std::uint32_t> unsure_disks;
};

struct ShadowUnmountRequest {
    std::uint32_t unit = 0;
    std::string source;  // the mount's image path, "\\.\PhysicalDriveN"
};

struct ShadowMountRequest {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::uint32_t disk_number = 0;
};

// Why `disk_number` may no longer hold the device of `key` (the check Block
// uses); nullopt when it still does.
using DiskHoldsOther = std::function<std::optional<std::string>(const DeviceKey& key, std::uint32_t disk_number)>;
// Sets the read-only attribute of a disk about to come online when its
// protection asks for it; an error keeps the disk offline.
using ProtectBeforeOnline = std::function<Result<void>(std::uint32_t disk_number)>;

// The driver's status read again and, with a usable driver, the mounts.
void refresh_shadow_state(ShadowState& state, shadow_mount::ShadowMachine& m);
void install_shadow_driver(ShadowState& state, shadow_mount::ShadowMachine& m);

// The folder for the diff files of copy-on-write mounts: shadow-diffs in the
// data folder, under the program-data folder that Windows names.
platform::Path shadow_diff_folder(const shadow_mount::ShadowMachine& m);

// Stops and removes the program's own driver, then reads the state again;
// refused while virtual disks are listed.
void uninstall_shadow_driver(ShadowState& state, shadow_mount::ShadowMachine& m);

// Removes the virtual disks in order and gives their source disks back as
// the mount found them: a disk that was offline before stays offline; any
// other is brought online, after `protect` (which sets it read-only when it
// must be). Then lists the mounts again. A source whose virtual disk could
// not be removed, or that could not be protected, stays offline, so that
// Windows does not mount the evidence writable. A failure outlives the
// listing that would clear the message.
void unmount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                          const std::vector<ShadowUnmountRequest>& requests, const ProtectBeforeOnline& protect);

// Mounts the disks read-only in order, each only while its number still
// holds the requested device and no virtual disk of it may exist. After an
// attach whose outcome is unsure the mounts are listed again.
void mount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                        const std::vector<ShadowMountRequest>& requests, const DiskHoldsOther& disk_holds_other);

// Whether a virtual disk of `disk_number` is listed or may exist.
bool shadow_source_in_use(const ShadowState& state, std::uint32_t disk_number);

}  // namespace mwb::app
