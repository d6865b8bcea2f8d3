#pragma once
// The data folder and the file rules shared by the stores: where their files
// live, how a JSON store file is read, the atomic save that leaves a store
// file with either its old or its new content in full, and the quarantine that
// moves a file that does not parse aside and records it in a recovery log.
//
// Runs on the GUI thread only, synchronously; nothing is retried.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "base/result.hpp"
#include "platform/admin_folders.hpp"
#include "platform/clock.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/system_folders.hpp"

namespace mwb::records {

using platform::Path;

// What the stores need of the machine.
struct StoreContext {
    platform::FileSystem& files;
    const platform::SystemFolders& folders;
    const platform::Clock& clock;
    platform::FileEntries& entries;
};

// The program-data folder as the system knows it (never an environment
// variable, which any process of the user may set for the next elevated
// one), then Marrowby, then did-ezodizo.
Result<Path> data_folder(const platform::SystemFolders& folders);

// Makes sure of the data folder: every level from the program-data folder
// down is checked (`platform::make_admin_folders`), `Marrowby` and
// `did-ezodizo` made as the administrators' folders when missing, given
// their access list again when they are, and taken back when someone else
// made them first (what they held quarantined). A program-data folder that
// is missing, a link or not the administrators' fails the call with a text
// naming it: nothing in it is trusted.
Result<platform::AdminFolder> open_data_folder(const StoreContext& ctx);

// The data folder's own folder for temporary files: what the program's
// children get as TEMP and TMP, never a folder of the user's.
inline constexpr std::string_view data_temp_folder_name = "tmp";

// The folder `name` in the data folder, made or taken back as the data
// folder's levels are (`platform::make_admin_folders`).
Result<platform::AdminFolder> data_subfolder(const StoreContext& ctx, std::string_view name);

// The full path of `file_name` in the data folder, after `open_data_folder`.
Result<Path> data_file_path(const StoreContext& ctx, std::string_view file_name);

// Fails with `platform::foreign_owner_error` when the file or folder at
// `path` exists and is not owned by the administrators (SYSTEM included); a
// missing one passes. Anything in the data folder that another user may have
// written is outside input: a store, log or key is only read after this
// check.
Result<void> check_owner(platform::FileSystem& files, const Path& path);

// Replaces the file at `path` by `bytes` through "{path}.tmp": remove a stale
// temporary, write, flush, rename over the store, then try to flush the folder.
Result<void> write_atomic(platform::FileSystem& files, const Path& path, std::string_view bytes);

// Moves `path` aside to "{name}.broken-{unix ms}" (never replacing an existing
// file) and appends "{ms} corrupt-{kind}-quarantined original={} moved_to={}"
// to `recovery_log_name` in the same folder. Returns the new path.
Result<Path> quarantine_file(const StoreContext& ctx, const Path& path, std::string_view kind,
                             std::string_view recovery_log_name);

// The newest file that a quarantine (quarantine_file) of `path` made and that
// is still in its folder: "{name}.broken-{unix ms}" with the greatest time;
// none when there is no such file.
std::optional<Path> newest_quarantine(platform::FileSystem& files, const Path& path);

// Appends `line` (its line feed included) to the recovery log at `path`,
// creating it when missing, and flushes it to the disk.
Result<void> append_recovery_line(platform::FileSystem& files, const Path& path, std::string_view line);

// The root record of a JSON store, {"version": 1, "<member>": ...}, in the
// stores' pretty form; `write_content(writer)` writes the member's value.
template <class Write>
std::string versioned_store_text(std::string_view member, Write&& write_content, std::size_t size_hint = 0) {
    std::string out;
    out.reserve(size_hint);
    json::Writer w(out, true, 0, json::InvalidUtf8::Replace);
    w.begin_object();
    w.member("version", 1u);
    w.key(member);
    write_content(w);
    w.end_object();
    return out;
}

// Reads the root record strictly; a version other than 1 fails like text that
// does not parse. `read(reader, value)` reads the member's value.
template <class T, class Read>
Result<T> parse_versioned_store(std::string_view text, std::string_view member, Read&& read) {
    json::Reader r(text, json::Limits{.unique_keys_everywhere = true});
    const std::array<std::string_view, 2> names{"version", member};
    std::uint32_t version = 0;
    T value{};
    bool ok = r.begin() && r.record(names, [&](std::size_t i) { return i == 0 ? r.read(version) : read(r, value); }) &&
              r.finish();
    if (!ok) return fail(Error::invalid_data(r.error()));
    if (version != 1) return fail(Error::invalid_data("unsupported version " + std::to_string(version)));
    return value;
}

// A JSON store as it was found at start.
template <class T>
struct LoadedStore {
    T store;
    Path path;
    // Set when the file did not parse and was moved there.
    std::optional<Path> quarantined_to;
};

// Reads a JSON store file: a missing or empty file gives nullopt (the store
// starts empty); text that is not UTF-8 fails with "stream did not contain
// valid UTF-8" and leaves the file in place.
Result<std::optional<std::string>> read_store_text(platform::FileSystem& files, const Path& path);

// The whole load of a JSON store: path, read, parse; a file that is not
// UTF-8 or does not parse (or whose version is wrong: `parse` decides) is
// quarantined and the store starts as `T{}`.
template <class T>
Result<LoadedStore<T>> load_json_store(const StoreContext& ctx, std::string_view file_name, std::string_view kind,
                                       std::string_view recovery_log_name,
                                       const std::function<Result<T>(std::string_view)>& parse) {
    auto path = data_file_path(ctx, file_name);
    if (!path) return fail(path.error());
    auto trusted = check_owner(ctx.files, *path);
    if (!trusted) return fail(trusted.error());
    LoadedStore<T> out{T{}, *path, std::nullopt};
    auto text = read_store_text(ctx.files, *path);
    // Text that is not UTF-8 is damage like any other: left in place, it
    // would fail every later start and its stored policies would silently
    // stop applying.
    if (!text && text.error().kind() != ErrorKind::InvalidData) return fail(text.error());
    if (text && !*text) return out;
    auto parsed = text ? parse(**text) : Result<T>(fail(text.error()));
    if (parsed) {
        out.store = std::move(*parsed);
        return out;
    }
    auto moved = quarantine_file(ctx, *path, kind, recovery_log_name);
    if (!moved) return fail(moved.error());
    out.quarantined_to = std::move(*moved);
    return out;
}

}  // namespace mwb::records
