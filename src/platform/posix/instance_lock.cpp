// One program per data folder on the Linux workbench: an exclusive flock(2)
// on "instance.lock" in the folder, taken without waiting.

#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errno_error.hpp"

namespace mwb::platform {
namespace {

class PosixInstanceLock final : public InstanceLock {
public:
    explicit PosixInstanceLock(int fd) : fd_(fd) {}
    ~PosixInstanceLock() override { ::close(fd_); }  // closing the file lets the lock go
    PosixInstanceLock(const PosixInstanceLock&) = delete;
    PosixInstanceLock& operator=(const PosixInstanceLock&) = delete;

private:
    int fd_;
};

class PosixInstanceLocks final : public InstanceLocks {
public:
    Result<std::unique_ptr<InstanceLock>> acquire(const Path& data_folder) override {
        Path path = data_folder / "instance.lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return fail(posix::last_errno());
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<PosixInstanceLock>(fd);
            int code = errno;
            if (code == EINTR) continue;
            ::close(fd);
            if (code == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
            return fail(posix::errno_error(code));
        }
    }
};

}  // namespace

std::unique_ptr<InstanceLocks> make_host_instance_locks() { return std::make_unique<PosixInstanceLocks>(); }

}  // namespace mwb::platform
