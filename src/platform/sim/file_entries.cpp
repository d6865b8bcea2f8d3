/*
 * Keeps, beside the host's file entries, what the simulated machine must enforce itself: folder
 * access lists, counted holds on open files and a standard user's folder handles, all guarded by
 * one mutex. open_held and open_as_user wrap the opened file in HeldFile through hold, which
 * counts the path in held_ until the wrapper is destroyed. write_unless_held, move_entry and the
 * instance locks check those counts before they act. move_entry carries access lists and live
 * UserFolder paths along with a moved folder, so a handle opened before a move keeps acting on the
 * same folder.
 */
#include "platform/sim/file_entries.hpp"

#include <algorithm>

#include "platform/sim/win_errors.hpp"

namespace mwb::sim {
namespace {

// Whether an access list gives a standard user anything: an allow entry for
// the Users, the Authenticated Users or Everyone.
bool admits_users(std::string_view sddl) {
    // Each trustee is found by the empty fields and closing parenthesis that end an SDDL entry, so
    // "(A;;FR;;;BU)" matches while BU named elsewhere in the string does not.
    for (std::string_view trustee : {";;;BU)", ";;;AU)", ";;;WD)"}) {
        if (sddl.find(trustee) != std::string_view::npos) return true;
    }
    return false;
}

// A held file: reads through the host's file; closing it lets the hold go.
class HeldFile final : public platform::File {
public:
    // release runs once, in the destructor; copying is deleted so no second copy can release the
    // same hold again.
    HeldFile(std::unique_ptr<platform::File> inner, std::function<void()> release)
        : inner_(std::move(inner)), release_(std::move(release)) {}
    ~HeldFile() override { release_(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    Result<std::size_t> read(char* buffer, std::size_t size) override { return inner_->read(buffer, size); }
    // Writes and truncation are refused with access denied: a held file is only read through.
    Result<std::size_t> write(const char*, std::size_t) override { return fail(os_error(error_access_denied)); }
    Result<std::uint64_t> size() override { return inner_->size(); }
    Result<void> seek(std::uint64_t offset) override { return inner_->seek(offset); }
    // Flush succeeds with nothing to do, since nothing can be written.
    Result<void> flush() override { return {}; }
    Result<void> truncate(std::uint64_t) override { return fail(os_error(error_access_denied)); }

private:
    std::unique_ptr<platform::File> inner_;
    std::function<void()> release_;
};

}  // namespace

namespace {

// Whether `path` is `folder` or lies below it.
bool at_or_below(const platform::Path& path, const platform::Path& folder) {
    // True when every element of folder matches the leading elements of path; comparison is by
    // whole element, so folder /d/a covers /d/a and /d/a/x but not /d/ab.
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// `path` with its leading `from` replaced by `to`.
platform::Path moved_path(const platform::Path& path, const platform::Path& from, const platform::Path& to) {
    // E.g. path /d/a/x/y, from /d/a and to /e give /e/x/y.
    return to / path.lexically_relative(from);
}

}  // namespace

std::optional<std::string> FileEntries::access_list(const platform::Path& path) const {
    std::lock_guard l(mutex_);
    auto found = access_lists_.find(path);
    if (found == access_lists_.end()) return std::nullopt;
    return found->second;
}

void FileEntries::set_access_list(const platform::Path& path, std::string sddl) {
    std::lock_guard l(mutex_);
    access_lists_[path] = std::move(sddl);
}

// Unregisters this handle under the owner's lock, so a later move_entry never follows a pointer to
// a destroyed handle; the owner must outlive every handle.
FileEntries::UserFolder::~UserFolder() {
    std::lock_guard l(owner_.mutex_);
    owner_.user_folders_.erase(this);
}

Result<void> FileEntries::UserFolder::set_access_list(std::string sddl) {
    std::lock_guard l(owner_.mutex_);
    // Writes under the handle's current path_, which move_entry keeps up to date, and checks no
    // rights: those were checked once, when the handle was opened.
    owner_.access_lists_[path_] = std::move(sddl);
    return {};
}

Result<std::unique_ptr<FileEntries::UserFolder>> FileEntries::open_folder_as_user(const platform::Path& path) {
    auto state = examine(path);
    if (!state) return fail(state.error());
    if (state->kind != platform::EntryKind::Folder) return fail(os_error(error_path_not_found));
    const auto list = access_list(path);
    // An owner the host reports as not trusted counts as the user; a missing owner counts as not
    // owned.
    const bool owns = state->owner && !state->owner->trusted;
    // Only this exact entry grants: an inheritable full-control allow for the Users; other
    // spellings of the same right are not recognised.
    const bool granted = list && list->find("(A;OICI;FA;;;BU)") != std::string::npos;
    if (!owns && !granted) return fail(os_error(error_access_denied));
    auto folder = std::make_unique<UserFolder>(*this, path);
    std::lock_guard l(mutex_);
    user_folders_.insert(folder.get());
    return folder;
}

Result<void> FileEntries::move_entry(const platform::Path& from, const platform::Path& to) {
    // A link moves as itself: what is open where it leads does not hold it.
    const auto state = examine(from);
    // When examine fails the entry is taken as not a link, so the hold check still applies.
    const bool link = state && state->kind == platform::EntryKind::Link;
    if (!link && held_at_or_below(from)) return fail(platform::held_open_error(from));
    // The host moves first; only on success is the machine's own state remapped, so a failed move
    // leaves lists and handles where they were.
    if (auto moved = host_->move_entry(from, to); !moved) return moved;
    // What the machine keeps of a folder goes with it: its access lists and
    // the handles open on it.
    std::lock_guard l(mutex_);
    std::map<platform::Path, std::string> lists;
    // Rebuilt into a fresh map because a std::map key cannot be changed in place; e.g. moving /d/a
    // to /e turns a list on /d/a/x into one on /e/x and leaves /d/b alone.
    for (auto& [path, list] : access_lists_) lists[at_or_below(path, from) ? moved_path(path, from, to) : path] = list;
    access_lists_ = std::move(lists);
    // Handle paths are rewritten the same way, which lets UserFolder::set_access_list follow the
    // folder after a move.
    for (UserFolder* folder : user_folders_) {
        if (at_or_below(folder->path_, from)) folder->path_ = moved_path(folder->path_, from, to);
    }
    return {};
}

Result<void> FileEntries::make_admin_folder(const platform::Path& path) {
    // The list is recorded only when the host made the folder.
    if (auto made = host_->make_admin_folder(path); !made) return made;
    set_access_list(path, std::string(platform::admin_folder_access));
    return {};
}

Result<std::unique_ptr<platform::File>> FileEntries::hold(const platform::Path& path,
                                                          std::unique_ptr<platform::File> file) {
    {
        std::lock_guard l(mutex_);
        // Counted, not flagged: two holds on one path must both close before the path is free.
        ++held_[path];
    }
    // The release captures this and path by value and runs when the returned file is destroyed, so
    // this object must outlive every file it hands out.
    return std::unique_ptr<platform::File>(std::make_unique<HeldFile>(std::move(file), [this, path] {
        std::lock_guard l(mutex_);
        // Erasing at zero keeps held_ to paths with an open hold, which held and held_at_or_below
        // rely on.
        if (--held_[path] == 0) held_.erase(path);
    }));
}

bool FileEntries::held(const platform::Path& path) {
    std::lock_guard l(mutex_);
    return held_.contains(path);
}

bool FileEntries::held_at_or_below(const platform::Path& path) {
    std::lock_guard l(mutex_);
    // What lies below a folder sorts right after it.
    auto it = held_.lower_bound(path);
    // Only the first key not before path is examined: e.g. with /d/a/x held, lower_bound(/d/a)
    // finds /d/a/x, which lies below.
    return it != held_.end() && at_or_below(it->first, path);
}

Result<std::unique_ptr<platform::File>> FileEntries::open_held(const platform::Path& path) {
    auto opened = host_->open_held(path);
    if (!opened) return fail(opened.error());
    return hold(path, std::move(*opened));
}

Result<std::unique_ptr<platform::File>> FileEntries::open_as_user(const platform::Path& path) {
    {
        // The lock is dropped before held, which takes the same non-recursive mutex.
        std::lock_guard l(mutex_);
        // Walks up from the parent, e.g. /r/P/m/f checks /r/P/m, then /r/P, /r and /; the first
        // folder with a list decides, and a path with none above it is admitted.
        for (platform::Path folder = path.parent_path();; folder = folder.parent_path()) {
            if (auto list = access_lists_.find(folder); list != access_lists_.end()) {
                if (!admits_users(list->second)) return fail(os_error(error_access_denied));
                break;
            }
            // The root is its own parent, which ends the walk.
            if (folder == folder.parent_path()) break;
        }
    }
    // Any hold on this path, including another open_as_user, refuses the open with a sharing
    // violation.
    if (held(path)) return fail(os_error(error_sharing_violation));
    auto opened = files_->open(path, platform::OpenMode::Read);
    if (!opened) return fail(opened.error());
    return hold(path, std::move(*opened));
}

Result<void> FileEntries::write_unless_held(const platform::Path& path, std::string_view content) {
    // Only a hold on this exact path refuses the write; holds on folders above it do not.
    if (held(path)) return fail(os_error(error_sharing_violation));
    auto file = files_->open(path, platform::OpenMode::WriteTruncate);
    if (!file) return fail(file.error());
    return platform::write_all(**file, content);
}

Result<std::unique_ptr<platform::InstanceLock>> FileEntries::Locks::acquire(const platform::Path& data_folder) {
    // Another process holding the lock file: Windows refuses the open with a
    // sharing violation, which reads as another program running.
    if (owner_.held(data_folder / "instance.lock")) return std::unique_ptr<platform::InstanceLock>();
    return owner_.locks_->acquire(data_folder);
}

}  // namespace mwb::sim
