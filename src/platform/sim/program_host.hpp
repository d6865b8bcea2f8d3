#pragma once
// The simulated machine's program host: its program-data folder below the
// machine's root, a settable running-program path, OEM code page 437, and
// addresses opened or a process ended recorded as effects:
//   open url <address>
//   exit process <code>
// The simulated process really ends on exit_process (std::_Exit), as the
// Windows one does.

#include <mutex>
#include <optional>

#include "platform/program_host.hpp"

namespace mwb::sim {

class Machine;

class SimProgramHost final : public platform::ProgramHost {
public:
    explicit SimProgramHost(Machine& machine);

    void set_current_exe(platform::Path path);
    // Makes open_url_unelevated fail with `error` (none: succeed).
    void set_open_error(std::optional<Error> error);

    Result<platform::Path> program_data_folder() const override;
    Result<platform::Path> current_exe() const override;
    // The folder the simulated programs come from: C:\Windows\System32.
    Result<platform::Path> system_folder() const override;
    Result<std::string> to_console_code_page(std::string_view utf8) const override;
    Result<void> open_url_unelevated(std::string_view url) override;
    [[noreturn]] void exit_process(std::uint32_t code) override;

private:
    Machine& machine_;
    mutable std::mutex mutex_;
    platform::Path current_exe_;
    std::optional<Error> open_error_;
};

}  // namespace mwb::sim
