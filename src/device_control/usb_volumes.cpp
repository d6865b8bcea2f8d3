#include "device_control/usb_volumes.hpp"

#include <charconv>
#include <type_traits>

#include "common/base64.hpp"
#include "common/unicode.hpp"
#include "common/utf16.hpp"

namespace mwb {

// No module is searched for: autoloading is off and the one module the
// query needs is imported from PowerShell's own folder by its full path.
// The disks are chosen by their adapter's bus (BusType 7, USB), which a disk
// behind the USB Attached SCSI driver reports as well; Win32_DiskDrive's
// InterfaceType says SCSI for such a disk. A PowerShell held to a restricted
// language mode refuses the .NET calls below with a text of its own; the
// query ends first with an exit code that says so.
const std::string_view usb_volume_script = R"ps(
$ErrorActionPreference = 'Stop'
if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') { exit 64 }
$PSModuleAutoLoadingPreference = 'None'
Import-Module -Name ($PSHOME + '\Modules\CimCmdlets\CimCmdlets.psd1')
function B($s) { [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes([string]$s)) }
Get-CimInstance -Namespace 'root/Microsoft/Windows/Storage' -ClassName MSFT_Disk -Filter 'BusType=7' | ForEach-Object {
    $disk = $_
    $idx = if ($disk.Number -ne $null) { $disk.Number } else { -1 }
    Get-CimAssociatedInstance -InputObject $_ -ResultClassName MSFT_Partition | ForEach-Object {
        $letter = [string]$_.DriveLetter
        if ($letter -match '^[A-Za-z]$') {
            Get-CimAssociatedInstance -InputObject $_ -ResultClassName MSFT_Volume | ForEach-Object {
                $sz = if ($_.Size) { $_.Size } else { 0 }
                $fr = if ($_.SizeRemaining) { $_.SizeRemaining } else { 0 }
                "$idx|$(B ($letter + ':'))|$(B $_.FileSystemLabel)|$(B $_.FileSystem)|$sz|$fr|$(B $disk.Model)"
            }
        }
    }
}
)ps";

platform::ChildCommand usb_volume_query_command() {
    return {platform::Program::in_system_folder("WindowsPowerShell\\v1.0\\powershell.exe"),
            {"-NoProfile", "-NonInteractive", "-Command", std::string(usb_volume_script)},
            std::nullopt,
            usb_volume_query_time_limit};
}

namespace {

// A decimal number with an optional leading sign ('-' only when signed),
// digits only, within the range of T.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
    bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || (s.front() == '-' && (plus || !std::is_signed_v<T>))) return std::nullopt;
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) { return unicode::trim_white_space(s); }

// A text field: base64 of UTF-16LE, decoded to UTF-8 (unpaired surrogates
// become U+FFFD) and trimmed; nullopt when it is not such a field.
std::optional<std::string> text_field(std::string_view field) {
    const std::optional<std::string> bytes = base64::decode(field);
    if (!bytes) return std::nullopt;
    const std::optional<std::u16string> units = utf16::from_le_bytes(*bytes);
    if (!units) return std::nullopt;
    return std::string(trim(utf16::to_utf8_lossy(*units)));
}

}  // namespace

std::vector<UsbVolume> parse_usb_volume_lines(std::string_view output) {
    std::vector<UsbVolume> volumes;
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        std::string_view line =
            output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? output.size() + 1 : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty()) continue;

        std::vector<std::string_view> fields;
        std::size_t from = 0;
        for (;;) {
            std::size_t bar = line.find('|', from);
            fields.push_back(
                trim(line.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from)));
            if (bar == std::string_view::npos) break;
            from = bar + 1;
        }
        if (fields.size() != 7) continue;

        std::optional<std::string> texts[4];
        const std::size_t text_positions[4] = {1, 2, 3, 6};
        bool readable = true;
        for (std::size_t k = 0; k < 4; ++k) {
            texts[k] = text_field(fields[text_positions[k]]);
            readable = readable && texts[k].has_value();
        }
        if (!readable) continue;

        UsbVolume v;
        if (auto index = parse_decimal<std::int32_t>(fields[0]); index && *index >= 0) {
            v.disk_index = static_cast<std::uint32_t>(*index);
        }
        v.drive = std::move(*texts[0]);
        v.volume_name = std::move(*texts[1]);
        v.file_system = std::move(*texts[2]);
        v.size = parse_decimal<std::uint64_t>(fields[4]).value_or(0);
        v.free = parse_decimal<std::uint64_t>(fields[5]).value_or(0);
        v.model = std::move(*texts[3]);
        volumes.push_back(std::move(v));
    }
    return volumes;
}

Result<std::vector<UsbVolume>> query_usb_volumes(platform::Processes& processes) {
    auto run = platform::run_program(processes, usb_volume_query_command());
    if (!run) return fail(Error::other("powershell failed: " + run.error().message()));
    if (run->exit_code == usb_volume_restricted_language_exit_code) {
        return fail(Error::other(std::string(usb_volume_restricted_language_text)));
    }
    if (run->exit_code != 0) {
        const std::string& err = run->stderr_text;
        if (err.empty()) {
            return fail(Error::other("powershell exit code Some(" +
                                     std::to_string(static_cast<std::int32_t>(run->exit_code)) + ")"));
        }
        std::string first = err.substr(0, err.find('\n'));
        if (!first.empty() && first.back() == '\r') first.pop_back();
        return fail(Error::other(first));
    }
    return parse_usb_volume_lines(run->stdout_text);
}

}  // namespace mwb
