#include "platform/thread_priority.hpp"

#include <windows.h>

namespace mwb::platform {

void raise_current_thread_priority() {
    // A failure leaves the thread at its priority: nothing to report.
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

}  // namespace mwb::platform
