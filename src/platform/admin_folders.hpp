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
// program-data folder before the program's first run) is never adopted,
// never refused for good and never followed: whatever stands there (a
// folder of another owner, a link, a file) is renamed aside whole, itself,
// to "{name}.quarantine-{ms}-{16 random hex digits}" beside it (a taken name
// is drawn again), and a fresh folder is made with the administrators'
// access list in the call that creates it, so no handle opened before can
// reach it. Nothing of the old level is trusted at any step: a start cut
// short leaves either the old level (set aside at the next start) or the
// fresh one. A level that cannot be moved because a process holds something
// in it open is refused (`held_open_error`).
// The base itself is never taken back: one that fails is refused.

#include <cstdint>
#include <functional>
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
        // An entry inside an administrators' folder that another user owns,
        // or a link there (left by a start cut short, or by an older
        // version that took levels over in place).
        ForeignEntry,
    };
    Found found = Found::ForeignFolder;
    Path level;
    // Who owned the folder or file; empty for a link.
    std::string owner;
    // The name it was set aside under, beside the level.
    Path moved_to;
    bool operator==(const TakenBack&) const = default;
};

// What happened, in one sentence:
//   "{level} was owned by {owner}, not by SYSTEM or the Administrators: it
//    was moved aside whole to {moved_to} and the folder was made afresh"
//   "{level} was a link: the link was moved aside to {moved_to} (what it
//    led to was left alone) and the folder was made afresh"
//   "{level} was a file owned by {owner}: it was moved to {moved_to} and the
//    folder was made in its place"
//   "{level} was owned by {owner}, not by SYSTEM or the Administrators: it
//    was moved aside to {moved_to} and is not used" (a link: "{level} was a
//    link: it was moved aside to {moved_to} and is not followed")
std::string taken_back_text(const TakenBack& taken);

struct AdminFolder {
    Path path;  // the last level
    // The levels taken back on the way, from the top.
    std::vector<TakenBack> taken_back;
};

// Draws the random part of a name set aside.
using RandomDraw = std::function<std::uint64_t()>;
// The system's random source.
std::uint64_t system_random_draw();

// "{name}.quarantine-{ms}-{random as 16 hex digits}" beside `path`: the
// name a foreign level or file is set aside under.
Path aside_name(const Path& path, std::uint64_t ms, std::uint64_t random);

// Renames the entry `path` itself aside beside it (`aside_name`, drawn again
// while taken) and returns where it went.
Result<Path> move_aside(FileEntries& entries, const Path& path, std::uint64_t now_ms,
                        const RandomDraw& draw = system_random_draw);

// Checks `base`, then each level of `levels` below it: a missing level is
// made as an administrators' folder, one of the administrators gets the
// access list again, any other is set aside and made afresh (`now_ms`
// names the aside).
Result<AdminFolder> make_admin_folders(FileEntries& entries, const Path& base,
                                       std::initializer_list<std::string_view> levels, std::uint64_t now_ms,
                                       const RandomDraw& draw = system_random_draw);

// Sets aside (`move_aside`) every entry directly in the administrators'
// folder `folder` that another user owns, and every link there; names the
// program gave what it set aside ("*.quarantine-*") and the names of
// `levels` (folders made and checked as levels of their own) are left alone.
// An entry that cannot be moved stays (what would read it refuses it by its
// owner).
std::vector<TakenBack> set_aside_foreign_entries(FileEntries& entries, const Path& folder,
                                                 std::initializer_list<std::string_view> levels, std::uint64_t now_ms,
                                                 const RandomDraw& draw = system_random_draw);

// Checks `base` and each level of `levels` below it; creates and takes back
// nothing. A missing level fails with `missing_folder_error`, a link or a
// file with `not_a_folder_error`, another owner with `foreign_owner_error`.
Result<Path> check_admin_folders(FileEntries& entries, const Path& base,
                                 std::initializer_list<std::string_view> levels);

// The check of one folder, as `check_admin_folders` checks each level.
Result<void> check_admin_folder(FileEntries& entries, const Path& path);

}  // namespace mwb::platform
