#pragma once
// The HID GUARD view: the guard's mode with its three mode buttons, and the
// human-input devices waiting for approval with APPROVE, DENY and DISMISS,
// each with the time it ran before the guard disabled it; above them, in
// the danger colour, the devices the guard could not disable (live), each
// with its own failure line, APPROVE and DENY while it waits for approval,
// and RETRY; below them the human-input devices found disabled at the
// start, with APPROVE and ENABLE. APPROVE and DENY stand in the same places
// on every row, the row's own action after them.
// Clicks are handed back; the application applies them after the card.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/hid_mode.hpp"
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
    // The ms from its arrival notification to the return of the call that
    // disabled it, when the guard heard it arrive.
    std::optional<std::uint64_t> hold_ms = std::nullopt;
};

// A human-input device the guard could not disable: it is live.
struct LiveHidRow {
    std::string instance_id;
    std::string friendly_name;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    bool denied = false;  // denied by the policy; otherwise it waits for approval
    std::string error;    // why the last disable failed
};

// A human-input device found disabled when the run started.
struct DisabledHidRow {
    std::string instance_id;
    std::string friendly_name;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::string> error;  // why the last enable failed
};

struct PendingApprovalsModel {
    std::vector<PendingHidRow> rows;  // in instance id order
    std::vector<LiveHidRow> live;     // in instance id order
    std::vector<DisabledHidRow> disabled;
};

// Instance ids, each list in the order clicked; applied approvals first,
// then denials (a live device's APPROVE and DENY among them), then
// dismissals, then the live and disabled devices' other clicks.
struct PendingApprovalsClicks {
    std::vector<std::string> approve;
    std::vector<std::string> deny;
    std::vector<std::string> dismiss;
    std::vector<std::string> retry;             // a live device: disable it again
    std::vector<std::string> enable_disabled;   // a device disabled at start: ENABLE
    std::vector<std::string> approve_disabled;  // a device disabled at start: APPROVE
};

// A held device's line: "Disabled {ms} ms after Windows announced it".
std::string hold_time_text(std::uint64_t ms);

// The live line: "LIVE - denied, but disabling it failed: {}" or "LIVE -
// waiting for approval, but disabling it failed: {}".
std::string live_hid_text(bool denied, std::string_view error);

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
