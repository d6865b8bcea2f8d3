// The Linux workbench's secrets: getrandom(2), and a private folder and file
// by their modes. Secrets are kept as they are: the modes are the protection.

#include "platform/secrets.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errno_error.hpp"

namespace mwb::platform {
namespace {

using posix::errno_error;
using posix::last_errno;

// Implements the Secrets port with file modes as the only protection, so protect and unprotect
// hand the text back unchanged.
class PosixSecrets final : public Secrets {
public:
    Result<void> fill_random(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        // getrandom(2) may return fewer bytes than asked, so `done` grows until `out` is full; an
        // empty span returns success without any call.
        while (done < out.size()) {
            ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0) {
                // An interrupted call is retried; any other failure returns its errno.
                if (errno == EINTR) continue;
                return fail(last_errno());
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    Result<void> write_new_file(const Path& path, std::string_view bytes) override {
        // O_EXCL makes an existing file fail with EEXIST instead of being overwritten; mode 0600
        // applies only because the file is created here.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return fail(last_errno());
        Result<void> result;
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write that returns zero would repeat forever, so it ends the loop as an error.
            if (n <= 0) {
                result = fail(n < 0 ? last_errno() : Error::other("failed to write whole buffer"));
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // fsync runs only after every byte was written, and the descriptor is closed on every path
        // after the open.
        if (result && ::fsync(fd) != 0) result = fail(last_errno());
        ::close(fd);
        return result;
    }

    Result<std::string> protect(std::string_view secret) override { return std::string(secret); }
    Result<std::string> unprotect(std::string_view sealed) override { return std::string(sealed); }
};

}  // namespace

std::unique_ptr<Secrets> make_host_secrets() { return std::make_unique<PosixSecrets>(); }

}  // namespace mwb::platform
