// The Linux workbench's program: the same window and application as on
// Windows, running against the simulated machine of a scenario file.
//
//   MWB_SCENARIO  a scenario file to run instead of the shipped default
//   MWB_SIM_ROOT  the folder the simulated machine keeps its files in
//   MWB_PICK_FOLDER  the folder the simulated examiner picks in the folder
//                 dialog (default: the machine's Reports folder, created)
//                 (default: marrowby-did-ezodizo-sim under XDG_RUNTIME_DIR,
//                 else /tmp/marrowby-did-ezodizo-sim-<uid>)
//
// SIGINT, SIGTERM and SIGHUP (the terminal or the session going away) close
// the window the way its close button does, at once also when the window is
// idle, so the run ends with SessionEnd in the audit log; so do the window's
// destruction by another X client and the loss of the X connection. A second start on the same simulation root (the same data
// folder) is refused with exit code 3.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/sim_machine_access.hpp"
#include "app/threads.hpp"
#include "entry/program.hpp"
#include "entry/sim_scenario.hpp"
#include "entry/termination_signals.hpp"
#include "platform/sim/machine.hpp"

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// The simulation root, created when missing. A folder of our own naming in a
// shared place must belong to this user and admit no one else.
mwb::Result<std::filesystem::path> simulation_root() {
    namespace fs = std::filesystem;
    fs::path root;
    bool shared_place = false;
    if (auto explicit_root = env("MWB_SIM_ROOT")) {
        root = *explicit_root;
    } else if (auto runtime = env("XDG_RUNTIME_DIR")) {
        root = fs::path(*runtime) / "marrowby-did-ezodizo-sim";
    } else {
        root = fs::temp_directory_path() / ("marrowby-did-ezodizo-sim-" + std::to_string(getuid()));
        shared_place = true;
    }
    std::error_code ec;
    if (shared_place) {
        if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
            return mwb::fail(mwb::Error::other("cannot create " + root.string()));
        }
        struct stat st {};
        if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
            (st.st_mode & 0077) != 0) {
            return mwb::fail(mwb::Error::other(root.string() + " is not a private folder of this user"));
        }
    } else {
        fs::create_directories(root, ec);
        if (ec) return mwb::fail(mwb::Error::other("cannot create " + root.string() + ": " + ec.message()));
    }
    return root;
}

// What the run did to the simulated machine, one effect a line, in
// effects.log in its root (for the checks that drive the program).
void write_effects(const mwb::sim::Machine& machine) {
    std::ofstream out(machine.root() / "effects.log", std::ios::binary | std::ios::trunc);
    for (const std::string& effect : machine.effects()) out << effect << '\n';
    if (!out) std::fprintf(stderr, "Warning: effects.log could not be written\n");
}

}  // namespace

int main() {
    mwb::entry::TerminationSignals signals;
    auto root = simulation_root();
    if (!root) {
        std::fprintf(stderr, "Error: %s\n", root.error().message().c_str());
        return 1;
    }
    mwb::sim::Machine machine(*root);
    // The workbench's folder dialog answers with the simulated examiner's
    // pick; unless one is named, it is a folder of the simulated machine.
    if (!env("MWB_PICK_FOLDER")) {
        const std::filesystem::path reports = *root / "Reports";
        std::error_code ec;
        std::filesystem::create_directories(reports, ec);
        setenv("MWB_PICK_FOLDER", reports.c_str(), 1);
    }
    if (auto loaded = mwb::entry::load_program_scenario(machine, env(mwb::entry::scenario_variable)); !loaded) {
        std::fprintf(stderr, "Error: %s\n", loaded.error().message().c_str());
        return 1;
    }

    std::expected<void, std::string> result;
    {
        mwb::app::KeptThreads threads;
        const mwb::app::MachineAccess access = mwb::app::sim_machine_access(machine, threads);
        mwb::app::InstanceClaim claim;
        if (auto refused =
                mwb::entry::claim_data_folder_or_refuse(access, machine.file_entries().instance_locks(), claim)) {
            return *refused;
        }
        mwb::entry::TimelinePlayer timeline(machine);
        result = mwb::entry::run_program(
            access, machine.program_host(),
            [&signals, woken = false](mwb::ui_kit::Host& host) mutable {
                if (!woken) {
                    // A signal from now on wakes the idle window.
                    signals.set_wake([handle = host.repaint_handle()] { handle.request_repaint(); });
                    woken = true;
                }
                if (signals.requested()) host.request_close();
            },
            std::move(claim.taken_back));
        // The App is gone: end the listener's loop, the waits for slow
        // disks and the programs that never end, then wait for every thread
        // still running before the machine goes away.
        machine.notifications().close();
        machine.disks().end_waits();
        machine.programs().end_hung_programs();
        threads.join_all();
    }
    write_effects(machine);
    return mwb::entry::exit_status(result);
}
