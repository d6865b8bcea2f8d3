#pragma once
// The program around the App: the window options, the GUI host's
// application that runs one frame update per frame and appends SessionEnd
// when the window closes, and the run itself.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <ui_kit/host.hpp>

#include "app/app.hpp"
#include "app/single_instance.hpp"
#include "frame/about_part.hpp"
#include "platform/instance_lock.hpp"
#include "platform/program_host.hpp"

namespace mwb::entry {

// "Marrowby USB Write Blocker", 1020 × 740, at least 780 × 560, the drawn icon.
ui_kit::WindowOptions program_window_options();

class ProgramApp final : public ui_kit::App {
public:
    // `before_frame` runs at the start of every frame (the Linux workbench
    // ends the run there on a termination signal); it may be empty. `scale`
    // is the UI scale the fonts were installed for.
    ProgramApp(std::unique_ptr<app::App> app, std::unique_ptr<frame::AboutPart> about,
               std::function<void(ui_kit::Host&)> before_frame, float scale)
        : app_(std::move(app)), about_(std::move(about)), before_frame_(std::move(before_frame)), scale_(scale) {}

    void update(ui_kit::Host& host) override;
    // Bakes the fonts again when the screen's scale gives another UI scale.
    void scale_changed(ui_kit::Host& host, float content_scale) override;
    // The session ends (the window closed, or a termination signal on
    // Linux): the disk requests in hand have the rest of their limits.
    void on_exit(ui_kit::Host& host) override;
    // The desktop session ends (Windows' WM_ENDSESSION): nothing waits for a
    // device.
    void on_session_end(ui_kit::Host& host) override;

private:
    std::unique_ptr<app::App> app_;
    std::unique_ptr<frame::AboutPart> about_;
    std::function<void(ui_kit::Host&)> before_frame_;
    float scale_;
};

// Opens the window and runs frames until it closes. The factory installs the
// fonts and the starting theme at the screen's scale before it builds the App
// and its About part; `taken_back` are the data folder's levels taken back
// at the start (app::App audits them and shows them).
std::expected<void, std::string> run_program(const app::MachineAccess& machine, platform::ProgramHost& program_host,
                                             std::function<void(ui_kit::Host&)> before_frame,
                                             std::vector<platform::TakenBack> taken_back = {});

// The process's exit status for the host's result: 0, or 1 after writing
// "Error: {}" to the standard error stream and showing the failure where the
// desktop shows such errors (ui_kit::show_start_refusal).
int exit_status(const std::expected<void, std::string>& result);

// One program per data folder: claims the data folder into `claim` (its
// lock held for the run, the levels taken back, the children's temporary
// folder given to `machine.processes`), or refuses the start:
// writes "Error: {}" with the reason to the standard error stream, shows it
// in a message box where the host offers one, and returns the exit code of a
// refused start.
std::optional<int> claim_data_folder_or_refuse(const app::MachineAccess& machine, platform::InstanceLocks& locks,
                                               app::InstanceClaim& claim);

}  // namespace mwb::entry
