// File entries over lstat(2), unlink(2), rmdir(2), renameat2(2), mkdir(2),
// fchown(2) and open(2) with O_EXCL. The workbench has no access lists: a
// folder of mode 0700 of the process's user (or root) stands for one that
// only the administrators may open, and root or the process's user for
// SYSTEM and the Administrators.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/file_entries.hpp"
#include "platform/posix/errno_error.hpp"
#include "platform/posix/file_descriptor.hpp"
#include "platform/posix/owners.hpp"

namespace mwb::platform {
namespace {

using posix::errno_error;
using posix::last_errno;

// Mode 0700 lets only the owner list, enter or create entries in the folder.
constexpr mode_t admin_folder_mode = 0700;

// Anything that is neither a link nor a folder, such as a FIFO, socket or device, counts as File.
EntryKind kind_of(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::File;
}

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left at -1, so its destructor closes nothing. Assignment is deleted, so a
    // Descriptor never drops a descriptor it already holds.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The folder `path` itself, never what a link there leads to.
Result<Descriptor> hold_folder(const Path& path) {
    // O_NOFOLLOW refuses a link as the last component. The errno for that, ELOOP or ENOTDIR, is
    // reported with a file in place of the folder as not_a_folder_error.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return fail(not_a_folder_error(path));
        return fail(last_errno());
    }
    return Descriptor(fd);
}

class PosixFileEntries final : public FileEntries {
public:
    Result<EntryKind> entry_kind(const Path& path) override {
        auto state = examine(path);
        if (!state) return fail(state.error());
        return state->kind;
    }

    Result<EntryState> examine(const Path& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // A missing path, or one under something that is not a folder, is not an error: it
            // gives a default EntryState.
            if (errno == ENOENT || errno == ENOTDIR) return EntryState{};
            return fail(last_errno());
        }
        EntryState state{kind_of(st), std::nullopt};
        // A link gets no owner. make_admin_folder reads the owner only after it has seen kind
        // Folder.
        if (state.kind != EntryKind::Link) state.owner = posix::owner_of(st.st_uid);
        return state;
    }

    Result<void> remove_entry(const Path& path) override {
        auto kind = entry_kind(path);
        if (!kind) return fail(kind.error());
        // ENOENT is made up here so that a missing entry fails with kind NotFound, as unlink
        // would.
        if (*kind == EntryKind::Missing) return fail(errno_error(ENOENT));
        // lstat is used, so a link is unlinked, never followed. rmdir removes only an empty
        // folder.
        int rc = *kind == EntryKind::Folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
        if (rc != 0) return fail(last_errno());
        return {};
    }

    // Both names resolved from the folders held: renameat2(2) never follows
    // the last component, and a link in place of either folder is refused.
    Result<void> move_entry(const Path& from, const Path& to) override {
        auto from_folder = hold_folder(from.parent_path());
        if (!from_folder) return fail(from_folder.error());
        auto to_folder = hold_folder(to.parent_path());
        if (!to_folder) return fail(to_folder.error());
        // RENAME_NOREPLACE makes an existing `to` fail with EEXIST, which is kind AlreadyExists.
        if (::renameat2(from_folder->get(), from.filename().c_str(), to_folder->get(), to.filename().c_str(),
                        RENAME_NOREPLACE) != 0) {
            return fail(last_errno());
        }
        return {};
    }

    Result<std::vector<std::string>> entry_names(const Path& folder) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(last_errno());
        // On success the DIR owns fd and closedir closes it. On failure fd is still ours, so it is
        // closed here.
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int code = errno;
            ::close(fd);
            return fail(errno_error(code));
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on error. Only errno, cleared beforehand, tells
        // them apart.
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // "." and ".." are dropped, and the order is whatever readdir gives.
            if (name != "." && name != "..") names.push_back(name);
        }
        const int code = errno;
        ::closedir(dir);
        if (code != 0) return fail(errno_error(code));
        return names;
    }

    Result<void> make_admin_folder(const Path& path) override {
        if (::mkdir(path.c_str(), admin_folder_mode) == 0) return {};
        // Only an existing entry moves on to the checks: it must be a real folder (lstat does not
        // follow links) owned by root or the process's user. Its mode is then reset to 0700.
        if (errno != EEXIST) return fail(last_errno());
        auto state = examine(path);
        if (!state) return fail(state.error());
        if (state->kind != EntryKind::Folder) return fail(not_a_folder_error(path));
        if (!state->owner->trusted) return fail(foreign_owner_error(path, state->owner->name));
        if (::chmod(path.c_str(), admin_folder_mode) != 0) return fail(last_errno());
        return {};
    }

    Result<std::unique_ptr<File>> create_exclusive(const Path& path) override {
        // O_CREAT with O_EXCL fails with EEXIST, kind AlreadyExists, when anything has the name, a
        // dangling link included.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return fail(last_errno());
        return posix::file_from_descriptor(fd);
    }

    Result<std::unique_ptr<File>> open_held(const Path& path) override {
        // Read only. A link as the last component fails with ELOOP.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(last_errno());
        return posix::file_from_descriptor(fd);
    }
};

}  // namespace

std::unique_ptr<FileEntries> make_host_file_entries() { return std::make_unique<PosixFileEntries>(); }

}  // namespace mwb::platform
