#include "platform/admin_folders.hpp"

namespace mwb::platform {
namespace {

// The refusal of an entry that is not a folder of the administrators.
Result<void> trusted_folder(const Path& path, const EntryState& state) {
    switch (state.kind) {
        case EntryKind::Missing:
            return fail(missing_folder_error(path));
        case EntryKind::File:
        case EntryKind::Link:
            return fail(not_a_folder_error(path));
        case EntryKind::Folder:
            break;
    }
    if (!state.owner || !state.owner->trusted) {
        return fail(foreign_owner_error(path, state.owner ? state.owner->name : std::string("no owner")));
    }
    return {};
}

constexpr std::uint64_t free_name_attempts = 10000;

// The first of "{stem}{ms}", "{stem}{ms + 1}", ... that names nothing in `folder`.
Result<Path> free_name(FileEntries& entries, const Path& folder, const std::string& stem, std::uint64_t ms) {
    for (std::uint64_t i = 0; i < free_name_attempts; ++i) {
        const Path candidate = folder / path_from_utf8(stem + std::to_string(ms + i));
        auto kind = entries.entry_kind(candidate);
        if (!kind) return fail(kind.error());
        if (*kind == EntryKind::Missing) return candidate;
    }
    return fail(
        Error::other("every name from " + stem + std::to_string(ms) + " on is taken in " + path_to_utf8(folder)));
}

// Takes the folder `level` from its owner and moves all it held into a
// fresh quarantine folder inside it.
Result<TakenBack> take_back(FileEntries& entries, const Path& level, std::string owner, std::uint64_t now_ms) {
    if (auto taken = entries.take_back_folder(level); !taken) return fail(taken.error());
    // Taken back is the administrators' now, or nothing of it is used.
    auto state = entries.examine(level);
    if (!state) return fail(state.error());
    if (auto trusted = trusted_folder(level, *state); !trusted) return fail(trusted.error());
    auto quarantine = free_name(entries, level, "quarantine-", now_ms);
    if (!quarantine) return fail(quarantine.error());
    if (auto made = entries.make_admin_folder(*quarantine); !made) return fail(made.error());
    auto names = entries.entry_names(level);
    if (!names) return fail(names.error());
    const std::string kept = path_to_utf8(quarantine->filename());
    for (const std::string& name : *names) {
        if (name == kept) continue;
        const Path from = level / path_from_utf8(name);
        if (auto moved = entries.move_entry(from, *quarantine / path_from_utf8(name)); !moved) {
            return fail(moved.error());
        }
    }
    return TakenBack{TakenBack::Found::ForeignFolder, level, std::move(owner), std::move(*quarantine)};
}

// Makes `level` (its parent checked) the administrators' own folder,
// whatever was there; notes in `out` what was taken back.
Result<void> make_level(FileEntries& entries, const Path& level, std::uint64_t now_ms, std::vector<TakenBack>& out) {
    auto state = entries.examine(level);
    if (!state) return fail(state.error());
    switch (state->kind) {
        case EntryKind::Missing:
            return entries.make_admin_folder(level);
        case EntryKind::Folder:
            if (state->owner && state->owner->trusted) return entries.make_admin_folder(level);
            {
                auto taken = take_back(entries, level, state->owner ? state->owner->name : "no owner", now_ms);
                if (!taken) return fail(taken.error());
                out.push_back(std::move(*taken));
            }
            return {};
        case EntryKind::Link:
            if (auto removed = entries.remove_entry(level); !removed) return removed;
            out.push_back(TakenBack{TakenBack::Found::Link, level, {}, {}});
            return entries.make_admin_folder(level);
        case EntryKind::File: {
            auto aside =
                free_name(entries, level.parent_path(), path_to_utf8(level.filename()) + ".quarantine-", now_ms);
            if (!aside) return fail(aside.error());
            if (auto moved = entries.move_entry(level, *aside); !moved) return moved;
            out.push_back(TakenBack{TakenBack::Found::File, level,
                                    state->owner ? state->owner->name : std::string("no owner"), *aside});
            return entries.make_admin_folder(level);
        }
    }
    return {};
}

}  // namespace

std::string taken_back_text(const TakenBack& taken) {
    const std::string level = path_to_utf8(taken.level);
    switch (taken.found) {
        case TakenBack::Found::ForeignFolder:
            return level + " was owned by " + taken.owner +
                   ", not by SYSTEM or the Administrators: it was taken back and what it held was moved to " +
                   path_to_utf8(taken.moved_to);
        case TakenBack::Found::Link:
            return level +
                   " was a link: the link was removed (what it led to was left alone) and the folder was made afresh";
        case TakenBack::Found::File:
            return level + " was a file owned by " + taken.owner + ": it was moved to " + path_to_utf8(taken.moved_to) +
                   " and the folder was made in its place";
    }
    return level;
}

Result<void> check_admin_folder(FileEntries& entries, const Path& path) {
    auto state = entries.examine(path);
    if (!state) return fail(state.error());
    return trusted_folder(path, *state);
}

Result<AdminFolder> make_admin_folders(FileEntries& entries, const Path& base,
                                       std::initializer_list<std::string_view> levels, std::uint64_t now_ms) {
    if (auto checked = check_admin_folder(entries, base); !checked) return fail(checked.error());
    AdminFolder out{base, {}};
    for (std::string_view level : levels) {
        out.path /= path_from_utf8(level);
        if (auto made = make_level(entries, out.path, now_ms, out.taken_back); !made) return fail(made.error());
        if (auto checked = check_admin_folder(entries, out.path); !checked) return fail(checked.error());
    }
    return out;
}

Result<Path> check_admin_folders(FileEntries& entries, const Path& base,
                                 std::initializer_list<std::string_view> levels) {
    if (auto checked = check_admin_folder(entries, base); !checked) return fail(checked.error());
    Path folder = base;
    for (std::string_view level : levels) {
        folder /= path_from_utf8(level);
        if (auto checked = check_admin_folder(entries, folder); !checked) return fail(checked.error());
    }
    return folder;
}

}  // namespace mwb::platform
