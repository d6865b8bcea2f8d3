#pragma once
// The About window's part of the application: its state (created at program
// start with the settings read from settings.ini), the machine its workers
// reach and the web service this build talks to. It lives beside the App
// for the whole run; the frame draws it and takes in its results.

#include <ui_kit/about/about_window.hpp>
#include <ui_kit/about/service.hpp>

#include "app/machine_access.hpp"
#include "frame/about_machine.hpp"
#include "platform/program_host.hpp"

namespace mwb::frame {

struct AboutPart {
    // Reads settings.ini once.
    AboutPart(const app::MachineAccess& machine, platform::ProgramHost& host);
    AboutPart(const AboutPart&) = delete;
    AboutPart& operator=(const AboutPart&) = delete;

    AboutMachine machine;
    ui_kit::about::ServiceConfig service;
    ui_kit::about::AboutState state;
};

}  // namespace mwb::frame
