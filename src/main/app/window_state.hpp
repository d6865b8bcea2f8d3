#pragma once
// What the window shows, apart from the machine: the current view, the
// rail's pin and hover, the theme, and which windows are open.

#include "app/view_id.hpp"

namespace mwb::app {

struct WindowState {
    ViewId current_view = ViewId::Devices;
    bool rail_pinned = false;
    // Whether the pointer lay over the rail in the last frame (the rail opens
    // while it does).
    bool rail_hovered = false;
    bool light_theme = false;
    bool forensic_open = false;

    // Escape closes the forensic-posture window when it is open.
    void close_on_escape() { forensic_open = false; }
};

}  // namespace mwb::app
