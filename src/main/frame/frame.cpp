#include "frame/frame.hpp"

#include <imgui.h>
#include <ui_kit/theme.hpp>

#include "frame/view_models.hpp"
#include "views/header.hpp"

namespace mwb::frame {

namespace {

ui_kit::ThemeMode theme_of(const app::App& app) {
    return app.window.light_theme ? ui_kit::ThemeMode::Light : ui_kit::ThemeMode::Dark;
}

}  // namespace

void update_frame(app::App& app, ui_kit::Host& host, float scale) {
    // The palette is built once: a theme switch below restyles at once, and
    // the next frame draws with the new palette throughout.
    const ui_kit::Palette palette = ui_kit::palette_for(theme_of(app), scale);
    ui_kit::apply_theme_style(ImGui::GetCurrentContext(), theme_of(app), scale);

    if (auto next = app.take_in_frame()) host.request_repaint_after(*next);

    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) app.window.close_on_escape();

    apply_rail_clicks(app, views::nav_rail_panel(palette, rail_model(app)));
    views::header_panel(palette);
    if (apply_status_bar_clicks(app, views::status_bar_panel(palette, status_bar_model(app)))) {
        ui_kit::apply_theme_style(ImGui::GetCurrentContext(), theme_of(app), scale);
    }
    apply_central_clicks(app, views::central_panel(palette, central_model(app)), host);
}

}  // namespace mwb::frame
