// The Linux workbench's real file system over open(2), fsync(2) and rename(2).
// The simulated machine keeps its files here, under a root folder of its own.

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.hpp"
#include "platform/posix/errno_error.hpp"
#include "platform/posix/file_descriptor.hpp"

namespace mwb::platform {
namespace {

using posix::errno_error;
using posix::last_errno;

class PosixFile final : public File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(last_errno());
        }
    }

    Result<std::size_t> write(const char* data, std::size_t size) override {
        for (;;) {
            ssize_t n = ::write(fd_, data, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(last_errno());
        }
    }

    Result<std::uint64_t> size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return fail(last_errno());
        return static_cast<std::uint64_t>(st.st_size);
    }

    Result<void> seek(std::uint64_t offset) override {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_errno());
        return {};
    }

    Result<void> flush() override {
        if (::fsync(fd_) != 0) return fail(last_errno());
        return {};
    }

    Result<void> truncate(std::uint64_t length) override {
        for (;;) {
            if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return {};
            if (errno != EINTR) return fail(last_errno());
        }
    }

private:
    int fd_;
};

class PosixFileSystem final : public FileSystem {
public:
    Result<std::unique_ptr<File>> open(const Path& path, OpenMode mode) override {
        int flags = O_CLOEXEC;
        switch (mode) {
            case OpenMode::Read:
                flags |= O_RDONLY;
                break;
            case OpenMode::WriteTruncate:
                flags |= O_WRONLY | O_CREAT | O_TRUNC;
                break;
            case OpenMode::Append:
                flags |= O_WRONLY | O_CREAT | O_APPEND;
                break;
            case OpenMode::ReadAppend:
                flags |= O_RDWR | O_CREAT | O_APPEND;
                break;
        }
        int fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0) return fail(last_errno());
        return std::make_unique<PosixFile>(fd);
    }

    Result<void> create_directories(const Path& path) override {
        if (path.empty()) return {};
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        Path parent = path.parent_path();
        if (!parent.empty() && parent != path) {
            auto r = create_directories(parent);
            if (!r) return r;
        }
        if (::mkdir(path.c_str(), 0755) != 0) {
            int code = errno;
            if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
            return fail(errno_error(code));
        }
        return {};
    }

    Result<void> remove_file(const Path& path) override {
        if (::unlink(path.c_str()) != 0) return fail(last_errno());
        return {};
    }

    Result<void> rename_replace(const Path& from, const Path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_errno());
        return {};
    }

    Result<void> rename_no_replace(const Path& from, const Path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            return fail(last_errno());
        }
        return {};
    }

    Result<void> flush_folder(const Path& path) override {
        int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(last_errno());
        int rc = ::fsync(fd);
        int code = errno;
        ::close(fd);
        if (rc != 0) return fail(errno_error(code));
        return {};
    }

    Result<FileOwner> owner(const Path& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return fail(last_errno());
        return FileOwner{user_name(st.st_uid), st.st_uid == 0 || st.st_uid == ::geteuid()};
    }

    Result<void> create_admin_folder(const Path& path) override {
        if (::mkdir(path.c_str(), 0700) == 0) return {};
        int code = errno;
        struct stat st {};
        if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(errno_error(code));
    }

private:
    static std::string user_name(uid_t uid) {
        std::vector<char> buffer(16 * 1024);
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_name != nullptr) {
            return found->pw_name;
        }
        return "uid " + std::to_string(uid);
    }
};

}  // namespace

std::unique_ptr<FileSystem> make_host_file_system() { return std::make_unique<PosixFileSystem>(); }

std::unique_ptr<File> posix::file_from_descriptor(int fd) { return std::make_unique<PosixFile>(fd); }

}  // namespace mwb::platform
