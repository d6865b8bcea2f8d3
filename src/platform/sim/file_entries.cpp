#include "platform/sim/file_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/sim/win_errors.hpp"

namespace mwb::sim {
namespace {

// Whether an access list gives a standard user anything: an allow entry for
// the Users, the Authenticated Users or Everyone.
bool admits_users(std::string_view sddl) {
    for (std::string_view trustee : {";;;BU)", ";;;AU)", ";;;WD)"}) {
        if (sddl.find(trustee) != std::string_view::npos) return true;
    }
    return false;
}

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

std::optional<FileEntries::ObjectId> FileEntries::object_of(const platform::Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return ObjectId{st.st_dev, st.st_ino};
}

std::optional<std::string> FileEntries::access_list(const platform::Path& path) const {
    const auto object = object_of(path);
    if (!object) return std::nullopt;
    std::lock_guard l(mutex_);
    auto found = access_lists_.find(*object);
    if (found == access_lists_.end()) return std::nullopt;
    return found->second;
}

void FileEntries::set_access_list(const platform::Path& path, std::string sddl) {
    const auto object = object_of(path);
    if (!object) return;
    std::lock_guard l(mutex_);
    access_lists_[*object] = std::move(sddl);
}

FileEntries::UserFolder::~UserFolder() { ::close(fd_); }

Result<void> FileEntries::UserFolder::set_access_list(std::string sddl) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(os_error(error_invalid_function));
    std::lock_guard l(owner_.mutex_);
    owner_.access_lists_[ObjectId{st.st_dev, st.st_ino}] = std::move(sddl);
    return {};
}

Result<std::unique_ptr<FileEntries::UserFolder>> FileEntries::open_folder_as_user(const platform::Path& path) {
    auto state = examine(path);
    if (!state) return fail(state.error());
    if (state->kind != platform::EntryKind::Folder) return fail(os_error(error_path_not_found));
    const auto list = access_list(path);
    const bool owns = state->owner && !state->owner->trusted;
    const bool granted = list && list->find("(A;OICI;FA;;;BU)") != std::string::npos;
    if (!owns && !granted) return fail(os_error(error_access_denied));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(os_error(error_access_denied));
    return std::make_unique<UserFolder>(*this, fd);
}

Result<void> FileEntries::move_entry(const platform::Path& from, const platform::Path& to) {
    if (held_at_or_below(from)) return fail(platform::held_open_error(from));
    return host_->move_entry(from, to);
}

Result<void> FileEntries::make_admin_folder(const platform::Path& path) {
    if (auto made = host_->make_admin_folder(path); !made) return made;
    set_access_list(path, std::string(platform::admin_folder_access));
    return {};
}

Result<std::unique_ptr<platform::File>> FileEntries::hold(const platform::Path& path,
                                                          std::unique_ptr<platform::File> file) {
    {
        std::lock_guard l(mutex_);
        ++held_[path];
    }
    return std::unique_ptr<platform::File>(std::make_unique<HeldFile>(std::move(file), [this, path] {
        std::lock_guard l(mutex_);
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
    return it != held_.end() &&
           std::mismatch(path.begin(), path.end(), it->first.begin(), it->first.end()).first == path.end();
}

Result<std::unique_ptr<platform::File>> FileEntries::open_held(const platform::Path& path) {
    auto opened = host_->open_held(path);
    if (!opened) return fail(opened.error());
    return hold(path, std::move(*opened));
}

Result<std::unique_ptr<platform::File>> FileEntries::open_as_user(const platform::Path& path) {
    {
        std::lock_guard l(mutex_);
        for (platform::Path folder = path.parent_path();; folder = folder.parent_path()) {
            const auto object = object_of(folder);
            if (auto list = object ? access_lists_.find(*object) : access_lists_.end(); list != access_lists_.end()) {
                if (!admits_users(list->second)) return fail(os_error(error_access_denied));
                break;
            }
            if (folder == folder.parent_path()) break;
        }
    }
    if (held(path)) return fail(os_error(error_sharing_violation));
    auto opened = files_->open(path, platform::OpenMode::Read);
    if (!opened) return fail(opened.error());
    return hold(path, std::move(*opened));
}

Result<void> FileEntries::write_unless_held(const platform::Path& path, std::string_view content) {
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
