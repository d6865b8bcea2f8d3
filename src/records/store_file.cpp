/*
 * Places the stores' files in the administrators' data folder and carries out the file rules the
 * stores share. A load checks the file's owner, reads the text with read_store_text and, on
 * damage, moves the file aside with quarantine_file, which also appends a line through
 * append_recovery_line. A save goes through write_atomic. newest_quarantine finds the latest file
 * left by a quarantine, using the millisecond stamp in its name.
 */
#include "records/store_file.hpp"

#include "base/utf8.hpp"

namespace mwb::records {

using platform::OpenMode;

Result<Path> data_folder(const platform::SystemFolders& folders) {
    auto base = folders.program_data_folder();
    if (!base) return fail(base.error());
    // This only builds the path; unlike open_data_folder it neither creates nor checks any folder.
    return *base / "Marrowby" / "did-ezodizo";
}

Result<platform::AdminFolder> open_data_folder(const StoreContext& ctx) {
    auto base = ctx.folders.program_data_folder();
    if (!base) return fail(base.error());
    return platform::make_admin_folders(ctx.entries, *base, {"Marrowby", "did-ezodizo"}, unix_millis(ctx.clock.now()));
}

Result<platform::AdminFolder> data_subfolder(const StoreContext& ctx, std::string_view name) {
    auto base = ctx.folders.program_data_folder();
    if (!base) return fail(base.error());
    return platform::make_admin_folders(ctx.entries, *base, {"Marrowby", "did-ezodizo", name},
                                        unix_millis(ctx.clock.now()));
}

Result<Path> data_file_path(const StoreContext& ctx, std::string_view file_name) {
    auto folder = open_data_folder(ctx);
    if (!folder) return fail(folder.error());
    return folder->path / platform::path_from_utf8(file_name);
}

Result<void> check_owner(platform::FileSystem& files, const Path& path) {
    auto owner = files.owner(path);
    if (!owner) {
        // A path that does not exist yet passes, so a first run with no store file goes on; any
        // other failure to read the owner fails the check.
        if (owner.error().kind() == ErrorKind::NotFound) return {};
        return fail(owner.error());
    }
    if (!owner->trusted) return fail(platform::foreign_owner_error(path, owner->name));
    return {};
}

Result<void> write_atomic(platform::FileSystem& files, const Path& path, std::string_view bytes) {
    Path tmp = path;
    // The temporary file sits beside the store, so the rename stays within one folder:
    // history.json is written as history.json.tmp.
    tmp += ".tmp";
    (void)files.remove_file(tmp);  // normally there is none
    {
        auto file = files.open(tmp, OpenMode::WriteTruncate);
        if (!file) return fail(file.error());
        auto written = platform::write_all(**file, bytes);
        if (!written) return written;
        auto flushed = (*file)->flush();
        if (!flushed) return flushed;
    }  // closed here, before the rename
    // The rename runs only after the write and flush succeeded, so a failure before this point
    // leaves the store file as it was, with at most a stray .tmp beside it.
    auto renamed = files.rename_replace(tmp, path);
    if (!renamed) return renamed;
    (void)files.flush_folder(path.parent_path());  // best effort
    return {};
}

Result<Path> quarantine_file(const StoreContext& ctx, const Path& path, std::string_view kind,
                             std::string_view recovery_log_name) {
    std::uint64_t ms = unix_millis(ctx.clock.now());
    Path moved = path;
    // For example, at 12345 ms history.json is moved to history.json.broken-12345.
    moved += ".broken-" + std::to_string(ms);
    // Never replaces: a collision (clock set back, clock before 1970) must not
    // destroy a copy quarantined earlier.
    auto renamed = ctx.files.rename_no_replace(path, moved);
    if (!renamed) return fail(renamed.error());

    std::string line = std::to_string(ms) + " corrupt-" + std::string(kind) +
                       "-quarantined original=" + platform::path_to_utf8(path) +
                       " moved_to=" + platform::path_to_utf8(moved) + "\n";
    auto logged =
        append_recovery_line(ctx.files, path.parent_path() / platform::path_from_utf8(recovery_log_name), line);
    // The file has already been moved when this append runs, but a failed append still fails the
    // call, so the caller gets the error and not the new path.
    if (!logged) return fail(logged.error());
    return moved;
}

std::optional<Path> newest_quarantine(platform::FileSystem& files, const Path& path) {
    const std::string prefix = platform::path_to_utf8(path.filename()) + ".broken-";
    std::optional<std::string> newest;
    for (const std::string& name : files.file_names(path.parent_path())) {
        if (!name.starts_with(prefix)) continue;
        const std::string_view ms = std::string_view(name).substr(prefix.size());
        // Only names whose suffix is 1 to 20 decimal digits count, which is the most digits a
        // 64-bit millisecond count has; any other name with the prefix is ignored.
        if (ms.empty() || ms.size() > 20 || ms.find_first_not_of("0123456789") != std::string_view::npos) continue;
        // Comparing by length and then by text orders the numbers without parsing them: "999"
        // loses to "1000" because it is shorter, and "1200" beats "1100" at equal length.
        const std::string_view best = newest ? std::string_view(*newest).substr(prefix.size()) : std::string_view();
        // By value: the longer number, else the greater of two as long.
        if (!newest || ms.size() > best.size() || (ms.size() == best.size() && ms > best)) newest = name;
    }
    if (!newest) return std::nullopt;
    return path.parent_path() / platform::path_from_utf8(*newest);
}

Result<void> append_recovery_line(platform::FileSystem& files, const Path& path, std::string_view line) {
    auto log = files.open(path, OpenMode::Append);
    if (!log) return fail(log.error());
    auto written = platform::write_all(**log, line);
    if (!written) return written;
    return (*log)->flush();
}

Result<std::optional<std::string>> read_store_text(platform::FileSystem& files, const Path& path) {
    auto file = files.open(path, OpenMode::Read);
    if (!file) {
        if (file.error().kind() == ErrorKind::NotFound) return std::optional<std::string>();
        return fail(file.error());
    }
    auto size = (*file)->size();
    if (!size) return fail(size.error());
    // A zero size returns nullopt without reading, so an empty file counts as missing rather than
    // as text that fails to parse.
    if (*size == 0) return std::optional<std::string>();
    auto text = platform::read_to_end(**file);
    if (!text) return fail(text.error());
    // Invalid UTF-8 fails as InvalidData, which load_json_store quarantines as damage; it returns
    // any other read failure as an error.
    if (!utf8::is_valid(*text)) return fail(Error::invalid_data("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(*text));
}

}  // namespace mwb::records
