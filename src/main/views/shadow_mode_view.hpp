#pragma once
// The SHADOW MODE view: the driver card (state, install, refresh, removal),
// the card of active read-only virtual disks with their Unmount buttons, and
// the card that offers the connected USB disks for a read-only mount.
//
// Drawn from a plain model; hands back what the examiner clicked. The frame
// update applies the clicks right after the view, in the order listed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_control/device_key.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::app::views {

enum class ShadowDriverState : std::uint8_t {
    NotInstalled,
    Running,
    Staged,
    SystemImDisk,
    Error
};

struct ShadowMountRow {
    std::uint32_t device_number = 0;
    std::string source;
    std::optional<std::string> mount_point;
    std::string mode_text;  // "ReadOnly" or "Shadow"
};

// One disk offered for mounting, from a row of the connected disks.
struct MountSource {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::uint32_t disk_number = 0;
    std::string prefix;
    std::string description;
    // A virtual disk of it is listed or may exist: it is not offered.
    bool in_use = false;
};

struct ShadowModeViewModel {
    ShadowDriverState driver = ShadowDriverState::NotInstalled;
    std::string driver_version;  // Running, SystemImDisk
    std::string driver_error;    // Error
    bool driver_busy = false;    // an installation runs
    // A driver or mount action runs on its worker: every button waits for it.
    bool action_running = false;
    // The build carries stand-ins in place of the real driver files.
    bool stand_in_payloads = false;
    std::optional<std::string> shadow_status;
    std::vector<ShadowMountRow> mounts;
    std::vector<MountSource> sources;
};

struct UnmountRequest {
    std::uint32_t device_number = 0;
    std::string source;
};

struct MountRequest {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::uint32_t disk_number = 0;
};

struct ShadowModeViewClicks {
    bool install = false;
    bool refresh = false;
    bool uninstall = false;
    std::vector<UnmountRequest> unmounts;  // in click order
    std::vector<MountRequest> mounts;      // in click order
};

// The mount card's note on what protects the physical disk.
extern const std::string_view mount_card_note;

// The three cards, 8 points apart.
ShadowModeViewClicks shadow_mode_view(const ui_kit::Palette& palette, const ShadowModeViewModel& model);

}  // namespace mwb::app::views
