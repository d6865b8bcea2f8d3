#pragma once
// The processes port over CreateProcessW: the program by its absolute path
// (system programs below GetSystemDirectoryW), no console window, standard
// input from NUL or a pipe filled with the command's input, standard output and standard error through two pipes read
// together, only those three handles inherited, and the environment the
// program makes (CREATE_UNICODE_ENVIRONMENT).

#include <mutex>
#include <optional>
#include <string>

#include "platform/processes.hpp"

namespace mwb::platform::win32 {

class Win32Processes final : public Processes {
public:
    Result<ProcessOutput> run(const ChildCommand& command) override { return run_with_input(command, {}); }
    Result<ProcessOutput> run_with_input(const ChildCommand& command, std::string_view input) override;
    Result<void> start_detached(const ChildCommand& command) override;
    void set_child_temp_folder(std::string folder) override;

private:
    // The child's environment block: `child_environment` as UTF-16
    // "name=value" strings, each ended by a NUL, and one more NUL.
    Result<std::wstring> environment_block() const;

    mutable std::mutex mutex_;
    std::optional<std::string> temp_folder_;
};

}  // namespace mwb::platform::win32
