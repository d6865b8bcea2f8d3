#pragma once
// The processes port over CreateProcessW: the program by its absolute path
// (system programs below GetSystemDirectoryW), no console window, standard
// input from NUL or a pipe filled with the command's input, standard output and standard error through two pipes read
// together, and only those three handles inherited.

#include "platform/processes.hpp"

namespace mwb::platform::win32 {

class Win32Processes final : public Processes {
public:
    Result<ProcessOutput> run(const ChildCommand& command) override { return run_with_input(command, {}); }
    Result<ProcessOutput> run_with_input(const ChildCommand& command, std::string_view input) override;
    Result<void> start_detached(const ChildCommand& command) override;
};

}  // namespace mwb::platform::win32
