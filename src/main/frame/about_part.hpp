#pragma once
// The About window's part of the application: its state (created at program
// start with the settings read from settings.ini), the machine its workers
// reach and the web service this build talks to. It lives beside the App
// for the whole run; the frame draws it and takes in its results.

#include <ui_kit/about/about_window.hpp>
#include <ui_kit/about/service.hpp>

#include <functional>
#include <memory>

#include "app/machine_access.hpp"
#include "frame/about_machine.hpp"
#include "platform/program_host.hpp"

namespace mwb::frame {

struct AboutPart {
    // Reads settings.ini once. `end_session` runs right before the process
    // ends for a self-update (the application's SessionEnd).
    AboutPart(const app::MachineAccess& machine, platform::ProgramHost& host, std::function<void()> end_session = {});
    AboutPart(const AboutPart&) = delete;
    AboutPart& operator=(const AboutPart&) = delete;

    // Shared with the workers, which may outlive this part.
    std::shared_ptr<AboutMachine> machine;
    ui_kit::about::ServiceConfig service;
    ui_kit::about::AboutState state;
};

}  // namespace mwb::frame
