/*
 * Stands in for the Machine interface so About-window code can be tested without a real system. A
 * test fills the public fields first (files, environment, scripted programs, the failure
 * switches), then reads the logs (runs, detached, opened) to see what the code under test did.
 * Background work passed to start_thread only waits in a queue until the test calls run_workers,
 * so the test chooses when it happens. exit_process throws ProcessExit instead of ending the
 * process, so a test can catch it.
 */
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
    // Keyed by generic_string() text, so a lookup matches only a path that renders to the same
    // text; the user-file methods join top / folder / name before looking up.
    std::map<std::string, std::string> files;  // by generic path text
    // std::less<> lets env() search with a string_view without building a std::string; APPDATA is
    // preset so code looking up that variable finds a folder without setup.
    std::map<std::string, std::string, std::less<>> environment{{"APPDATA", "/home/examiner/AppData"}};
    // run() records each call before it looks up the answer, so starts that fail are logged too.
    std::vector<ProgramRun> runs;
    // One line per start: "program args (in folder)" plus " holding X" for each held path, e.g.
    // "a.exe /s (in /tmp) holding /tmp/a.exe".
    std::vector<std::string> detached;
    std::vector<std::string> opened;
    // Answers of run(), by program; absent: the start fails.
    std::map<std::string, std::function<Result<ProgramResult>(const ProgramRun&)>> programs;
    // Makes write_file, and through it replace_user_file, fail with OS code 5; append_user_file
    // does not check it.
    bool fail_writes = false;
    bool open_fails = false;

    // Runs the queued workers on the calling thread; returns how many ran.
    std::size_t run_workers() {
        std::size_t n = 0;
        while (!workers_.empty()) {
            // Taking the body out before calling it lets a worker queue more workers; this same
            // loop then runs those too, and n counts them.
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

    Result<ProgramResult> run(const ProgramRun& r) override {
        runs.push_back(r);
        auto it = programs.find(r.program);
        // A program with no scripted answer fails as a missing file would, with OS code 2.
        if (it == programs.end()) return fail(Error::os_not_found(2, "The system cannot find the file specified."));
        return it->second(r);
    }
    Status start_detached(std::string_view program, std::string_view raw_args, const Path& folder,
                          const std::vector<Path>& held) override {
        std::string line = std::string(program) + " " + std::string(raw_args) + " (in " + folder.generic_string() + ")";
        for (const Path& p : held) line += " holding " + p.generic_string();
        detached.push_back(std::move(line));
        return {};
    }
    // The body does not run here; it waits until run_workers, in the order it was started.
    void start_thread(std::function<void()> body) override { workers_.push_back(std::move(body)); }
    [[noreturn]] void exit_process(std::uint32_t code) override { throw ProcessExit{code}; }

    std::optional<std::string> env(std::string_view name) const override {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    // A fixed clock makes time-dependent output the same on every run.
    std::int64_t unix_seconds() const override { return 1'718'000'000; }
    Result<Path> current_exe() const override { return Path("/opt/marrowby-did-ezodizo.exe"); }
    Result<Path> system_folder() const override { return Path("C:\\Windows\\System32"); }
    Path path_from_text(std::string_view utf8) const override { return Path(std::string(utf8)); }
    std::string path_text(const Path& path) const override { return path.generic_string(); }

    Result<std::string> read_file(const Path& path) override {
        auto it = files.find(path.generic_string());
        if (it == files.end()) return fail(Error::not_found("not found"));
        return it->second;
    }
    Status write_file(const Path& path, std::string_view bytes) override {
        if (fail_writes) return fail(Error::os(5, "Access is denied."));
        files[path.generic_string()] = std::string(bytes);
        return {};
    }
    Result<std::string> read_user_file(const Path& top, const Path& folder, std::string_view name) override {
        return read_file(top / folder / Path(std::string(name)));
    }
    Status replace_user_file(const Path& top, const Path& folder, std::string_view name,
                             std::string_view bytes) override {
        return write_file(top / folder / Path(std::string(name)), bytes);
    }
    Status append_user_file(const Path& top, const Path& folder, std::string_view name,
                            std::string_view bytes) override {
        files[(top / folder / Path(std::string(name))).generic_string()] += bytes;
        return {};
    }
    Result<std::uint64_t> file_size(const Path& path) override {
        auto it = files.find(path.generic_string());
        if (it == files.end()) return fail(Error::not_found("not found"));
        return it->second.size();
    }
    Result<UpdateFolder> make_update_folder() override {
        // Every call returns the same folder, so tests can expect exact paths under it.
        return UpdateFolder{Path("/programdata/marrowby-update/update-1"), {}};
    }
    // Every file's digest is 32 zero bytes: the fake signs whatever it serves.
    Result<HeldFile> hold_file(const Path& path) override {
        if (!files.contains(path.generic_string())) return fail(Error::not_found("not found"));
        return HeldFile{std::make_shared<int>(0), Sha256Digest{}};
    }
    bool verify_release_signature(const ReleaseKey&, std::string_view,
                                  std::span<const std::uint8_t, 64>) const override {
        // Every signature is accepted, whatever key, text or bytes are passed.
        return true;
    }
    Result<std::string> to_console_code_page(std::string_view utf8) const override { return std::string(utf8); }
    Status open_url(std::string_view url) override {
        if (open_fails) return fail(Error::other("no shell"));
        opened.emplace_back(url);
        return {};
    }

private:
    // Front is the oldest: run_workers pops from the front, first in, first out.
    std::deque<std::function<void()>> workers_;
};

}  // namespace mwb::ui_kit::about::testing
