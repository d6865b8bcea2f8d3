#pragma once
// The Linux workbench's termination signals: SIGINT, SIGTERM and SIGHUP (the
// terminal or the session going away) close the window the way its close
// button does, so the run ends with SessionEnd in the audit log. The handler
// only notes the signal and writes a byte to a pipe; a thread of its own
// reads the pipe and wakes the frame loop, which otherwise sleeps until its
// next timer, so an idle window closes at once.
//
// One object per process, made before any other thread starts.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace mwb::entry {

class TerminationSignals {
public:
    // Installs the handlers and starts the waking thread.
    TerminationSignals();
    // Stops the waking thread; the handlers stay (a late signal is only noted).
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The frame loop's thread-safe wake-up, called after each signal from
    // the waking thread; set once the window exists.
    void set_wake(std::function<void()> wake);
    // A termination signal came.
    bool requested() const;

private:
    void run();

    std::mutex mutex_;
    std::function<void()> wake_;
    std::thread thread_;
};

}  // namespace mwb::entry
