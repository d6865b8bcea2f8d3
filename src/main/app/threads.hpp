#pragma once
// The program's threads. Every one of them starts through a ThreadStarter
// with its role, and none touches the App: each answers through one channel
// (or queue) whose receiving end the GUI thread, or the thread named, polls
// without blocking. The program starts them detached; the Linux workbench and
// the tests keep them, so that they can end them before the simulated
// machine they use goes away.
//
// | role | started by | ports it uses | answers on |
// |---|---|---|---|
// | PnpListener | App, once at start | device notifications (it asks no device anything) | disk arrivals and removals: the disk guard's queue (DiskGuard::submit); human-input and USB device arrivals: the HID guard's queue (HidGuard::submit), both through the App's intake, which the close shuts first (the listener then ends); other events: the PnP channel (Inbox::pnp) |
// | DiskGuard | GuardRecords, once at start | clock: it watches the limits of the requests in hand (the requests themselves are decided by the thread that hands them over) | the guard channel (GuardRecords) |
// | DiskLane | the disk guard: a lane for an attachment (or, until its number is known, an arrival's interface path; or a disk number a disk list names, until it is keyed) with requests in hand when no lane thread waits, and a spare when the last waiting one is handed a lane; it serves one lane at a time, then waits for the next (one always waits; the others end after 30 s without one) | device I/O (the disk-number and serial queries, the switches), clock | the guard channel: it decides its disk's answers itself, under the guard's lock |
// | HidGuard | App, once at start | device tree, device nodes, clock | the HID channel (Inbox::hid) |
// | StoreLoader | App, once at start | files, folders, clock, secrets | the store channel (Inbox::stores) |
// | DiskListWorker | App::start_disk_refresh, one query at a time | processes (powershell) | its channel (Inbox::disk_list) |
// | LockdownWorker | App::set_panic_lockdown, one write at a time | registry | its channel (Inbox::lockdown) |
// | HistorySaveWorker | HistorySaves, one save at a time (also the close's, which waits for it) | files, folders | HistorySaves' channel |
// | ShadowWorker | App's shadow actions, one at a time | processes (diskpart, the ImDisk control program), services, files, folders, device I/O, clock | its channel (Inbox::shadow) |
// | ReportExportWorker | export_report (the REPORT view), one export at a time | files | the export's channel (ReportForm) |
// | AboutWorker | the About part (frame), per update check, self-update or feature request | processes (curl), files, clock, secrets | its channel in AboutState (update_rx, install_rx or feature_rx) |
//
// The PnpListener and DiskLane threads run above normal priority (as far as
// the process may: platform::raise_current_thread_priority).
//
// Not started here: the entry's termination-signal watcher (it exists before
// the App), the workbench's scenario timeline, and threads inside a port or
// a library call that end before the call returns (a child process's pipe
// readers, the chain verification's helpers, the report's progress reporter).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mwb::app {

enum class ThreadRole : std::uint8_t {
    PnpListener,
    DiskGuard,
    DiskLane,
    HidGuard,
    DiskListWorker,
    LockdownWorker,
    AboutWorker,
    HistorySaveWorker,
    StoreLoader,
    ShadowWorker,
    ReportExportWorker,
};

class ThreadStarter {
public:
    virtual ~ThreadStarter() = default;
    // Runs `body` on a new thread. A thread that cannot be started stops the
    // program with "failed to spawn thread".
    virtual void start(ThreadRole role, std::function<void()> body) = 0;
};

// Detached threads: the program's own. The process ends them when it ends.
class DetachedThreads final : public ThreadStarter {
public:
    void start(ThreadRole role, std::function<void()> body) override;
};

// Threads kept until `join_all`, for a run over the simulated machine: the
// caller first makes every thread's work end (closing the listener's window)
// and then joins them. Threads that have ended are joined at the next start,
// so a long run keeps only the living ones.
class KeptThreads final : public ThreadStarter {
public:
    KeptThreads() = default;
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;
    ~KeptThreads() { join_all(); }

    void start(ThreadRole role, std::function<void()> body) override;
    void join_all();

private:
    struct Kept {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::mutex mutex_;
    std::vector<Kept> threads_;
};

// Writes "failed to spawn thread" to the standard error stream and ends the
// process abnormally.
[[noreturn]] void fail_to_spawn_thread();

}  // namespace mwb::app
