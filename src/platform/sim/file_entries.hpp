#pragma once
// The simulated machine's file entries: the host's, owners included (as the
// host sees them: root and the workbench's user stand for SYSTEM and the
// Administrators, any other user for a standard user), with what the host
// cannot enforce kept as the machine's own state:
//   - the access list (SDDL) set on each folder, which every file below
//     inherits and which follows the folder when the machine moves it;
//   - files held open by other processes: a standard user's process that
//     opens a file without sharing (`open_as_user`), and the program's own
//     held files (`open_held`); a folder holding one cannot be moved;
//   - a standard user's handles to folders (`open_folder_as_user`), which
//     keep the rights they were opened with, as Windows checks access only
//     when a handle is opened.
// Its instance locks honour those holds as Windows' sharing does.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_entries.hpp"
#include "platform/instance_lock.hpp"

namespace mwb::sim {

class FileEntries final : public platform::FileEntries {
public:
    FileEntries()
        : host_(platform::make_host_file_entries()),
          files_(platform::make_host_file_system()),
          locks_(platform::make_host_instance_locks()) {}

    // The access list set on the folder `path` by the program, if any.
    std::optional<std::string> access_list(const platform::Path& path) const;
    // Sets the access list of `path` as someone else would.
    void set_access_list(const platform::Path& path, std::string sddl);

    // A standard user's handle to a folder, open with the right to change
    // its access list.
    class UserFolder {
    public:
        UserFolder(FileEntries& owner, platform::Path path) : owner_(owner), path_(std::move(path)) {}
        ~UserFolder();
        UserFolder(const UserFolder&) = delete;
        UserFolder& operator=(const UserFolder&) = delete;
        // Sets the access list of the folder this handle was opened on,
        // wherever it is now and whoever owns it now.
        Result<void> set_access_list(std::string sddl);

    private:
        friend class FileEntries;
        FileEntries& owner_;
        platform::Path path_;  // where the folder is now
    };
    // Opens the folder `path` as a standard user with WRITE_DAC: granted when
    // the user owns it (the host's owner is not trusted) or its access list
    // gives the Users full control; refused (ERROR_ACCESS_DENIED) otherwise.
    Result<std::unique_ptr<UserFolder>> open_folder_as_user(const platform::Path& path);

    // A standard user's process opens the existing file `path` and holds it
    // with no sharing until the returned file goes. Refused
    // (ERROR_ACCESS_DENIED) when the nearest access list above it gives the
    // Users, the Authenticated Users or Everyone nothing; a folder without
    // any list set gives the Users read access, as the program-data folder
    // does.
    Result<std::unique_ptr<platform::File>> open_as_user(const platform::Path& path);

    Result<platform::EntryKind> entry_kind(const platform::Path& path) override { return host_->entry_kind(path); }
    Result<platform::EntryState> examine(const platform::Path& path) override { return host_->examine(path); }
    Result<void> remove_entry(const platform::Path& path) override { return host_->remove_entry(path); }
    // The host's move, refused as Windows refuses it while a file at or
    // below `from` is held open.
    Result<void> move_entry(const platform::Path& from, const platform::Path& to) override;
    Result<std::vector<std::string>> entry_names(const platform::Path& folder) override {
        return host_->entry_names(folder);
    }
    Result<void> make_admin_folder(const platform::Path& path) override;
    Result<std::unique_ptr<platform::File>> create_exclusive(const platform::Path& path) override {
        return host_->create_exclusive(path);
    }
    // Holds `path` as the host cannot: while a held file is open, the
    // machine's other writers (`write_unless_held`) are refused.
    Result<std::unique_ptr<platform::File>> open_held(const platform::Path& path) override;
    // Replaces the content of `path` as another process would, unless a
    // handle of `open_held` or `open_as_user` holds it (then
    // ERROR_SHARING_VIOLATION).
    Result<void> write_unless_held(const platform::Path& path, std::string_view content);

    // The machine's instance locks: the host's, except that a lock file held
    // by another process (`open_as_user`) cannot be taken, as on Windows.
    platform::InstanceLocks& instance_locks() { return instance_locks_; }

private:
    class Locks final : public platform::InstanceLocks {
    public:
        explicit Locks(FileEntries& owner) : owner_(owner) {}
        Result<std::unique_ptr<platform::InstanceLock>> acquire(const platform::Path& data_folder) override;

    private:
        FileEntries& owner_;
    };

    Result<std::unique_ptr<platform::File>> hold(const platform::Path& path, std::unique_ptr<platform::File> file);
    bool held(const platform::Path& path);
    bool held_at_or_below(const platform::Path& path);

    std::unique_ptr<platform::FileEntries> host_;
    std::unique_ptr<platform::FileSystem> files_;
    std::unique_ptr<platform::InstanceLocks> locks_;
    Locks instance_locks_{*this};
    mutable std::mutex mutex_;
    std::map<platform::Path, std::string> access_lists_;
    std::set<UserFolder*> user_folders_;
    std::map<platform::Path, int> held_;
};

}  // namespace mwb::sim
