#pragma once
// What the shadow-mount subsystem reaches of the machine, and the two payload
// files the program carries: the virtual-disk driver and its control program.

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/device_io.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/services.hpp"
#include "platform/system_folders.hpp"

namespace mwb::shadow_mount {

struct Payloads {
    std::string_view driver;           // imdisk.sys
    std::string_view control_program;  // imdisk.exe
    // True when the build carries small stand-in files in place of the real
    // driver and control program.
    bool stand_ins = false;
};

// The payloads built into the program.
Payloads embedded_payloads();

struct ShadowMachine {
    platform::Processes& processes;
    platform::Services& services;
    platform::FileSystem& files;
    platform::FileEntries& entries;
    const platform::SystemFolders& folders;
    platform::DeviceIo& device_io;
    const platform::Clock& clock;
    // Holds the calling thread for the fixed waits after an installation and
    // an attach (the simulated machine moves its clock instead).
    std::function<void(std::chrono::milliseconds)> wait;
    Payloads payloads;
    // The simulated machine installs stand-in payloads; a real one refuses.
    bool simulated = false;
};

}  // namespace mwb::shadow_mount
