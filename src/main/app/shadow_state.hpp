#pragma once
// The application's part for the SHADOW MODE view: the driver's status, the
// virtual disks listed, the view's one message line and the busy flag, with
// the actions that change them and the view's model and clicks.
//
// Every action runs on the GUI thread and holds it for the child programs
// and fixed waits of the shadow subsystem.

#include <cstdint>
#include <functional>
#include <optional>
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

// The driver's status read again and, with a usable driver, the mounts.
void refresh_shadow_state(ShadowState& state, shadow_mount::ShadowMachine& m);
void install_shadow_driver(ShadowState& state, shadow_mount::ShadowMachine& m);

// The folder for the diff files of copy-on-write mounts: shadow-diffs in the
// data folder, under the program-data folder that Windows names.
platform::Path shadow_diff_folder(const shadow_mount::ShadowMachine& m);

// Stops and removes the program's own driver, then reads the state again;
// refused while virtual disks are listed.
void uninstall_shadow_driver(ShadowState& state, shadow_mount::ShadowMachine& m);

// Removes the virtual disks in order and brings their source disks online,
// then lists the mounts again. A source whose virtual disk could not be
// removed stays offline, so that Windows does not mount the evidence writable
// beside it. A failure outlives the listing that would clear the message.
void unmount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                          const std::vector<ShadowUnmountRequest>& requests);

// Mounts the disks read-only in order, each only while its number still
// holds the requested device.
void mount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                        const std::vector<ShadowMountRequest>& requests, const DiskHoldsOther& disk_holds_other);

}  // namespace mwb::app
