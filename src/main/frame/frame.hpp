#pragma once
// One frame of the program's window, in this order: the palette and style of
// the current theme; the App's own work (App::take_in_frame) and the repaint
// request it asks for; Escape; then the rail, header, status bar and central
// panel, each drawn from its model and its clicks applied right after it (a
// theme switch restyles at once).

#include <ui_kit/host.hpp>

#include "app/app.hpp"

namespace mwb::frame {

// `scale` is the UI scale the fonts are baked for (ui_kit::ui_scale_for).
void update_frame(app::App& app, ui_kit::Host& host, float scale);

}  // namespace mwb::frame
