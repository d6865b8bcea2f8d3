#include "platform/sim/program_host.hpp"

#include <cstdlib>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/programs.hpp"
#include "platform/sim/win_errors.hpp"

namespace mwb::sim {
namespace {

// Code page 437's upper half, 0x80 to 0xFF.
constexpr char32_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

SimProgramHost::SimProgramHost(Machine& machine)
    : machine_(machine), current_exe_(machine.root() / "Program Files" / "Marrowby" / "marrowby-did-ezodizo.exe") {}

void SimProgramHost::set_current_exe(platform::Path path) {
    std::lock_guard lock(mutex_);
    current_exe_ = std::move(path);
}

void SimProgramHost::set_open_error(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    open_error_ = std::move(error);
}

Result<platform::Path> SimProgramHost::program_data_folder() const {
    // A Windows machine always has it; the simulated one makes it on demand.
    const platform::Path folder = machine_.root() / "ProgramData";
    if (auto made = machine_.files().create_directories(folder); !made) return fail(made.error());
    return folder;
}

Result<platform::Path> SimProgramHost::current_exe() const {
    std::lock_guard lock(mutex_);
    return current_exe_;
}

Result<std::string> SimProgramHost::to_console_code_page(std::string_view utf8) const {
    std::string out;
    const std::string text = utf8::decode_lossy(utf8);
    std::size_t pos = 0;
    while (const std::optional<char32_t> next = utf8::next(text, pos)) {
        const char32_t c = *next;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        bool found = false;
        for (std::size_t i = 0; i < 128 && !found; ++i) {
            if (cp437_high[i] == c) {
                out += static_cast<char>(0x80 + i);
                found = true;
            }
        }
        if (!found) return fail(Error::invalid_input("the text cannot be written in the console's code page 437"));
    }
    return out;
}

Result<platform::Path> SimProgramHost::system_folder() const {
    return platform::path_from_utf8(Programs::system_folder);
}

Result<void> SimProgramHost::open_url_unelevated(std::string_view url) {
    {
        std::lock_guard lock(mutex_);
        if (open_error_) return fail(*open_error_);
    }
    machine_.record("open url " + std::string(url));
    return {};
}

void SimProgramHost::exit_process(std::uint32_t code) {
    machine_.record("exit process " + std::to_string(code));
    std::_Exit(static_cast<int>(code));
}

}  // namespace mwb::sim
