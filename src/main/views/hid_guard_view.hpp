#pragma once
// The HID GUARD view: the guard's mode with its three mode buttons, and the
// human-input devices waiting for approval with APPROVE, DENY and DISMISS.
// Clicks are handed back; the application applies them after the card.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/hid_policy.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::app::views {

struct HidGuardModel {
    bool store_available = false;  // the HID guard store loaded
    records::HidMode mode = records::HidMode::Off;
    std::optional<std::string> hid_status;
};

struct HidGuardClicks {
    std::optional<records::HidMode> mode;  // a mode button, also the current one
};

struct PendingHidRow {
    std::string instance_id;
    std::string friendly_name;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
};

struct PendingApprovalsModel {
    std::vector<PendingHidRow> rows;  // in instance id order
};

// Instance ids, each list in the order clicked; applied approvals first,
// then denials, then dismissals.
struct PendingApprovalsClicks {
    std::vector<std::string> approve;
    std::vector<std::string> deny;
    std::vector<std::string> dismiss;
};

struct HidGuardViewModel {
    HidGuardModel guard;
    PendingApprovalsModel pending;
};

struct HidGuardViewClicks {
    HidGuardClicks guard;
    PendingApprovalsClicks pending;
};

// The HID GUARD (BADUSB DEFENSE) and PENDING APPROVALS cards.
HidGuardViewClicks hid_guard_view(const ui_kit::Palette& palette, const HidGuardViewModel& model);

// The cards' contents.
HidGuardClicks hid_guard_card(const ui_kit::Palette& palette, const HidGuardModel& model);
PendingApprovalsClicks pending_approvals_card(const ui_kit::Palette& palette, const PendingApprovalsModel& model);

// "VID:{:04X} PID:{:04X}", 0 for an id that is absent.
std::string hid_vid_pid_label(std::optional<std::uint16_t> vid, std::optional<std::uint16_t> pid);

}  // namespace mwb::app::views
