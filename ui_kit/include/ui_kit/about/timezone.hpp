#pragma once
// The display time-zone picker of the About window: a box with the stored
// zone's label that opens a list of 19 fixed zones. A pick is stored in the
// settings and written at once; nothing converts a time with it.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ui_kit/about/machine.hpp"
#include "ui_kit/about/settings.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::ui_kit::about {

struct TimezoneRow {
    std::string_view label;
    std::string_view id;  // "" is the system's local zone
};

extern const std::array<TimezoneRow, 19> timezone_rows;

// The label shown for a stored value: its row's, "System local
// (auto-detect)" for none or "", "UTC" for an id outside the table.
std::string_view timezone_label(const std::optional<std::string>& stored);

// Draws the picker over `settings`; a pick is stored and written at once.
// `open` is the list's open flag (AboutState::timezone_list_open): a click on
// the box flips it; a pick, a click outside the box and the list, and Escape
// clear it.
void timezone_picker(const Palette& palette, Settings& settings, Machine& machine, bool& open);

}  // namespace mwb::ui_kit::about
