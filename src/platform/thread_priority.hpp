#pragma once
// Thread priority: the threads that hear and switch disks run above normal,
// so that a machine busy with other work (imaging, hashing) does not hold
// an arriving disk's read-only request behind it.

namespace mwb::platform {

// Raises the calling thread above normal priority, as far as the process
// may (Windows: THREAD_PRIORITY_HIGHEST; Linux: the lowest nice value down to
// -10 that the process may set). Never fails: a thread the process may not
// raise keeps its priority.
void raise_current_thread_priority();

}  // namespace mwb::platform
