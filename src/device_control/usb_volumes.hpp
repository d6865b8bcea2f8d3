#pragma once
// The volumes of the USB disks, listed by a PowerShell query of Windows'
// management instrumentation that writes one line per volume:
//   index|drive|label|file system|size|free|model
// where drive, label, file system and model (texts a device or its owner
// chose) are each the base64 of their UTF-16LE, so that no character of
// theirs can end a line or a field, and no console code page mangles them.
// Runs on a worker thread and blocks until the child process has ended.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/processes.hpp"

namespace mwb {

struct UsbVolume {
    std::optional<std::uint32_t> disk_index;  // absent for a negative or non-numeric index
    std::string drive;                        // "E:"
    std::string volume_name;
    std::string file_system;
    std::uint64_t size = 0;
    std::uint64_t free = 0;
    std::string model;

    bool operator==(const UsbVolume&) const = default;
};

// The PowerShell script, passed as one argument.
extern const std::string_view usb_volume_script;
// The script's exit code when PowerShell runs in a language mode other than
// FullLanguage (Constrained Language Mode, set by a WDAC or AppLocker
// policy), which refuses its .NET calls.
inline constexpr std::uint32_t usb_volume_restricted_language_exit_code = 64;
inline constexpr std::string_view usb_volume_restricted_language_text =
    "the volume query cannot run: PowerShell is held to Constrained Language Mode here (a WDAC or AppLocker "
    "policy), which refuses the query's .NET calls; drive letters are not shown";
// A query that hangs is ended after this long, so the disk refresh is free again.
inline constexpr std::chrono::milliseconds usb_volume_query_time_limit{60'000};
// powershell.exe in the system folder with -NoProfile -NonInteractive
// -Command and the script, limited to `usb_volume_query_time_limit`.
platform::ChildCommand usb_volume_query_command();

// The volumes in the order of the lines; lines that do not parse (a text
// field that is not base64 of UTF-16LE included) are skipped.
std::vector<UsbVolume> parse_usb_volume_lines(std::string_view output);

// Runs the query. Errors (kind Other): "powershell failed: {}" when it cannot
// be started or was ended at its time limit; `usb_volume_restricted_language_text`
// on the exit code that says so; on another non-zero exit code the first line
// of its standard error, or "powershell exit code Some({})" when it wrote
// nothing there.
Result<std::vector<UsbVolume>> query_usb_volumes(platform::Processes& processes);

}  // namespace mwb
