#pragma once
// The simulated machine's programs: scripted answers to the child programs the
// system runs (powershell, sc.exe, diskpart, the ImDisk control program, curl,
// cmd), keyed by the program's file name and its arguments.
//
// A run takes the newest answer given for exactly its arguments (or its raw
// command-line text), else the newest answer for any arguments of that
// program, else the first responder of that program that answers; a program
// nothing answers for cannot be started (ERROR_FILE_NOT_FOUND). File names
// compare without regard to the case of ASCII letters.
//
// Effect recorded for every program started:
//   run <the command line, as CreateProcessW would receive it>
//   start <the command line>   (a detached start, which waits for nothing)
// and for one ended at its time limit, after that:
//   end <its file name> after <limit in ms> ms
// A program that never ends (`never_ends`) is ended at its command's time
// limit; run without one, it holds the caller until `end_hung_programs`
// ends it from outside (exit code 1), as a user ending it in Task Manager.
// System programs live in C:\Windows\System32, the Windows folder being
// C:\Windows. Every start is given the environment the program makes
// (`platform::child_environment`), kept with it (`started_environments`).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/child_environment.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"

namespace mwb::sim {

class Machine;

struct ProgramAnswer {
    std::optional<std::uint32_t> start_error;  // the Windows error of a start that fails
    std::uint32_t exit_code = 0;
    std::string stdout_text;  // raw bytes
    std::string stderr_text;
    // How long the program runs (no time passes on the machine's clock); one
    // that runs longer than its command's time limit is ended there.
    std::chrono::milliseconds run_time{0};
    // The program waits for something that never comes.
    bool never_ends = false;
};

class Programs final : public platform::Processes {
public:
    static constexpr const char* system_folder = "C:\\Windows\\System32";
    using Responder = std::function<std::optional<ProgramAnswer>(const platform::ChildCommand&)>;
    // A responder that also reads what the program was given on standard input.
    using InputResponder =
        std::function<std::optional<ProgramAnswer>(const platform::ChildCommand&, std::string_view input)>;

    explicit Programs(Machine& machine) : machine_(machine) {}

    void answer(std::string file_name, std::vector<std::string> args, ProgramAnswer a);
    void answer_raw(std::string file_name, std::string raw_args, ProgramAnswer a);
    void answer_any(std::string file_name, ProgramAnswer a);
    // Drops the scripted answers of a program: its responders answer again.
    void forget_answers(std::string_view file_name);
    // An answer computed from the machine's state when no scripted one fits.
    void add_responder(std::string file_name, Responder r);
    void add_input_responder(std::string file_name, InputResponder r);

    // Ends every program that never ends, now and from now on: the runs
    // held waiting on one return.
    void end_hung_programs();
    // Lets go of what the detached programs hold (the machine is going).
    void release_detached_holds();

    // The commands started, in order.
    std::vector<platform::ChildCommand> started() const;
    // The environment each of them was started with, in the same order.
    std::vector<platform::ChildEnvironment> started_environments() const;

    // The command line a command runs with on this machine.
    static std::string command_line(const platform::ChildCommand& command);

    // Scenario section "programs": a list of
    //   {"program": "powershell.exe", "args": […] | "raw": "…" (neither: any
    //    arguments), "exit_code": n, "stdout": "…", "stderr": "…",
    //    "start_error": code, "run_ms": n, "never_ends": true}
    Result<void> load(const json::Value& section);

    Result<platform::ProcessOutput> run(const platform::ChildCommand& command) override;
    Result<platform::ProcessOutput> run_with_input(const platform::ChildCommand& command,
                                                   std::string_view input) override;
    // Looks the answer up as `run` does; only its start error counts. The
    // command's held files are held (`FileEntries::open_held`) for as long
    // as the machine lives: a detached program here never ends.
    Result<void> start_detached(const platform::ChildCommand& command) override;
    void set_child_temp_folder(std::string folder) override;

private:
    // The answer for `command`, or the start's failure; records the start.
    Result<ProgramAnswer> start(const platform::ChildCommand& command, std::string_view input, std::string_view verb);

    struct Entry {
        std::string file_name;  // folded
        std::optional<std::vector<std::string>> args;
        std::optional<std::string> raw_args;
        ProgramAnswer answer;
    };

    Machine& machine_;
    mutable std::mutex mutex_;
    std::condition_variable hung_ended_;
    bool hung_ended_flag_ = false;
    std::vector<Entry> entries_;
    std::vector<std::pair<std::string, InputResponder>> responders_;
    std::vector<platform::ChildCommand> started_;
    std::vector<platform::ChildEnvironment> started_environments_;
    std::optional<std::string> child_temp_folder_;
    std::vector<std::unique_ptr<platform::File>> detached_holds_;
};

}  // namespace mwb::sim
