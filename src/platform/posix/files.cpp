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
#include "platform/posix/owners.hpp"

namespace mwb::platform {
namespace {

using posix::errno_error;
using posix::last_errno;

class PosixFile final : public File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    // The File owns fd and closes it. Copying is deleted, which also leaves no implicit move.
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        for (;;) {
            // A call cut short by a signal (EINTR) is retried. A short read is returned as it is,
            // and 0 is the end.
            ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(last_errno());
        }
    }

    Result<std::size_t> write(const char* data, std::size_t size) override {
        for (;;) {
            // A short write is returned as it is; write_all repeats until done.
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
        // fsync pushes both the data and the file's metadata to the disk.
        if (::fsync(fd_) != 0) return fail(last_errno());
        return {};
    }

    Result<void> truncate(std::uint64_t length) override {
        for (;;) {
            // ftruncate is retried on EINTR, like read and write.
            if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return {};
            if (errno != EINTR) return fail(last_errno());
        }
    }

private:
    int fd_;
};

// open(2)'s flags for `mode`.
int open_flags(OpenMode mode) {
    // ReadAppend, and any value outside the enum, falls through to the flags after the switch.
    switch (mode) {
        case OpenMode::Read:
            return O_CLOEXEC | O_RDONLY;
        case OpenMode::WriteTruncate:
            // A file created this way gets mode 0600, passed with open.
            return O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC;
        case OpenMode::Append:
            return O_CLOEXEC | O_WRONLY | O_CREAT | O_APPEND;
        case OpenMode::ReadAppend:
            break;
    }
    return O_CLOEXEC | O_RDWR | O_CREAT | O_APPEND;
}

Error link_refused(const Path& path) {
    return Error::invalid_data(path_to_utf8(path) + " is a link or a reparse point");
}

class PosixHeldFolder final : public HeldFolder {
public:
    // Takes ownership of fd, the folder's own descriptor. path_ serves only in error messages.
    PosixHeldFolder(int fd, Path path) : fd_(fd), path_(std::move(path)) {}
    ~PosixHeldFolder() override { ::close(fd_); }
    PosixHeldFolder(const PosixHeldFolder&) = delete;
    PosixHeldFolder& operator=(const PosixHeldFolder&) = delete;

