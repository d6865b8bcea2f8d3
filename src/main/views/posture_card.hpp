#pragma once
// The PROTECTION POSTURE card of the DEVICES view: headline, badges,
// explanation, the arm and panic buttons, the error, notice, store status and
// status lines.

#include <optional>
#include <string>
#include <vector>

#include "ui_kit/theme.hpp"

namespace mwb::app::views {

struct PostureModel {
    bool armed = false;
    bool lockdown = false;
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

}  // namespace mwb::app::views
