#pragma once
// The simulated machine's file entries: the host's, except for ownership.
// Every folder counts as the administrators' unless a test names another
// owner for it, so the refusal of a folder someone else made is the same on
// both targets (the host's own owners differ: the workbench's user, Wine's).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_entries.hpp"

namespace mwb::sim {

class FileEntries final : public platform::FileEntries {
public:
    FileEntries() : host_(platform::make_host_file_entries()), files_(platform::make_host_file_system()) {}

    // The folder `path` now belongs to `owner` ("EXAMINER-PC\\examiner").
    void set_owner(const platform::Path& path, std::string owner);
    // The folder `path` is the administrators' again.
    void reset_owner(const platform::Path& path);

    Result<platform::EntryKind> entry_kind(const platform::Path& path) override { return host_->entry_kind(path); }
    Result<void> remove_entry(const platform::Path& path) override { return host_->remove_entry(path); }
    Result<void> make_admin_folder(const platform::Path& path) override;
    Result<std::unique_ptr<platform::File>> create_exclusive(const platform::Path& path) override {
        return host_->create_exclusive(path);
    }
    Result<void> check_admin_folder(const platform::Path& path) override;
    // Holds `path` as the host cannot: while a held file is open, the
    // machine's other writers (`write_unless_held`) are refused.
    Result<std::unique_ptr<platform::File>> open_held(const platform::Path& path) override;
    // Replaces the content of `path` as another process would, unless a
    // handle of `open_held` holds it (then ERROR_SHARING_VIOLATION).
    Result<void> write_unless_held(const platform::Path& path, std::string_view content);

private:
    std::unique_ptr<platform::FileEntries> host_;
    std::unique_ptr<platform::FileSystem> files_;
    std::mutex mutex_;
    std::map<platform::Path, std::string> owners_;
    std::map<platform::Path, int> held_;
};

}  // namespace mwb::sim
