#pragma once
// Folders the elevated program writes, runs programs from or trusts: a base
// the system names (the program-data folder, or a folder made this way),
// then levels below it that only SYSTEM and the administrators may change.
// Every level, the base included, is checked each time it is used: a folder
// itself (no link, junction or file in its place) owned by SYSTEM or the
// Administrators. The one walk for the data folder, the update folder, the
// signing key's folder and the staging and temporary folders.
//
// A level that someone else made first (any user may create folders in the
// program-data folder before the program's first run) is taken back, never
// refused for good and never followed: a folder of another owner is taken
// over (owner and access list) and what it held is moved into a fresh
// administrators' folder "quarantine-{ms}" inside it; a link is removed
// itself (what it leads to is left alone) and the level made afresh; a file
// is moved aside to "{name}.quarantine-{ms}" beside it and the level made.
// The base itself is never taken back: one that fails is refused.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/file_entries.hpp"

namespace mwb::platform {

// A level that was not the administrators' own and was taken back.
struct TakenBack {
    enum class Found : std::uint8_t {
        ForeignFolder,
        Link,
        File,
    };
    Found found = Found::ForeignFolder;
    Path level;
    // Who owned the folder or file; empty for a link.
    std::string owner;
    // Where what it held went: the quarantine folder inside a folder, the
    // new name of a file; empty for a link.
    Path moved_to;
    bool operator==(const TakenBack&) const = default;
};

// What happened, in one sentence:
//   "{level} was owned by {owner}, not by SYSTEM or the Administrators: it
//    was taken back and what it held was moved to {moved_to}"
//   "{level} was a link: the link was removed (what it led to was left
//    alone) and the folder was made afresh"
//   "{level} was a file owned by {owner}: it was moved to {moved_to} and the
//    folder was made in its place"
std::string taken_back_text(const TakenBack& taken);

struct AdminFolder {
    Path path;  // the last level
    // The levels taken back on the way, from the top.
    std::vector<TakenBack> taken_back;
};

// Checks `base`, then each level of `levels` below it: a missing level is
// made as an administrators' folder, one of the administrators gets the
// access list again, any other is taken back (`now_ms` names the quarantine).
Result<AdminFolder> make_admin_folders(FileEntries& entries, const Path& base,
                                       std::initializer_list<std::string_view> levels, std::uint64_t now_ms);

// Checks `base` and each level of `levels` below it; creates and takes back
// nothing. A missing level fails with `missing_folder_error`, a link or a
// file with `not_a_folder_error`, another owner with `foreign_owner_error`.
Result<Path> check_admin_folders(FileEntries& entries, const Path& base,
                                 std::initializer_list<std::string_view> levels);

// The check of one folder, as `check_admin_folders` checks each level.
Result<void> check_admin_folder(FileEntries& entries, const Path& path);

}  // namespace mwb::platform
