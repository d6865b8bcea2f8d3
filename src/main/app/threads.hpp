#pragma once
// Where the application's threads come from. The application starts the PnP
// listener, the two guards and the store loader once and a short-lived
// worker per disk-list query, lockdown write or shadow action; it never
// joins any of them. The program starts them detached; the
// Linux workbench and the tests keep them, so that they can end them before
// the simulated machine they use goes away.

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mwb::app {

enum class ThreadRole : std::uint8_t {
    PnpListener,        // lives for the whole run
    DiskGuard,          // lives for the whole run: every read-only and read-write request
    HidGuard,           // lives for the whole run: judges human-input devices, every device-node action
    DiskListWorker,     // one USB volume query
    LockdownWorker,     // one write of the panic-lockdown policy
    AboutWorker,        // one update check, self-update or feature request
    HistorySaveWorker,  // one save of the device history
    StoreLoader,        // opens the audit log and loads the stores at start
    ShadowWorker,       // one shadow action: driver detection, installation, removal, listing, mount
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
// and then joins them.
class KeptThreads final : public ThreadStarter {
public:
    KeptThreads() = default;
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;
    ~KeptThreads() { join_all(); }

    void start(ThreadRole role, std::function<void()> body) override;
    void join_all();

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// Writes "failed to spawn thread" to the standard error stream and ends the
// process abnormally.
[[noreturn]] void fail_to_spawn_thread();

}  // namespace mwb::app
