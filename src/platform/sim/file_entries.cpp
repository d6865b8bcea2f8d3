#include "platform/sim/file_entries.hpp"

namespace mwb::sim {

void FileEntries::set_owner(const platform::Path& path, std::string owner) {
    std::lock_guard l(mutex_);
    owners_[path] = std::move(owner);
}

Result<void> FileEntries::make_admin_folder(const platform::Path& path) {
    auto kind = host_->entry_kind(path);
    if (!kind) return fail(kind.error());
    if (*kind == platform::EntryKind::Missing) return files_->create_directories(path);
    if (*kind != platform::EntryKind::Folder) return fail(platform::not_a_folder_error(path));
    std::lock_guard l(mutex_);
    if (auto owner = owners_.find(path); owner != owners_.end()) {
        return fail(platform::foreign_owner_error(path, owner->second));
    }
    return {};
}

}  // namespace mwb::sim
