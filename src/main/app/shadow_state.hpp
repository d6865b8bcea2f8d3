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

#include "app/disk_rows.hpp"
#include "shadow_mount/shadow_install.hpp"
#include "shadow_mount/shadow_mount.hpp"
#include "views/shadow_view.hpp"

namespace mwb::app {

struct ShadowState {
    shadow_install::DriverStatus driver_status;
    std::vector<shadow_mount::ShadowMount> mounts;
    std::optional<std::string> status;
    bool driver_busy = false;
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

views::ShadowModel shadow_model(const ShadowState& state, const DiskRows& connected_disks, bool stand_in_payloads);

// In this order: install, refresh, uninstall, the unmounts as clicked (then
// one refresh), the mounts as clicked.
void apply_shadow_clicks(ShadowState& state, shadow_mount::ShadowMachine& m, const views::ShadowClicks& clicks,
                         const DiskHoldsOther& disk_holds_other);

}  // namespace mwb::app
