// The product: the window and application over the real Windows machine.

#include <chrono>
#include <memory>
#include <thread>

#include "app/machine_access.hpp"
#include "app/threads.hpp"
#include "entry/program.hpp"
#include "platform/clock.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/program_host.hpp"
#include "platform/secrets.hpp"
#include "platform/system_folders.hpp"
#include "platform/win32/device_io.hpp"
#include "platform/win32/device_notifications.hpp"
#include "platform/win32/device_tree.hpp"
#include "platform/win32/dll_search.hpp"
#include "platform/win32/environment.hpp"
#include "platform/win32/processes.hpp"
#include "platform/win32/registry.hpp"
#include "platform/win32/services.hpp"

namespace {

namespace win32 = mwb::platform::win32;

// Every port of the machine. They live until the process ends: the listener
// thread and the workers are never joined and may still use them while the
// process exits.
struct WindowsMachine {
    // Members are built in declaration order, so `clock` exists before `notifications`, which
    // takes it at construction. Moving `clock` below it would hand the notifications an
    // unconstructed clock.
    std::unique_ptr<mwb::platform::FileSystem> files = mwb::platform::make_host_file_system();
    win32::Win32Environment env;
    mwb::platform::SystemClock clock;
    std::unique_ptr<mwb::platform::Secrets> secrets = mwb::platform::make_host_secrets();
    win32::Win32Registry registry;
    win32::Win32DeviceIo device_io;
    win32::Win32DeviceTree device_tree;
    win32::Win32DeviceNodes device_nodes;
    win32::Win32DeviceNotifications notifications{clock};
    win32::Win32Processes processes;
    win32::Win32Services services;
    // main never joins these threads, unlike the Linux run's KeptThreads, which are joined before
    // the machine goes. The ports they use must therefore never be destroyed.
    mwb::app::DetachedThreads threads;
    std::unique_ptr<mwb::platform::FileEntries> file_entries = mwb::platform::make_host_file_entries();
    std::unique_ptr<mwb::platform::SystemFolders> folders = mwb::platform::make_host_system_folders();
    std::unique_ptr<mwb::platform::ProgramHost> program_host = mwb::platform::make_host_program_host();
};

}  // namespace

int main() {
    // This runs before any port is built. On failure the start ends through exit_status with
    // status 1, the reason written to stderr and shown as a refused start.
    if (auto restricted = mwb::platform::win32::restrict_dll_search_to_system_folder(); !restricted) {
        return mwb::entry::exit_status(
            std::unexpected("DLLs could not be restricted to the system folder: " + restricted.error().message()));
    }
    // Allocated and never deleted, so every port stays valid after main returns, while threads
    // started through them may still be running.
    auto* machine = new WindowsMachine();  // never freed, see above
    // MachineAccess refers to the ports, so `machine` must outlive it. The fields are given in its
    // positional order, and the sleep function blocks the calling thread for the given duration.
    const mwb::app::MachineAccess access{*machine->files,
                                         machine->env,
                                         machine->clock,
                                         *machine->secrets,
                                         machine->registry,
                                         machine->device_io,
                                         machine->device_tree,
                                         machine->device_nodes,
                                         machine->notifications,
                                         machine->processes,
                                         machine->services,
                                         machine->threads,
                                         *machine->file_entries,
                                         *machine->folders,
                                         [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                                         false};
    // The locks live on main's stack for the whole run, because the claim below holds one of them.
    auto locks = mwb::platform::make_host_instance_locks();
    mwb::app::InstanceClaim claim;  // its lock held until the process ends
    // A second start on the same data folder returns the refused-start exit code here, before any
    // window opens.
    if (auto refused = mwb::entry::claim_data_folder_or_refuse(access, *locks, claim)) return *refused;
    // No before-frame hook on Windows: the empty function is skipped by ProgramApp::update.
    return mwb::entry::exit_status(
        mwb::entry::run_program(access, *machine->program_host, {}, std::move(claim.taken_back)));
}
