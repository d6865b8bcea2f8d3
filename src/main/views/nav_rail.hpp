#pragma once
// The navigation rail: the protection toggle, one item per view, ABOUT and
// the pin item at its foot. Open while pinned or while the pointer is over its
// collapsed strip: pinned, it takes its width from the page; opened by the
// pointer, it opens over the page, so no control of the page moves under the
// pointer, and it closes as soon as the pointer leaves the strip or one of its
// items is clicked, so it never covers a control the examiner goes for.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/view_id.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::app::views {

struct RailModel {
    std::uint32_t disk_rows = 0;
    std::uint32_t history_count = 0;  // 0 when the history store is unavailable
    std::uint32_t pending_count = 0;
    ViewId selected_view = ViewId::Devices;
    bool protection_on = false;  // armed or lockdown
    bool armed = false;          // what a click on the protection item flips
    bool lockdown = false;
    bool pinned = false;
    // An item was clicked while the rail was open and the pointer has not
    // left the strip since: the rail stays closed.
    bool held_closed = false;
};

struct RailClicks {
    bool toggle_protection = false;
    std::optional<ViewId> view;  // the view item clicked, if any
    bool toggle_pin = false;
    bool open_about = false;
    // The rail's held_closed for the next frame.
    bool held_closed = false;
};

// The protection item's hover text: what protects now and what a click does
// (it arms or disarms the blocker; the panic lockdown is the DEVICES view's).
std::string_view protection_hover_text(bool armed, bool lockdown);

// Draws the left side panel.
RailClicks nav_rail_panel(const ui_kit::Palette& palette, const RailModel& model);

}  // namespace mwb::app::views