    Result<std::unique_ptr<File>> open(std::string_view name, OpenMode mode) override {
        const std::string file(name);
        const Path path = path_ / path_from_utf8(name);
        // A new content is cut in only once the file is known to be ours.
        const int flags = (open_flags(mode) & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK;
        const bool writing = mode != OpenMode::Read;
        // The name is resolved from the held descriptor, so a rename of the folder's path
        // meanwhile has no effect.
        const int fd = ::openat(fd_, file.c_str(), flags, 0600);
        if (fd < 0) {
            const int code = errno;
            // ELOOP is what O_NOFOLLOW gives for a link as the last component.
            if (code == ELOOP) return fail(link_refused(path));
            return fail(errno_error(code));
        }
        // The descriptor is wrapped at once, so every early return below closes it.
        std::unique_ptr<File> opened = posix::file_from_descriptor(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(last_errno());
        if (!S_ISREG(st.st_mode)) return fail(Error::invalid_data(path_to_utf8(path) + " is not a file"));
        // st_nlink above 1 means a hard link. It is refused only for the writing modes; reading
        // such a file is allowed.
        if (writing && st.st_nlink > 1) return fail(Error::invalid_data(path_to_utf8(path) + " has other names"));
        // Opened without waiting (a FIFO planted there would hold us); the file itself blocks as usual.
        const int status = ::fcntl(fd, F_GETFL);
        // The flag is cleared so later reads and writes block as usual.
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail(last_errno());
        if (mode == OpenMode::WriteTruncate) {
            // Truncation comes only after every check, so a refused file, such as a hard link,
            // keeps all its bytes.
            if (auto cut = opened->truncate(0); !cut) return fail(cut.error());
        }
        return opened;
    }

    Result<void> rename_replace(std::string_view from, std::string_view to) override {
        // Both names are resolved from the one held folder, and renameat replaces `to` in one
        // step. The folder's fsync then makes the rename reach the disk.
        if (::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()) != 0) return fail(last_errno());
        if (::fsync(fd_) != 0) return fail(last_errno());
        return {};
    }

    Result<void> remove_file(std::string_view name) override {
        // With flags 0, unlinkat removes only a non-folder.
        if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return fail(last_errno());
        return {};
    }

private:
    int fd_;
    Path path_;
};

// A folder's descriptor, shared by the folder and the files made in it.
struct FolderDescriptor {
    // Shared through shared_ptr, the descriptor stays open until the OutputFolder and every
    // NewFile made from it are gone.
    explicit FolderDescriptor(int descriptor) : fd(descriptor) {}
    ~FolderDescriptor() { ::close(fd); }
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;
    int fd;
};

// Whether `name` in `folder` is the file open as `fd` (links not followed).
bool names_file(int folder, const std::string& name, int fd) {
    struct stat mine {};
    struct stat there {};
    // Same device and inode means the same file. A name that is gone, or a link (not followed),
    // gives false.
    return ::fstat(fd, &mine) == 0 && ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

class PosixNewFile final : public NewFile {
public:
    // fd_ is the same descriptor that file_ owns. It is kept for linkat and names_file.
    PosixNewFile(std::shared_ptr<FolderDescriptor> folder, int fd, std::string name)
        : folder_(std::move(folder)), fd_(fd), file_(posix::file_from_descriptor(fd)), name_(std::move(name)) {}

    // All File calls go to the wrapped PosixFile.
    Result<std::size_t> read(char* buffer, std::size_t size) override { return file_->read(buffer, size); }
    Result<std::size_t> write(const char* data, std::size_t size) override { return file_->write(data, size); }
    Result<std::uint64_t> size() override { return file_->size(); }
    Result<void> seek(std::uint64_t offset) override { return file_->seek(offset); }
    Result<void> flush() override { return file_->flush(); }
    Result<void> truncate(std::uint64_t length) override { return file_->truncate(length); }

    // POSIX renames by name only: the new name is linked to the open file
    // itself (never replacing), then the old name goes if it still names it.
    Result<void> name_as(std::string_view name) override {
        const std::string target(name);
        // AT_EMPTY_PATH links the open file by its descriptor, not by a name. On EEXIST the
        // fallback is skipped, so the taken name fails with kind AlreadyExists.
        int rc = ::linkat(fd_, "", folder_->fd, target.c_str(), AT_EMPTY_PATH);
        if (rc != 0 && errno != EEXIST) {
            // Without the capability AT_EMPTY_PATH asks for: through /proc.
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            // AT_SYMLINK_FOLLOW has linkat resolve the /proc entry to the open file rather than
            // link the entry itself.
            rc = ::linkat(AT_FDCWD, self.c_str(), folder_->fd, target.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (rc != 0) return fail(last_errno());
        // The old name is removed only while it still names this file; a file swapped in there is
        // left alone.
        if (names_file(folder_->fd, name_, fd_) && ::unlinkat(folder_->fd, name_.c_str(), 0) != 0) {
            return fail(last_errno());
        }
        // Later discard and name_as calls act on the new name.
        name_ = target;
        (void)::fsync(folder_->fd);  // best effort: the name reaches the disk with the folder
        return {};
    }

    Result<void> discard() override {
        // A name that no longer names this file counts as already discarded and succeeds.
        if (!names_file(folder_->fd, name_, fd_)) return {};
        if (::unlinkat(folder_->fd, name_.c_str(), 0) != 0) return fail(last_errno());
        return {};
    }

private:
    std::shared_ptr<FolderDescriptor> folder_;
    int fd_;  // owned by file_
    std::unique_ptr<File> file_;
    std::string name_;
};

class PosixOutputFolder final : public OutputFolder {
public:
    explicit PosixOutputFolder(int fd) : folder_(std::make_shared<FolderDescriptor>(fd)) {}

    Result<std::unique_ptr<NewFile>> create_new(std::string_view name) override {
        const std::string file(name);
        // O_EXCL with O_NOFOLLOW fails with EEXIST, kind AlreadyExists, for any existing entry, a
        // dangling link included.
        const int fd = ::openat(folder_->fd, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return fail(last_errno());
        // The new file shares folder_, so it can still link and unlink after the OutputFolder is
        // destroyed.
        return std::unique_ptr<NewFile>(std::make_unique<PosixNewFile>(folder_, fd, file));
    }

    Result<bool> taken(std::string_view name) override {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a dangling link count as taken.
        if (::fstatat(folder_->fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
        // Errors other than ENOENT, such as EACCES, are reported as failures rather than read as
        // free.
        if (errno == ENOENT) return false;
        return fail(last_errno());
    }

private:
    std::shared_ptr<FolderDescriptor> folder_;
};

class PosixFileSystem final : public FileSystem {
public:
    Result<std::unique_ptr<OutputFolder>> hold_output_folder(const Path& path) override {
        // A trailing separator would have the last component followed.
        Path held = path;
        while (held.has_relative_path() && !held.has_filename()) held = held.parent_path();
        // The loop strips trailing separators, so "out/" becomes "out". An empty path means the
        // current folder.
        const int fd = ::open(held.empty() ? "." : held.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            struct stat st {};
            // A link is reported even when open failed with another errno, as long as lstat shows
            // a link there.
            if (code == ELOOP || (::lstat(held.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
                return fail(Error::invalid_data(path_to_utf8(path) + " is a link"));
            }
            // A file in place of the folder fails with kind NotFound, like a missing folder.
            if (code == ENOTDIR) return fail(Error::not_found(path_to_utf8(path) + " is not a folder"));
            return fail(errno_error(code));
        }
        return std::unique_ptr<OutputFolder>(std::make_unique<PosixOutputFolder>(fd));
    }

    Result<std::unique_ptr<File>> open(const Path& path, OpenMode mode) override {
        // A plain open follows links. A created file gets mode 0600.
        int fd = ::open(path.c_str(), open_flags(mode), 0600);
        if (fd < 0) return fail(last_errno());
        return std::make_unique<PosixFile>(fd);
    }

    Result<void> create_directories(const Path& path) override {
        if (path.empty()) return {};
        struct stat st {};
        // stat follows links, so a link to a folder counts as existing.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        Path parent = path.parent_path();
        // parent != path ends the recursion at the root, whose parent is itself. For example,
        // "/a/b" recurses to "/a", then to "/", which stat finds.
        if (!parent.empty() && parent != path) {
            auto r = create_directories(parent);
            if (!r) return r;
        }
        if (::mkdir(path.c_str(), 0755) != 0) {
            int code = errno;
            // EEXIST with a folder there means another creator got there first, which is no error.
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
        // rename(2) replaces an existing `to` in one step.
        if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_errno());
        return {};
    }

    Result<void> rename_no_replace(const Path& from, const Path& to) override {
        // RENAME_NOREPLACE gives EEXIST, kind AlreadyExists, when `to` exists.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            return fail(last_errno());
        }
        return {};
    }

    Result<void> flush_folder(const Path& path) override {
        int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(last_errno());
        int rc = ::fsync(fd);
        // errno is saved before close can change it.
        int code = errno;
        ::close(fd);
        if (rc != 0) return fail(errno_error(code));
        return {};
    }

    Result<FileOwner> owner(const Path& path) override {
        struct stat st {};
        // lstat gives the owner of a link itself, not of its target. A missing path gives ENOENT,
        // kind NotFound.
        if (::lstat(path.c_str(), &st) != 0) return fail(last_errno());
        return posix::owner_of(st.st_uid);
    }

    Result<std::unique_ptr<HeldFolder>> hold_folder(const Path& top, const Path& name, bool create) override {
        // `top` is opened following links, as it is.
        const int top_fd = ::open(top.empty() ? "." : top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top_fd < 0) return fail(last_errno());
        const Path path = top / name;
        // An existing entry (EEXIST) is no error; the openat below checks what it is.
        if (create && ::mkdirat(top_fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
            const int code = errno;
            ::close(top_fd);
            return fail(errno_error(code));
        }
        const int fd = ::openat(top_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before fstatat and close can change it.
        const int code = errno;
        struct stat st {};
        // fstatat runs only after a failed open, so a link is recognised whatever errno the open
        // gave.
        const bool is_link =
            fd < 0 && ::fstatat(top_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        ::close(top_fd);
        if (fd < 0) {
            if (code == ELOOP || is_link) return fail(link_refused(path));
            if (code == ENOTDIR) return fail(Error::invalid_data(path_to_utf8(path) + " is not a folder"));
            return fail(errno_error(code));
        }
        // The held folder takes the descriptor. top_fd is already closed.
        return std::make_unique<PosixHeldFolder>(fd, path);
    }
};

}  // namespace

std::unique_ptr<FileSystem> make_host_file_system() { return std::make_unique<PosixFileSystem>(); }

// The PosixFile takes ownership of fd and closes it.
std::unique_ptr<File> posix::file_from_descriptor(int fd) { return std::make_unique<PosixFile>(fd); }

FileOwner posix::owner_of(uid_t uid) {
    std::string name = "uid " + std::to_string(uid);
    // A buffer too small for the entry makes getpwuid_r fail, and the name stays "uid N". For
    // example, uid 1234 with no entry gives "uid 1234".
    std::vector<char> buffer(16 * 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        name = found->pw_name;
    }
    // Trusted means uid 0 or the process's effective uid.
    return FileOwner{std::move(name), uid == 0 || uid == ::geteuid()};
}

}  // namespace mwb::platform
