#pragma once
// System folders port: the folders that code running elevated must take from
// the operating system itself, never from environment variables that any
// process of the user can set.

#include <memory>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace mwb::platform {

class SystemFolders {
public:
    virtual ~SystemFolders() = default;
    // The Windows folder (GetSystemWindowsDirectoryW).
    virtual Result<Path> windows_folder() const = 0;
    // The machine-wide program-data folder (the known folder ProgramData).
    virtual Result<Path> program_data_folder() const = 0;
    // The process's temporary folder (GetTempPathW).
    virtual Result<Path> temp_folder() const = 0;
};

#ifdef _WIN32
// The host's folders, asked of Windows.
std::unique_ptr<SystemFolders> make_host_system_folders();
#endif

}  // namespace mwb::platform
