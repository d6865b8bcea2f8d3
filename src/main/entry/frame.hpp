#pragma once
// One frame of the program's window, in the frame's order: theme, the App's
// own work, the repaint request, Escape, then the rail, header, status bar
// and central panel, each panel's clicks applied right after it.

#include <ui_kit/host.hpp>

#include "app/app.hpp"

namespace mwb::entry {

// `scale` is the UI scale the fonts are baked for (ui_kit::ui_scale_for).
void update_frame(app::App& app, ui_kit::Host& host, float scale);

}  // namespace mwb::entry
