#pragma once
// The PROTECTION POSTURE card of the DEVICES view: headline, badges,
// explanation, the arm and panic buttons, the error, notice, store and status
// lines.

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
    // Why a store of the data folder is unavailable, or what was set aside
    // at start (history, HID guard policy), one line each.
    std::vector<std::string> store_statuses;
    std::string status_line;
};

struct PostureClicks {
    bool toggle_armed = false;
    bool toggle_lockdown = false;  // asks for the opposite of `lockdown`
};

PostureClicks posture_card(const ui_kit::Palette& palette, const PostureModel& model);

}  // namespace mwb::app::views
