#pragma once
// The environment every child program starts with. The program builds it;
// it never hands on its own, which holds whatever the user who started it
// set (PATH, PSModulePath, TEMP, ...): an elevated child that searches the
// user's folders for programs or PowerShell modules runs the user's code as
// administrator.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mwb::platform {

struct EnvironmentVariable {
    std::string name;
    std::string value;
    bool operator==(const EnvironmentVariable&) const = default;
};

using ChildEnvironment = std::vector<EnvironmentVariable>;

// The variables, sorted by name as Windows keeps an environment block
// (upper-cased): ComSpec (cmd.exe in the system folder), PATH (the system
// folder and its Windows PowerShell folder, nothing else), PSModulePath (the
// system's PowerShell modules folder only), SystemDrive (the Windows
// folder's drive), SystemRoot and windir (the Windows folder), and TEMP and
// TMP (`temp_folder`, the data folder's own; left out when none is given).
// The folders are the system's (GetSystemWindowsDirectoryW,
// GetSystemDirectoryW), never an environment variable.
ChildEnvironment child_environment(std::string_view windows_folder, std::string_view system_folder,
                                   const std::optional<std::string>& temp_folder);

}  // namespace mwb::platform
