#pragma once
// The simulated machine's system folders: real folders under the machine's
// root (Windows, ProgramData, Temp). A folder set to none cannot be
// determined: asking for it fails with ERROR_PATH_NOT_FOUND.

#include <mutex>
#include <optional>

#include "platform/system_folders.hpp"

namespace mwb::sim {

class SystemFolders final : public platform::SystemFolders {
public:
    explicit SystemFolders(const platform::Path& root)
        : windows_(root / "Windows"), program_data_(root / "ProgramData"), temp_(root / "Temp") {}

    void set_windows(std::optional<platform::Path> p) {
        std::lock_guard l(mutex_);
        windows_ = std::move(p);
    }
    void set_program_data(std::optional<platform::Path> p) {
        std::lock_guard l(mutex_);
        program_data_ = std::move(p);
    }
    void set_temp(std::optional<platform::Path> p) {
        std::lock_guard l(mutex_);
        temp_ = std::move(p);
    }

    Result<platform::Path> windows_folder() const override { return get(windows_); }
    Result<platform::Path> program_data_folder() const override { return get(program_data_); }
    Result<platform::Path> temp_folder() const override { return get(temp_); }

private:
    Result<platform::Path> get(const std::optional<platform::Path>& p) const;

    mutable std::mutex mutex_;
    std::optional<platform::Path> windows_;
    std::optional<platform::Path> program_data_;
    std::optional<platform::Path> temp_;
};

}  // namespace mwb::sim
