#pragma once
// Everything the application reaches of the machine, as ports. The program's
// entry builds one from the real Win32 implementations (Windows) or from the
// simulated machine (Linux); tests build one over a simulated machine.
//
// The ports used by worker threads (processes, registry) and by the listener
// thread (notifications, device_io, clock) must be safe to call from those
// threads while the GUI thread uses the others. `threads` starts them.

#include <chrono>
#include <functional>
#include <optional>

#include "app/threads.hpp"
#include "platform/clock.hpp"
#include "platform/device_io.hpp"
#include "platform/device_nodes.hpp"
#include "platform/device_notifications.hpp"
#include "platform/device_tree.hpp"
#include "platform/environment.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/secrets.hpp"
#include "platform/services.hpp"
#include "platform/system_folders.hpp"

namespace mwb::app {

struct MachineAccess {
    platform::FileSystem& files;
    const platform::Environment& env;
    const platform::Clock& clock;
    platform::Secrets& secrets;
    platform::Registry& registry;
    platform::DeviceIo& device_io;
    platform::DeviceTree& device_tree;
    platform::DeviceNodes& device_nodes;
    platform::DeviceNotifications& notifications;
    platform::Processes& processes;
    platform::Services& services;
    ThreadStarter& threads;
    platform::FileEntries& file_entries;
    const platform::SystemFolders& folders;
    // Holds the GUI thread for the shadow actions' fixed waits.
    std::function<void(std::chrono::milliseconds)> pause;
    // The simulated machine, which may install stand-in driver files.
    bool simulated = false;
    // How long a disk has to answer one request before the disk guard says
    // so, when not its own 10 s (tests shorten it).
    std::optional<std::chrono::milliseconds> disk_answer_limit = std::nullopt;
};

}  // namespace mwb::app
