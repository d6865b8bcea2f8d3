#pragma once
// File entries port: what a path names without following links, removal of
// one entry itself, folders that only the system and administrators may
// change, and files created exclusively and held against other writers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace mwb::platform {

enum class EntryKind : std::uint8_t {
    Missing,
    File,
    Folder,
    Link,  // a symbolic link, a junction or any other reparse point
};

class FileEntries {
public:
    virtual ~FileEntries() = default;
    // What `path` names, links not followed.
    virtual Result<EntryKind> entry_kind(const Path& path) = 0;
    // Removes the file, the empty folder or the link at `path` itself; a
    // link's target is never touched.
    virtual Result<void> remove_entry(const Path& path) = 0;
    // Creates the folder `path` (its parent exists) so that only SYSTEM and
    // the Administrators group may change it or what it holds, everyone may
    // read (POSIX: mode 0755 of the process's user). An existing folder owned
    // by SYSTEM or the Administrators (POSIX: by the process's user or root)
    // gets that access list again; a folder owned by anyone else, a link or a
    // file is refused with an error of kind other.
    virtual Result<void> make_admin_folder(const Path& path) = 0;
    // Creates the file `path`, failing when anything (a link too) is there
    // already, open for reading and writing; while it is open, others may read
    // it but neither write nor delete it (POSIX: mode 0600, no such lock).
    virtual Result<std::unique_ptr<File>> create_exclusive(const Path& path) = 0;
    // Checks the folder `path` at the time of use: a folder itself (not a
    // link, junction or file) owned by SYSTEM or the Administrators (POSIX:
    // by the process's user or root). Refusals: `missing_folder_error`,
    // `not_a_folder_error`, `foreign_owner_error`.
    virtual Result<void> check_admin_folder(const Path& path) = 0;
    // Opens the existing file `path` (not a link) for reading; while it is
    // open, others may read and run it but neither write, rename nor delete
    // it. What is read through it is what a program started from `path`
    // meanwhile runs. (POSIX has no such lock: there the file is only opened.)
    virtual Result<std::unique_ptr<File>> open_held(const Path& path) = 0;
};

// The refusals of make_admin_folder, worded alike on every host.
inline Error not_a_folder_error(const Path& path) {
    return Error::other("folder " + path_to_utf8(path) + " is a link or a file, not a folder");
}
inline Error foreign_owner_error(const Path& path, std::string_view owner) {
    return Error::other("folder " + path_to_utf8(path) + " is owned by " + std::string(owner) +
                        ", not by SYSTEM or the Administrators");
}

inline Error missing_folder_error(const Path& path) {
    return Error::not_found("folder " + path_to_utf8(path) + " does not exist");
}

// The host's entries (Win32 on Windows, POSIX on Linux).
std::unique_ptr<FileEntries> make_host_file_entries();

}  // namespace mwb::platform
