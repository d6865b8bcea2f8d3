#pragma once
// One program per data folder: a lock that the running program holds on its
// data folder for the whole run, so that two programs never append to one
// audit chain: the file "instance.lock" in the folder, which only the
// administrators can create there (Windows: opened with no sharing; POSIX:
// flock(2)). The lock goes when the process ends, however it ends.

#include <memory>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace mwb::platform {

// Held while it lives.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

class InstanceLocks {
public:
    virtual ~InstanceLocks() = default;
    // Takes the lock of `data_folder` (which exists) without
    // waiting; nullptr when another holder has it. Each call is a holder of
    // its own, even within one process.
    virtual Result<std::unique_ptr<InstanceLock>> acquire(const Path& data_folder) = 0;
};

// The host's locks.
std::unique_ptr<InstanceLocks> make_host_instance_locks();

}  // namespace mwb::platform
