#include "platform/child_environment.hpp"

namespace mwb::platform {

ChildEnvironment child_environment(std::string_view windows_folder, std::string_view system_folder,
                                   const std::optional<std::string>& temp_folder) {
    const std::string windows(windows_folder);
    const std::string system(system_folder);
    const std::string powershell = system + "\\WindowsPowerShell\\v1.0";
    // The drive of "C:\Windows" is "C:".
    const std::string drive = windows.size() >= 2 && windows[1] == ':' ? windows.substr(0, 2) : std::string();
    ChildEnvironment env = {
        {"ComSpec", system + "\\cmd.exe"},
        {"PATH", system + ";" + powershell},
        {"PSModulePath", powershell + "\\Modules"},
        {"SystemDrive", drive},
        {"SystemRoot", windows},
    };
    if (temp_folder) {
        env.push_back({"TEMP", *temp_folder});
        env.push_back({"TMP", *temp_folder});
    }
    env.push_back({"windir", windows});
    return env;
}

}  // namespace mwb::platform
