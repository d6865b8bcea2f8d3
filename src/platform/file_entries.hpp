#pragma once
// File entries port: what a path names without following links and who owns
// it, removal and moving of one entry itself, the administrators' own
// folders, and files created exclusively and held against other writers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace mwb::platform {

enum class EntryKind : std::uint8_t {
    Missing,
    File,
    Folder,
    Link,  // a symbolic link, a junction or any other reparse point
};

// An entry as it is, links not followed.
struct EntryState {
    EntryKind kind = EntryKind::Missing;
    // The owner of a file or folder, read through the entry itself; none for
    // a link or a missing entry.
    std::optional<FileOwner> owner;
};

// The access list, in SDDL, of every folder the program makes for itself
// (the data folder and all it holds, the update folders, the quarantine
// folders): owner the Administrators; SYSTEM and the Administrators alone,
// inherited by every file and folder below; nothing inherited from above.
// No standard user may open, hold or change anything in such a folder.
// (POSIX: mode 0700 of the process's user.)
inline constexpr std::string_view admin_folder_access = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

class FileEntries {
public:
    virtual ~FileEntries() = default;
    // What `path` names, links not followed.
    virtual Result<EntryKind> entry_kind(const Path& path) = 0;
    // What `path` names and who owns it (POSIX: its user; trusted when root
    // or the process's user).
    virtual Result<EntryState> examine(const Path& path) = 0;
    // Removes the file, the empty folder or the link at `path` itself; a
    // link's target is never touched.
    virtual Result<void> remove_entry(const Path& path) = 0;
    // Moves the entry `from` itself (a link too, never followed) to `to` on
    // the same volume, through handles: `from` is opened itself and renamed
    // relative to the folder of `to`, held and not a link (a link there
    // fails with `not_a_folder_error`). A `to` that exists fails with kind
    // AlreadyExists; an entry that a process keeps in place by holding it or
    // something in it open fails with `held_open_error(from)`.
    virtual Result<void> move_entry(const Path& from, const Path& to) = 0;
    // The names of every entry directly in the folder `folder`, links too,
    // in no set order.
    virtual Result<std::vector<std::string>> entry_names(const Path& folder) = 0;
    // Creates the folder `path` (its parent exists) with
    // `admin_folder_access` given in the creating call. An existing folder
    // owned by SYSTEM or the Administrators gets that access list again
    // (what it holds inherits it); a folder of any other owner is refused
    // (`foreign_owner_error`), as are a link and a file (`not_a_folder_error`).
    virtual Result<void> make_admin_folder(const Path& path) = 0;
    // Creates the file `path`, failing when anything (a link too) is there
    // already, open for reading and writing; while it is open, others may read
    // it but neither write nor delete it (POSIX: mode 0600, no such lock).
    virtual Result<std::unique_ptr<File>> create_exclusive(const Path& path) = 0;
    // Opens the existing file `path` (not a link) for reading; while it is
    // open, others may read and run it but neither write, rename nor delete
    // it. What is read through it is what a program started from `path`
    // meanwhile runs. (POSIX has no such lock: there the file is only opened.)
    virtual Result<std::unique_ptr<File>> open_held(const Path& path) = 0;
};

// The refusals of a level of an administrators' folder, worded alike on
// every host.
inline Error not_a_folder_error(const Path& path) {
    return Error::other("folder " + path_to_utf8(path) + " is a link or a file, not a folder");
}
// The one text for anything the program would trust that someone else owns.
inline Error foreign_owner_error(const Path& path, std::string_view owner) {
    return Error::other(path_to_utf8(path) + " is owned by " + std::string(owner) +
                        ", not by SYSTEM or the Administrators");
}
// A move refused because another process holds the entry, or something in
// it, open.
inline Error held_open_error(const Path& path) {
    return Error::other(path_to_utf8(path) + " is held open by another process; log the other users off or restart");
}
inline Error missing_folder_error(const Path& path) {
    return Error::not_found("folder " + path_to_utf8(path) + " does not exist");
}

// The host's entries (Win32 on Windows, POSIX on Linux).
std::unique_ptr<FileEntries> make_host_file_entries();

}  // namespace mwb::platform
