/*
 * Shared helpers on top of the Processes port: the file name of a program, the text of a
 * time-limit error, and the two wrappers callers go through to run or detach a command. Both
 * wrappers refuse a NUL in the arguments before the port is reached. run_program picks run or
 * run_with_input by whether the input is empty, then turns both captured outputs into valid UTF-8.
 */
#include "platform/processes.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace mwb::platform {

std::string Program::file_name() const {
    // Either separator counts, so "C:\Windows\System32\cmd.exe" gives "cmd.exe"; a path with none
    // is returned whole.
    auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

Error time_limit_error(const ChildCommand& command) {
    // With no limit set, ms is 0 and the text is "0 s". 60000 gives "60 s", 1500 gives "1500 ms".
    const auto ms = command.time_limit.value_or(std::chrono::milliseconds(0)).count();
    std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return Error::other(command.program.file_name() + " did not end within " + limit + " and was ended");
}

namespace {

Result<void> check_no_nul(const ChildCommand& command) {
    auto holds_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    // raw_args, when set, replaces args, so only it is checked.
    if (command.raw_args ? holds_nul(*command.raw_args)
                         : std::any_of(command.args.begin(), command.args.end(), holds_nul)) {
        return fail(Error::invalid_input("a command-line argument holds a NUL character"));
    }
    return {};
}

}  // namespace

Result<void> start_program_detached(Processes& processes, const ChildCommand& command) {
    if (auto checked = check_no_nul(command); !checked) return checked;
    return processes.start_detached(command);
}

Result<ProcessOutput> run_program(Processes& processes, const ChildCommand& command, std::string_view input) {
    if (auto checked = check_no_nul(command); !checked) return fail(checked.error());
    // An empty input takes run, so the program gets no input pipe.
    auto out = input.empty() ? processes.run(command) : processes.run_with_input(command, input);
    // A failed run is passed on without decoding.
    if (!out) return out;
    out->stdout_text = utf8::decode_lossy(out->stdout_text);
    out->stderr_text = utf8::decode_lossy(out->stderr_text);
    return out;
}

}  // namespace mwb::platform
