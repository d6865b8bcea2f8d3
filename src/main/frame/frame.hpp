#pragma once
// One frame of the program's window, in this order: the palette and style of
// the current theme; the App's own work (App::take_in_frame) and the repaint
// request it asks for; Escape; then the rail, header, status bar and central
// panel, each drawn from its model and its clicks applied right after it (a
// theme switch restyles at once). With the About part, the self-update's
// result is taken in every frame, Escape closes the posture window else the
// About window, the rail's ABOUT opens the About window, and the About and
// posture windows float above the panels.

#include <ui_kit/host.hpp>

#include "app/app.hpp"
#include "frame/about_part.hpp"

namespace mwb::frame {

// `scale` is the UI scale the fonts are baked for (ui_kit::ui_scale_for).
void update_frame(app::App& app, AboutPart& about, ui_kit::Host& host, float scale = 1.0f);
// The frame without the About window (tests of the other panels).
void update_frame(app::App& app, ui_kit::Host& host, float scale = 1.0f);

}  // namespace mwb::frame
