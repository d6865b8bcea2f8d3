#include "platform/sim/programs.hpp"

#include "common/ascii.hpp"
#include "common/command_line.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/scenario_reader.hpp"
#include "platform/sim/win_errors.hpp"

namespace mwb::sim {
namespace {

std::string fold(std::string_view s) { return ascii_lower(s); }

}  // namespace

void Programs::answer(std::string file_name, std::vector<std::string> args, ProgramAnswer a) {
    std::lock_guard lock(mutex_);
    entries_.push_back({fold(file_name), std::move(args), std::nullopt, std::move(a)});
}

void Programs::answer_raw(std::string file_name, std::string raw_args, ProgramAnswer a) {
    std::lock_guard lock(mutex_);
    entries_.push_back({fold(file_name), std::nullopt, std::move(raw_args), std::move(a)});
}

void Programs::answer_any(std::string file_name, ProgramAnswer a) {
    std::lock_guard lock(mutex_);
    entries_.push_back({fold(file_name), std::nullopt, std::nullopt, std::move(a)});
}

void Programs::forget_answers(std::string_view file_name) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.file_name == fold(file_name); });
}

void Programs::add_responder(std::string file_name, Responder r) {
    add_input_responder(std::move(file_name), [r = std::move(r)](const platform::ChildCommand& command,
                                                                 std::string_view) { return r(command); });
}

void Programs::add_input_responder(std::string file_name, InputResponder r) {
    std::lock_guard lock(mutex_);
    responders_.emplace_back(fold(file_name), std::move(r));
}

void Programs::end_hung_programs() {
    {
        std::lock_guard lock(mutex_);
        hung_ended_flag_ = true;
    }
    hung_ended_.notify_all();
}

void Programs::release_detached_holds() {
    std::vector<std::unique_ptr<platform::File>> holds;
    {
        std::lock_guard lock(mutex_);
        holds.swap(detached_holds_);
    }
}

std::vector<platform::ChildCommand> Programs::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<platform::ChildEnvironment> Programs::started_environments() const {
    std::lock_guard lock(mutex_);
    return started_environments_;
}

void Programs::set_child_temp_folder(std::string folder) {
    std::lock_guard lock(mutex_);
    child_temp_folder_ = std::move(folder);
}

std::string Programs::command_line(const platform::ChildCommand& command) {
    std::string path = command.program.path;
    if (command.program.place == platform::Program::Place::SystemFolder)
        path = std::string(system_folder) + "\\" + path;
    if (command.raw_args) return windows_command_line_raw(path, *command.raw_args);
    return windows_command_line(path, command.args);
}

Result<platform::ProcessOutput> Programs::run(const platform::ChildCommand& command) {
    return run_with_input(command, {});
}

Result<platform::ProcessOutput> Programs::run_with_input(const platform::ChildCommand& command,
                                                         std::string_view input) {
    auto answer = start(command, input, "run");
    if (!answer) return fail(answer.error());
    return platform::ProcessOutput{answer->exit_code, answer->stdout_text, answer->stderr_text};
}

Result<void> Programs::start_detached(const platform::ChildCommand& command) {
    std::vector<std::unique_ptr<platform::File>> holds;
    for (const std::string& path : command.held) {
        auto held = machine_.file_entries().open_held(platform::path_from_utf8(path));
        if (!held) return fail(held.error());
        holds.push_back(std::move(*held));
    }
    auto answer = start(command, {}, "start");
    if (!answer) return fail(answer.error());
    std::lock_guard lock(mutex_);
    for (auto& held : holds) detached_holds_.push_back(std::move(held));
    return {};
}

Result<ProgramAnswer> Programs::start(const platform::ChildCommand& command, std::string_view input,
                                      std::string_view verb) {
    std::optional<ProgramAnswer> found;
    std::vector<InputResponder> candidates;
    {
        std::lock_guard lock(mutex_);
        std::string name = fold(command.program.file_name());
        const Entry* any = nullptr;
        for (auto it = entries_.rbegin(); it != entries_.rend() && !found; ++it) {
            if (it->file_name != name) continue;
            bool exact = command.raw_args ? it->raw_args == command.raw_args : (it->args && *it->args == command.args);
            if (exact) found = it->answer;
            if (!it->args && !it->raw_args && !any) any = &*it;
        }
        if (!found && any) found = any->answer;
        for (const auto& [file, responder] : responders_) {
            if (file == name) candidates.push_back(responder);
        }
    }
    // Responders read other components of the machine: called without the lock.
    for (const auto& responder : candidates) {
        if (found) break;
        found = responder(command, input);
    }
    if (!found) return fail(os_error(error_file_not_found));
    if (found->start_error) return fail(os_error(*found->start_error));
    {
        std::lock_guard lock(mutex_);
        started_.push_back(command);
        started_environments_.push_back(platform::child_environment("C:\\Windows", system_folder, child_temp_folder_));
    }
    machine_.record(std::string(verb) + " " + command_line(command) +
                    (command.current_folder ? " (in " + *command.current_folder + ")" : std::string()));
    if (found->never_ends && !command.time_limit) {
        std::unique_lock lock(mutex_);
        hung_ended_.wait(lock, [this] { return hung_ended_flag_; });
        return ProgramAnswer{std::nullopt, 1, {}, {}, {}, true};
    }
    if (command.time_limit && (found->never_ends || found->run_time > *command.time_limit)) {
        machine_.record("end " + command.program.file_name() + " after " + std::to_string(command.time_limit->count()) +
                        " ms");
        return fail(platform::time_limit_error(command));
    }
    return *found;
}

Result<void> Programs::load(const json::Value& section) {
    if (!section.is_array()) return fail(scenario::error("programs", "expected a list of answers"));
    for (std::size_t i = 0; i < section.size(); ++i) {
        scenario::Members e(
            section[i], "programs[" + std::to_string(i) + "]",
            {"program", "args", "raw", "exit_code", "stdout", "stderr", "start_error", "run_ms", "never_ends"});
        std::string program = e.required_string("program");
        ProgramAnswer a;
        a.exit_code = e.u32("exit_code");
        a.stdout_text = e.string("stdout");
        a.stderr_text = e.string("stderr");
        if (e.has("start_error")) a.start_error = e.u32("start_error");
        a.run_time = std::chrono::milliseconds(e.u32("run_ms"));
        a.never_ends = e.boolean("never_ends");
        if (e.has("args") && e.has("raw")) e.fail_with(scenario::error(e.where(), "give `args` or `raw`, not both"));
        std::optional<std::vector<std::string>> args;
        if (e.has("args")) {
            auto list = json::read_array<std::string>(e.at("args"), json::read_string);
            if (list) {
                args = std::move(*list);
            } else {
                e.fail_with(scenario::error(e.where() + ".args", list.error().message()));
            }
        }
        std::string raw = e.string("raw");
        if (e.error) return fail(*e.error);
        if (args) {
            answer(std::move(program), std::move(*args), std::move(a));
        } else if (e.has("raw")) {
            answer_raw(std::move(program), std::move(raw), std::move(a));
        } else {
            answer_any(std::move(program), std::move(a));
        }
    }
    return {};
}

}  // namespace mwb::sim
