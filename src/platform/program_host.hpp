#pragma once
// Program host port: this process and the desktop it runs on, for the
// self-update and the links of the About window: the machine-wide
// program-data folder, the running program's file, the console's code page,
// opening an address without this process's elevation, and ending the
// process.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace mwb::platform {

class ProgramHost {
public:
    virtual ~ProgramHost() = default;
    // The machine-wide program-data folder as the system knows it
    // (FOLDERID_ProgramData), whatever the environment says.
    virtual Result<Path> program_data_folder() const = 0;
    // The running program's file (GetModuleFileNameW).
    virtual Result<Path> current_exe() const = 0;
    // The Windows system folder (GetSystemDirectoryW), whatever the
    // environment says: the folder the programs the host starts come from.
    virtual Result<Path> system_folder() const = 0;
    // `utf8` in the console's OEM code page (GetOEMCP); a character that code
    // page cannot hold fails the whole text, no look-alike is substituted.
    virtual Result<std::string> to_console_code_page(std::string_view utf8) const = 0;
    // Opens an address through the desktop's shell (Explorer), so that the
    // browser runs as the signed-in user, not elevated like this process.
    virtual Result<void> open_url_unelevated(std::string_view url) = 0;
    // Ends this process at once (ExitProcess).
    [[noreturn]] virtual void exit_process(std::uint32_t code) = 0;
};

// The host's implementation: Windows only; the Linux workbench runs the
// simulated machine's.
std::unique_ptr<ProgramHost> make_host_program_host();

}  // namespace mwb::platform
