#include "platform/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mwb::platform {

void raise_current_thread_priority() {
    // Each Linux thread has a nice value of its own. Lowering it needs
    // CAP_SYS_NICE or RLIMIT_NICE: the lowest value down to -10 that the
    // process may set is taken, or none.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return;
    for (int nice = std::min(-10, now - 1); nice < now; ++nice) {
        if (::setpriority(PRIO_PROCESS, tid, nice) == 0) return;
    }
}

}  // namespace mwb::platform
