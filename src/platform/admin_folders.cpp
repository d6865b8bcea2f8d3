#include "platform/admin_folders.hpp"

#include <algorithm>
#include <random>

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

// Rounds of set aside and make for one level: another process may put
// something in the level's place again between the two steps.
constexpr int level_rounds = 3;

// Makes `level` (its parent checked) the administrators' own folder,
// whatever was there; notes in `out` what was set aside.
Result<void> make_level(FileEntries& entries, const Path& level, std::uint64_t now_ms, const RandomDraw& draw,
                        std::vector<TakenBack>& out) {
    for (int round = 0;; ++round) {
        auto state = entries.examine(level);
        if (!state) return fail(state.error());
        bool foreign = true;
        TakenBack taken{
            TakenBack::Found::ForeignFolder, level, state->owner ? state->owner->name : std::string("no owner"), {}};
        switch (state->kind) {
            case EntryKind::Missing:
                foreign = false;
                break;
            case EntryKind::Folder:
                foreign = !state->owner || !state->owner->trusted;
                break;
            case EntryKind::Link:
                taken.found = TakenBack::Found::Link;
                taken.owner.clear();
                break;
            case EntryKind::File:
                taken.found = TakenBack::Found::File;
                break;
        }
        if (foreign) {
            auto aside = move_aside(entries, level, now_ms, draw);
            if (!aside) return fail(aside.error());
            taken.moved_to = std::move(*aside);
            out.push_back(std::move(taken));
        }
        auto made = entries.make_admin_folder(level);
        if (made || round + 1 == level_rounds) return made;
    }
}

}  // namespace

std::uint64_t system_random_draw() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

Path aside_name(const Path& path, std::uint64_t ms, std::uint64_t random) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, random >>= 4) hex[static_cast<std::size_t>(i)] = digits[random & 0xF];
    return path.parent_path() /
           path_from_utf8(path_to_utf8(path.filename()) + ".quarantine-" + std::to_string(ms) + "-" + hex);
}

Result<Path> move_aside(FileEntries& entries, const Path& path, std::uint64_t now_ms, const RandomDraw& draw) {
    // A name someone took first is drawn again; as many taken in a row
    // means the random source is not random.
    constexpr int draws = 64;
    for (int i = 0; i < draws; ++i) {
        Path aside = aside_name(path, now_ms, draw());
        auto moved = entries.move_entry(path, aside);
        if (moved) return aside;
        if (moved.error().kind() != ErrorKind::AlreadyExists) return fail(moved.error());
    }
    return fail(Error::other("no free name to set " + path_to_utf8(path) + " aside under: " + std::to_string(draws) +
                             " random names were all taken"));
}

std::string taken_back_text(const TakenBack& taken) {
    const std::string level = path_to_utf8(taken.level);
    switch (taken.found) {
        case TakenBack::Found::ForeignFolder:
            return level + " was owned by " + taken.owner +
                   ", not by SYSTEM or the Administrators: it was moved aside whole to " +
                   path_to_utf8(taken.moved_to) + " and the folder was made afresh";
        case TakenBack::Found::Link:
            return level + " was a link: the link was moved aside to " + path_to_utf8(taken.moved_to) +
                   " (what it led to was left alone) and the folder was made afresh";
        case TakenBack::Found::ForeignEntry:
            if (taken.owner.empty()) {
                return level + " was a link: it was moved aside to " + path_to_utf8(taken.moved_to) +
                       " and is not followed";
            }
            return level + " was owned by " + taken.owner +
                   ", not by SYSTEM or the Administrators: it was moved aside to " + path_to_utf8(taken.moved_to) +
                   " and is not used";
        case TakenBack::Found::File:
            return level + " was a file owned by " + taken.owner + ": it was moved to " + path_to_utf8(taken.moved_to) +
                   " and the folder was made in its place";
    }
    return level;
}

std::vector<TakenBack> set_aside_foreign_entries(FileEntries& entries, const Path& folder,
                                                 std::initializer_list<std::string_view> levels, std::uint64_t now_ms,
                                                 const RandomDraw& draw) {
    std::vector<TakenBack> out;
    auto names = entries.entry_names(folder);
    if (!names) return out;
    for (const std::string& name : *names) {
        if (name.find(".quarantine-") != std::string::npos) continue;
        if (std::find(levels.begin(), levels.end(), name) != levels.end()) continue;
        const Path path = folder / path_from_utf8(name);
        auto state = entries.examine(path);
        if (!state || state->kind == EntryKind::Missing) continue;
        const bool link = state->kind == EntryKind::Link;
        if (!link && state->owner && state->owner->trusted) continue;
        auto aside = move_aside(entries, path, now_ms, draw);
        if (!aside) continue;
        out.push_back(TakenBack{TakenBack::Found::ForeignEntry, path,
                                link ? std::string() : (state->owner ? state->owner->name : std::string("no owner")),
                                std::move(*aside)});
    }
    return out;
}

Result<void> check_admin_folder(FileEntries& entries, const Path& path) {
    auto state = entries.examine(path);
    if (!state) return fail(state.error());
    return trusted_folder(path, *state);
}

Result<AdminFolder> make_admin_folders(FileEntries& entries, const Path& base,
                                       std::initializer_list<std::string_view> levels, std::uint64_t now_ms,
                                       const RandomDraw& draw) {
    if (auto checked = check_admin_folder(entries, base); !checked) return fail(checked.error());
    AdminFolder out{base, {}};
    for (std::string_view level : levels) {
        out.path /= path_from_utf8(level);
        if (auto made = make_level(entries, out.path, now_ms, draw, out.taken_back); !made) return fail(made.error());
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
