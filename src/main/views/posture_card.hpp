#pragma once
// The PROTECTION POSTURE card of the DEVICES view: headline, badges,
// explanation, the arm and panic buttons, the error, notice, store status and
// status lines.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui_kit/theme.hpp"

namespace mwb::app::views {

struct PostureModel {
    bool armed = false;
    bool lockdown = false;
    // Attached disks not read-only while armed: their block failed, or they
    // were attached before the arming and nothing switched them read-only.
    std::uint32_t not_read_only = 0;
    bool lockdown_busy = false;
    std::optional<std::string> lockdown_error;
    std::optional<std::string> notice;
    // The stores' status texts (history, HID guard): failures are drawn in
    // the danger colour, quarantines in the warning colour.
    struct StoreLine {
        std::string text;
        bool failure = false;
        bool operator==(const StoreLine&) const = default;
    };
    std::vector<StoreLine> store_statuses;
    std::string status_line;
};

struct PostureClicks {
    bool toggle_armed = false;
    bool toggle_lockdown = false;  // asks for the opposite of `lockdown`
};

PostureClicks posture_card(const ui_kit::Palette& palette, const PostureModel& model);

// The headline: "DISARMED - per-device blocking inactive"; armed,
// "ARMED - per-device write blocking active", or "ARMED - {n} disk(s) not
// read-only" while a disk is not read-only (drawn in the danger colour).
std::string posture_headline_text(const PostureModel& model);

}  // namespace mwb::app::views
