#pragma once
// The machine the About window and its workers reach, over the platform
// ports: child programs, files, environment, clock, the program host
// (program-data folder, running program, console code page, opening
// addresses, ending the process), the release signature check and threads.

#include <functional>

#include <ui_kit/about/machine.hpp>

#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/program_host.hpp"
#include "platform/secrets.hpp"

namespace mwb::frame {

struct AboutPorts {
    platform::FileSystem& files;
    platform::FileEntries& entries;
    const platform::Environment& env;
    const platform::Clock& clock;
    platform::Secrets& secrets;
    platform::Processes& processes;
    platform::ProgramHost& host;
    // Starts a worker thread; one that cannot start stops the program.
    std::function<void(std::function<void()>)> start_thread;
    // Runs on the GUI thread right before the process ends for a
    // self-update: the application ends its session there.
    std::function<void()> before_exit = {};
};

class AboutMachine final : public ui_kit::about::Machine {
public:
    explicit AboutMachine(AboutPorts ports) : ports_(std::move(ports)) {}

    using Path = ui_kit::about::Path;

    Result<ui_kit::about::ProgramResult> run(const ui_kit::about::ProgramRun& run) override;
    Status start_detached(std::string_view program, std::string_view raw_args, const Path& current_folder,
                          const std::vector<Path>& held) override;
    void start_thread(std::function<void()> body) override;
    // Runs `before_exit` first.
    [[noreturn]] void exit_process(std::uint32_t code) override;

    std::optional<std::string> env(std::string_view name) const override;
    std::int64_t unix_seconds() const override;
    Result<Path> current_exe() const override;
    Result<Path> system_folder() const override;

    Path path_from_text(std::string_view utf8) const override;
    std::string path_text(const Path& path) const override;

    Result<std::string> read_file(const Path& path) override;
    Status write_file(const Path& path, std::string_view bytes) override;
    Result<std::uint64_t> file_size(const Path& path) override;
    // Through a folder held without following links (FileSystem::hold_folder).
    Result<std::string> read_user_file(const Path& top, const Path& folder, std::string_view name) override;
    Status replace_user_file(const Path& top, const Path& folder, std::string_view name,
                             std::string_view bytes) override;
    Status append_user_file(const Path& top, const Path& folder, std::string_view name,
                            std::string_view bytes) override;
    // <program data>\marrowby-update\update-<32 random hex digits>, each
    // level an administrators' folder (`platform::make_admin_folders`: one
    // that someone else made first is taken back, a link removed itself).
    Result<ui_kit::about::UpdateFolder> make_update_folder() override;

    Result<ui_kit::about::HeldFile> hold_file(const Path& path) override;
    bool verify_release_signature(const ui_kit::about::ReleaseKey& key, std::string_view message,
                                  std::span<const std::uint8_t, 64> signature) const override;
    Result<std::string> to_console_code_page(std::string_view utf8) const override;
    // https addresses only.
    Status open_url(std::string_view url) override;

private:
    AboutPorts ports_;
};

}  // namespace mwb::frame
