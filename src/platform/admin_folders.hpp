#pragma once
// Folders the elevated program writes, runs programs from or trusts: a base
// the system names (the program-data folder), then levels below it that only
// SYSTEM and the administrators may change. Every level, the base included,
// is checked each time it is used: a folder itself (no link, junction or
// file in its place) owned by SYSTEM or the Administrators. The first level
// that fails is refused with a text naming it, and nothing under it is used.

#include <initializer_list>
#include <string_view>

#include "base/result.hpp"
#include "platform/file_entries.hpp"

namespace mwb::platform {

// Checks `base`, then each level of `levels` below it, creating a missing one
// as an administrators' folder (owner Administrators, protected access list)
// first. Returns the last level's path.
Result<Path> make_admin_folders(FileEntries& entries, const Path& base, std::initializer_list<std::string_view> levels);

// Checks `base` and each level of `levels` below it; creates nothing. A
// missing level fails with `missing_folder_error`.
Result<Path> check_admin_folders(FileEntries& entries, const Path& base,
                                 std::initializer_list<std::string_view> levels);

}  // namespace mwb::platform
