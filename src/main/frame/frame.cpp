#include "frame/frame.hpp"

#include <imgui.h>
#include <ui_kit/about/about_window.hpp>
#include <ui_kit/click_hold.hpp>
#include <ui_kit/theme.hpp>

#include "crypto/crypto.hpp"
#include "frame/view_models.hpp"
#include "views/forensic_window.hpp"
#include "views/header.hpp"

namespace mwb::frame {

namespace {

ui_kit::ThemeMode theme_of(const app::App& app) {
    return app.window.light_theme ? ui_kit::ThemeMode::Light : ui_kit::ThemeMode::Dark;
}

}  // namespace

namespace {

void about_windows(app::App& app, AboutPart& about, const ui_kit::Palette& palette, ui_kit::Host& host) {
    if (about.state.open) {
        ui_kit::about::AboutContext context{
            *about.machine, host, about.service, app::product_name, app::product_id, app::product_version};
        ui_kit::about::show_about_window(about.state, palette, context);
    }
    if (about.state.why_forensic_clicked) {
        about.state.why_forensic_clicked = false;
        app.window.forensic_open = true;
    }
    const views::PostureFacts facts{app.disks.counters_on, !app.shadow_payloads_are_stand_ins()};
    const std::string fingerprint =
        app.stores.audit_log ? crypto::key_fingerprint(app.stores.audit_log->verifying_key()) : std::string();
    views::show_forensic_window(palette, facts, app.window.forensic_open, fingerprint);
}

void draw_frame(app::App& app, AboutPart* about, ui_kit::Host& host, float scale) {
    // The palette is built once: a theme switch below restyles at once, and
    // the next frame draws with the new palette throughout.
    const ui_kit::Palette palette = ui_kit::palette_for(theme_of(app), scale);
    ui_kit::apply_theme_style(ImGui::GetCurrentContext(), theme_of(app), scale);

    // The driver installation the examiner asked for ends: the mount list it
    // opens comes by their own click.
    const bool installing = app.shadow.driver_busy;
    if (auto next = app.take_in_frame()) host.request_repaint_after(*next);
    if (installing && !app.shadow.driver_busy) ui_kit::hold_brought_into_view();
    // A finished self-update ends the process in whatever frame it is seen.
    if (about) ui_kit::about::take_in_install_result(about->state, *about->machine);

    // One press closes one thing: the About window's open time-zone list
    // first (it lies in front of every window), else the posture window,
    // else About.
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (escape && !(about && ui_kit::about::close_list_on_escape(about->state))) {
        if (app.window.forensic_open) {
            app.window.close_on_escape();
        } else if (about) {
            about->state.open = false;
        }
    }

    const views::RailClicks rail = views::nav_rail_panel(palette, rail_model(app));
    apply_rail_clicks(app, rail);
    if (about && rail.open_about) about->state.open = true;
    views::header_panel(palette, static_cast<std::uint32_t>(app.disks.failed_block_count()));
    if (apply_status_bar_clicks(app, views::status_bar_panel(palette, status_bar_model(app)))) {
        ui_kit::apply_theme_style(ImGui::GetCurrentContext(), theme_of(app), scale);
    }
    if (about) about_windows(app, *about, palette, host);
    apply_central_clicks(app, views::central_panel(palette, central_model(app)), host);
}

}  // namespace

void update_frame(app::App& app, AboutPart& about, ui_kit::Host& host, float scale) {
    draw_frame(app, &about, host, scale);
}

void update_frame(app::App& app, ui_kit::Host& host, float scale) { draw_frame(app, nullptr, host, scale); }

}  // namespace mwb::frame
