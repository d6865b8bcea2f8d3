#include "platform/sim/file_entries.hpp"

#include "platform/sim/win_errors.hpp"

namespace mwb::sim {

void FileEntries::set_owner(const platform::Path& path, std::string owner) {
    std::lock_guard l(mutex_);
    owners_[path] = std::move(owner);
}

void FileEntries::reset_owner(const platform::Path& path) {
    std::lock_guard l(mutex_);
    owners_.erase(path);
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

Result<void> FileEntries::check_admin_folder(const platform::Path& path) {
    auto kind = host_->entry_kind(path);
    if (!kind) return fail(kind.error());
    if (*kind == platform::EntryKind::Missing) return fail(platform::missing_folder_error(path));
    if (*kind != platform::EntryKind::Folder) return fail(platform::not_a_folder_error(path));
    std::lock_guard l(mutex_);
    if (auto owner = owners_.find(path); owner != owners_.end()) {
        return fail(platform::foreign_owner_error(path, owner->second));
    }
    return {};
}

namespace {

// A held file: reads through the host's file; closing it lets the hold go.
class HeldFile final : public platform::File {
public:
    HeldFile(std::unique_ptr<platform::File> inner, std::function<void()> release)
        : inner_(std::move(inner)), release_(std::move(release)) {}
    ~HeldFile() override { release_(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    Result<std::size_t> read(char* buffer, std::size_t size) override { return inner_->read(buffer, size); }
    Result<std::size_t> write(const char*, std::size_t) override { return fail(os_error(error_access_denied)); }
    Result<std::uint64_t> size() override { return inner_->size(); }
    Result<void> seek(std::uint64_t offset) override { return inner_->seek(offset); }
    Result<void> flush() override { return {}; }
    Result<void> truncate(std::uint64_t) override { return fail(os_error(error_access_denied)); }

private:
    std::unique_ptr<platform::File> inner_;
    std::function<void()> release_;
};

}  // namespace

Result<std::unique_ptr<platform::File>> FileEntries::open_held(const platform::Path& path) {
    auto opened = host_->open_held(path);
    if (!opened) return fail(opened.error());
    {
        std::lock_guard l(mutex_);
        ++held_[path];
    }
    return std::unique_ptr<platform::File>(std::make_unique<HeldFile>(std::move(*opened), [this, path] {
        std::lock_guard l(mutex_);
        if (--held_[path] == 0) held_.erase(path);
    }));
}

Result<void> FileEntries::write_unless_held(const platform::Path& path, std::string_view content) {
    {
        std::lock_guard l(mutex_);
        if (held_.contains(path)) return fail(os_error(error_sharing_violation));
    }
    auto file = files_->open(path, platform::OpenMode::WriteTruncate);
    if (!file) return fail(file.error());
    return platform::write_all(**file, content);
}

}  // namespace mwb::sim
