#include "entry/frame.hpp"

#include <imgui.h>
#include <ui_kit/theme.hpp>

#include "app/frame_models.hpp"
#include "views/window_views.hpp"

namespace mwb::entry {

namespace {

ui_kit::ThemeMode theme_of(const app::App& app) {
    return app.light_theme ? ui_kit::ThemeMode::Light : ui_kit::ThemeMode::Dark;
}

}  // namespace

void update_frame(app::App& app, ui_kit::Host& host, float scale) {
    // The palette is built once: a theme switch below restyles at once, and
    // the next frame draws with the new palette throughout.
    const ui_kit::Palette palette = ui_kit::palette_for(theme_of(app), scale);
    ui_kit::apply_theme_style(ImGui::GetCurrentContext(), theme_of(app), scale);

    host.request_repaint_after(app.take_in_frame());

    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) app::close_on_escape(app);

    app::apply_rail_clicks(app, app::views::nav_rail_panel(palette, app::rail_inputs(app), app.rail_pinned,
                                                           app.rail_hovered));
    app::views::header_panel(palette);
    if (app::views::show_status_bar(palette, app::status_bar_inputs(app))) {
        app::toggle_theme(app);
        ui_kit::apply_theme_style(ImGui::GetCurrentContext(), theme_of(app), scale);
    }
    app::apply_central_clicks(app, app::views::central_panel(palette, app::central_model(app)));
}

}  // namespace mwb::entry
