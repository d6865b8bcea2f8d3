#pragma once
// An in-memory machine for the About window's tests: files in a map, curl
// and cmd answers scripted per program, workers queued until the test runs
// them, and every program run, detached start, opened address and exit kept.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui_kit/about/machine.hpp"

namespace mwb::ui_kit::about::testing {

// Thrown by exit_process, so a test sees the process end.
struct ProcessExit {
    std::uint32_t code;
};

class FakeMachine final : public Machine {
public:
    std::map<std::string, std::string> files;  // by generic path text
    std::map<std::string, std::string, std::less<>> environment{{"APPDATA", "/home/examiner/AppData"}};
    std::vector<ProgramRun> runs;
    std::vector<std::string> detached;
    std::vector<std::string> opened;
    // Answers of run(), by program; absent: the start fails.
    std::map<std::string, std::function<Returns<ProgramResult>(const ProgramRun&)>> programs;
    bool fail_writes = false;
    bool open_fails = false;

    // Runs the queued workers on the calling thread; returns how many ran.
    std::size_t run_workers() {
        std::size_t n = 0;
        while (!workers_.empty()) {
            auto body = std::move(workers_.front());
            workers_.pop_front();
            body();
            ++n;
        }
        return n;
    }
    std::size_t queued() const { return workers_.size(); }
    // Drops the workers never run (each holds the machine).
    void drop_workers() { workers_.clear(); }

    Returns<ProgramResult> run(const ProgramRun& r) override {
        runs.push_back(r);
        auto it = programs.find(r.program);
        if (it == programs.end())
            return std::unexpected<std::string>("The system cannot find the file specified. (os error 2)");
        return it->second(r);
    }
    Outcome start_detached(std::string_view program, std::string_view raw_args, const Path& folder) override {
        detached.push_back(std::string(program) + " " + std::string(raw_args) + " (in " + folder.generic_string() +
                           ")");
        return {};
    }
    void start_thread(std::function<void()> body) override { workers_.push_back(std::move(body)); }
    [[noreturn]] void exit_process(std::uint32_t code) override { throw ProcessExit{code}; }

    std::optional<std::string> env(std::string_view name) const override {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    std::int64_t unix_seconds() const override { return 1'718'000'000; }
    Returns<Path> current_exe() const override { return Path("/opt/marrowby-did-ezodizo.exe"); }
    Returns<Path> system_folder() const override { return Path("C:\\Windows\\System32"); }
    Path path_from_text(std::string_view utf8) const override { return Path(std::string(utf8)); }
    std::string path_text(const Path& path) const override { return path.generic_string(); }

    std::expected<std::string, ReadError> read_file(const Path& path) override {
        auto it = files.find(path.generic_string());
        if (it == files.end()) return std::unexpected(ReadError{true, "not found"});
        return it->second;
    }
    Outcome write_file(const Path& path, std::string_view bytes) override {
        if (fail_writes) return std::unexpected<std::string>("Access is denied. (os error 5)");
        files[path.generic_string()] = std::string(bytes);
        return {};
    }
    std::expected<std::string, ReadError> read_user_file(const Path& top, const Path& folder,
                                                         std::string_view name) override {
        return read_file(top / folder / Path(std::string(name)));
    }
    Outcome replace_user_file(const Path& top, const Path& folder, std::string_view name,
                              std::string_view bytes) override {
        return write_file(top / folder / Path(std::string(name)), bytes);
    }
    Outcome append_user_file(const Path& top, const Path& folder, std::string_view name,
                             std::string_view bytes) override {
        files[(top / folder / Path(std::string(name))).generic_string()] += bytes;
        return {};
    }
    Returns<std::uint64_t> file_size(const Path& path) override {
        auto it = files.find(path.generic_string());
        if (it == files.end()) return std::unexpected<std::string>("not found");
        return it->second.size();
    }
    Returns<Path> make_update_folder() override { return Path("/programdata/marrowby-update/update-1"); }
    std::string sha256_hex(std::string_view) const override { return std::string(64, '0'); }
    bool verify_release_signature(const ReleaseKey&, std::string_view,
                                  std::span<const std::uint8_t, 64>) const override {
        return true;
    }
    Returns<std::string> to_console_code_page(std::string_view utf8) const override { return std::string(utf8); }
    Outcome open_url(std::string_view url) override {
        if (open_fails) return std::unexpected<std::string>("no shell");
        opened.emplace_back(url);
        return {};
    }

private:
    std::deque<std::function<void()>> workers_;
};

}  // namespace mwb::ui_kit::about::testing
