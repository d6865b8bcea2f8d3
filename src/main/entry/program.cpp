/*
 * Wires the App into the GUI host. run_program's factory bakes the fonts and applies the theme,
 * builds the App and its About part, and hands both to ProgramApp, whose update runs the optional
 * hook and then one frame. exit_status and claim_data_folder_or_refuse turn a failed run or a
 * refused claim into an exit code, each writing the reason to stderr and showing it with
 * show_start_refusal.
 */
#include "entry/program.hpp"

#include <imgui.h>
#include <ui_kit/fonts.hpp>
#include <ui_kit/icon.hpp>
#include <ui_kit/theme.hpp>

#include <cstdio>

#include "app/single_instance.hpp"
#include "frame/frame.hpp"

namespace mwb::entry {

ui_kit::WindowOptions program_window_options() {
    ui_kit::WindowOptions options;
    options.app_name = std::string(app::product_name);
    options.title = std::string(app::product_name);
    options.inner_size = {1020, 740};
    options.min_inner_size = {780, 560};
    options.icon = ui_kit::app_icon();
    return options;
}

void ProgramApp::update(ui_kit::Host& host) {
    // The Linux hook may call request_close here, before the frame is drawn.
    if (before_frame_) before_frame_(host);
    frame::update_frame(*app_, *about_, host, scale_);
}

void ProgramApp::scale_changed(ui_kit::Host&, float content_scale) {
    const float scale = ui_kit::ui_scale_for(content_scale);
    // Two content scales that map to the same UI scale leave the baked fonts alone; only a new UI
    // scale bakes them again.
    if (scale == scale_) return;
    scale_ = scale;
    ui_kit::install_fonts(ImGui::GetCurrentContext(), scale_);
}

void ProgramApp::on_exit(ui_kit::Host&) {
    // Both exit paths end the App's session before keeping its stores until the process ends. The
    // window-close path waits with on_exit's default.
    app_->on_exit();
    app_->keep_stores_until_process_end();
}

void ProgramApp::on_session_end(ui_kit::Host&) {
    app_->on_exit(app::CloseWait::None);
    app_->keep_stores_until_process_end();
}

std::expected<void, std::string> run_program(const app::MachineAccess& machine, platform::ProgramHost& program_host,
                                             std::function<void(ui_kit::Host&)> before_frame,
                                             std::vector<platform::TakenBack> taken_back) {
    // The factory runs inside run_native once the host exists. `machine`, `program_host` and
    // `before_frame` are captured by reference, so they must outlive the run.
    return ui_kit::run_native(program_window_options(), [&](ui_kit::Host& host) -> std::unique_ptr<ui_kit::App> {
        const ui_kit::ThemeMode theme = ui_kit::load_theme();
        const float scale = ui_kit::ui_scale_for(host.content_scale());
        ui_kit::install_fonts(ImGui::GetCurrentContext(), scale);
        ui_kit::apply_theme_style(ImGui::GetCurrentContext(), theme, scale);
        // The listener and the workers wake the window when they have sent.
        auto state = std::make_unique<app::App>(
            machine, [wake = host.repaint_handle()] { wake.request_repaint(); }, std::move(taken_back));
        // The flag starts from the loaded theme, so the first frame's theme matches the style
        // applied just above.
        state->window.light_theme = !ui_kit::is_dark(theme);
        // A self-update ends the process from a frame: the session ends first
        // (a lockdown write in flight is waited for, then SessionEnd).
        auto about = std::make_unique<frame::AboutPart>(machine, program_host, [app = state.get()] { app->on_exit(); });
        return std::make_unique<ProgramApp>(std::move(state), std::move(about), before_frame, scale);
    });
}

int exit_status(const std::expected<void, std::string>& result) {
    // Success exits with 0 and shows nothing.
    if (result) return 0;
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    ui_kit::show_start_refusal(std::string(app::product_name),
                               std::string(app::product_name) + " could not start.\n\n" + result.error());
    return 1;
}

std::optional<int> claim_data_folder_or_refuse(const app::MachineAccess& machine, platform::InstanceLocks& locks,
                                               app::InstanceClaim& claim) {
    // The claim's store context borrows the machine's files, folders, clock and entries. The claim
    // is written into the caller's object, which must keep it alive for the run.
    claim = app::claim_data_folder(
        locks, records::StoreContext{machine.files, machine.folders, machine.clock, machine.file_entries},
        &machine.processes);
    // Without a refusal the caller continues with the claim in hand.
    if (!claim.refusal) return std::nullopt;
    std::fprintf(stderr, "Error: %s\n", claim.refusal->c_str());
    ui_kit::show_start_refusal(std::string(app::product_name), *claim.refusal);
    return app::refused_start_exit_code;
}

}  // namespace mwb::entry
