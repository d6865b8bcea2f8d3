#include "entry/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace mwb::entry {
namespace {

std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The pipe from the handler to the waking thread; -1 while there is none.
int pipe_read = -1;
std::atomic<int> pipe_write{-1};

constexpr char signal_byte = 1;
constexpr char stop_byte = 0;

extern "C" void on_termination_signal(int) {
    const int saved = errno;
    signalled.store(true);
    const int fd = pipe_write.load();
    if (fd >= 0) {
        const char b = signal_byte;
        // A full pipe already holds a wake-up: the byte may be dropped.
        (void)!write(fd, &b, 1);
    }
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        pipe_read = fds[0];
        // The handler never blocks on a full pipe.
        (void)fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        pipe_write.store(fds[1]);
        thread_ = std::thread([this] { run(); });
    }
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (!thread_.joinable()) return;
    const int fd = pipe_write.exchange(-1);
    const char b = stop_byte;
    // Closing the write end ends the reader's wait as well.
    (void)!write(fd, &b, 1);
    close(fd);
    thread_.join();
    close(pipe_read);
    pipe_read = -1;
}

void TerminationSignals::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

bool TerminationSignals::requested() const { return signalled.load(); }

void TerminationSignals::run() {
    for (;;) {
        char b = stop_byte;
        const ssize_t n = read(pipe_read, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || b == stop_byte) return;
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            wake = wake_;
        }
        if (wake) wake();
    }
}

}  // namespace mwb::entry
