#pragma once
// Processes port: child programs started without a console window, fed the
// caller's bytes (or nothing) on standard input, whose standard output and
// standard error are captured whole while the caller waits for them to end;
// and programs started on their own, which the caller does not wait for.
//
// Programs are named by their place: below the Windows system folder
// (GetSystemDirectoryW), or by an absolute path. Nothing is ever looked up
// through the search path or the current folder, and no child starts in this
// process's current folder (which may be any folder the examiner started the
// program from, a USB stick among them): its current folder is the system
// folder unless the command names another. No child inherits this process's
// environment: each gets the one the program makes (`child_environment`).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mwb::platform {

struct Program {
    enum class Place : std::uint8_t {
        SystemFolder,
        Absolute
    };
    Place place = Place::SystemFolder;
    std::string path;  // below the system folder, or absolute

    static Program in_system_folder(std::string relative) { return {Place::SystemFolder, std::move(relative)}; }
    static Program at(std::string absolute) { return {Place::Absolute, std::move(absolute)}; }
    // The last component of `path` ("powershell.exe").
    std::string file_name() const;

    bool operator==(const Program&) const = default;
};

struct ChildCommand {
    Program program;
    // Quoted by the standard Windows rules into the command line.
    std::vector<std::string> args;
    // When set, `args` is ignored and this text follows the program unchanged
    // (for cmd.exe, which splits its command line by rules of its own).
    std::optional<std::string> raw_args;
    // When set, a program still running after this long is ended (with every
    // program it started) and the run fails with `time_limit_error`.
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
    // The child's current folder (absolute); none: the system folder.
    std::optional<std::string> current_folder = std::nullopt;
    // A detached start only: files and folders (absolute) the child holds
    // from its start to its end, opened for reading and inherited by it;
    // nobody may write, rename or delete them meanwhile, others may read
    // them. One that cannot be opened so fails the start.
    std::vector<std::string> held = {};
};

// "{file name} did not end within {limit} and was ended", the limit in whole
// seconds ("60 s") or else in milliseconds ("250 ms").
Error time_limit_error(const ChildCommand& command);

struct ProcessOutput {
    std::uint32_t exit_code = 0;
    std::string stdout_text;
    std::string stderr_text;
};

class Processes {
public:
    virtual ~Processes() = default;
    // Starts the program (no console window: CREATE_NO_WINDOW), captures both
    // outputs as raw bytes, draining them together, and waits for it to end,
    // or until the command's time limit. A program that cannot be started is
    // the OS error of the start.
    virtual Result<ProcessOutput> run(const ChildCommand& command) = 0;
    // As run, with `input` written to the program's standard input (through
    // a pipe that then closes) in place of NUL.
    virtual Result<ProcessOutput> run_with_input(const ChildCommand& command, std::string_view input) = 0;
    // Starts the program in a console of its own that is never shown, with
    // no handle of ours (no redirected standard handles), and does not wait:
    // the child lives on after this process ends.
    virtual Result<void> start_detached(const ChildCommand& command) = 0;
    // The temporary folder every child started from now on is given (TEMP
    // and TMP in `child_environment`): the data folder's own. Until it is
    // set, children get neither.
    virtual void set_child_temp_folder(std::string folder) = 0;
};

// Runs `command` through `processes` with both outputs decoded as UTF-8,
// invalid sequences replaced by U+FFFD. An argument (or raw text) holding a NUL
// character is refused with an invalid-input error before anything starts:
// the command line would end there.
// With `input`, the program reads it on its standard input.
Result<ProcessOutput> run_program(Processes& processes, const ChildCommand& command, std::string_view input = {});

// Starts `command` through `processes` detached, after the same NUL check.
Result<void> start_program_detached(Processes& processes, const ChildCommand& command);

}  // namespace mwb::platform
