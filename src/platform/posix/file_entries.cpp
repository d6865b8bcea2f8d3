// File entries over lstat(2), unlink(2), rmdir(2), mkdir(2) and open(2) with
// O_EXCL. The workbench has no access lists: a folder of the process's user
// (or root) in mode 0755 stands for one that only administrators may change.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_entries.hpp"
#include "platform/posix/errno_error.hpp"
#include "platform/posix/file_descriptor.hpp"

namespace mwb::platform {
namespace {

using posix::errno_error;
using posix::last_errno;

class PosixFileEntries final : public FileEntries {
public:
    Result<EntryKind> entry_kind(const Path& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
            return fail(last_errno());
        }
        if (S_ISLNK(st.st_mode)) return EntryKind::Link;
        if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
        return EntryKind::File;
    }

    Result<void> remove_entry(const Path& path) override {
        auto kind = entry_kind(path);
        if (!kind) return fail(kind.error());
        if (*kind == EntryKind::Missing) return fail(errno_error(ENOENT));
        int rc = *kind == EntryKind::Folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
        if (rc != 0) return fail(last_errno());
        return {};
    }

    Result<void> make_admin_folder(const Path& path) override {
        if (::mkdir(path.c_str(), 0755) == 0) return {};
        if (errno != EEXIST) return fail(last_errno());
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return fail(last_errno());
        if (!S_ISDIR(st.st_mode)) return fail(not_a_folder_error(path));
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            return fail(foreign_owner_error(path, "user " + std::to_string(st.st_uid)));
        }
        if (::chmod(path.c_str(), 0755) != 0) return fail(last_errno());
        return {};
    }

    Result<std::unique_ptr<File>> create_exclusive(const Path& path) override {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return fail(last_errno());
        return posix::file_from_descriptor(fd);
    }

    Result<void> check_admin_folder(const Path& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return fail(missing_folder_error(path));
            return fail(last_errno());
        }
        if (!S_ISDIR(st.st_mode)) return fail(not_a_folder_error(path));
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            return fail(foreign_owner_error(path, "user " + std::to_string(st.st_uid)));
        }
        return {};
    }

    Result<std::unique_ptr<File>> open_held(const Path& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(last_errno());
        return posix::file_from_descriptor(fd);
    }
};

}  // namespace

std::unique_ptr<FileEntries> make_host_file_entries() { return std::make_unique<PosixFileEntries>(); }

}  // namespace mwb::platform
