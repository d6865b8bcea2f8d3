#pragma once
// The status bar along the bottom: protection on or off, the number of USB
// disks, the status message, what may have left a disk writable (failed
// blocks in the danger colour, disks attached before arming in the warning
// colour) and the theme toggle.

#include <cstdint>
#include <optional>
#include <string>

#include "ui_kit/theme.hpp"

namespace mwb::app::views {

struct StatusBarModel {
    std::optional<std::string> message;
    std::uint32_t disk_rows = 0;
    bool protection_on = false;
    bool dark_theme = true;
    // Attached disks whose block failed; disks attached before arming that
    // nothing switched read-only (counted while armed).
    std::uint32_t failed_blocks = 0;
    std::uint32_t writable_before_arming = 0;
};

struct StatusBarClicks {
    bool toggle_theme = false;
};

StatusBarClicks status_bar_panel(const ui_kit::Palette& palette, const StatusBarModel& model);

}  // namespace mwb::app::views
