#pragma once
// What the window shows, apart from the machine: the current view, the
// rail's pin and hover, the theme, and which windows are open.

#include "app/view_id.hpp"

namespace mwb::app {

struct WindowState {
    ViewId current_view = ViewId::Devices;
    bool rail_pinned = false;
    // The rail stays closed under the pointer after one of its items was
    // clicked, until the pointer leaves it.
    bool rail_held_closed = false;
    bool light_theme = false;
    bool forensic_open = false;

    // Escape closes the forensic-posture window when it is open.
    void close_on_escape() { forensic_open = false; }
};

}  // namespace mwb::app
