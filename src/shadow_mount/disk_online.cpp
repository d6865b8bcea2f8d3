/*
 * Takes a physical disk offline or brings it online by writing a three-line diskpart script into
 * an administrators-only temporary folder, running diskpart on it, then reading the disk's
 * attributes back through a device query to confirm the change. create_script_file picks an unused
 * script name. write_and_check writes the script and reads it back, so diskpart runs exactly the
 * intended text. diskpart_failure pulls a readable message out of a failed run's output. Once the
 * script exists it is closed and removed whether or not diskpart ran, before any result is
 * reported; parse_physical_drive_number takes a disk number out of a device path string.
 */
#include "shadow_mount/disk_online.hpp"

#include <string>

#include "common/ascii.hpp"
#include "common/le_bytes.hpp"
#include "common/time.hpp"
#include "common/unicode.hpp"
#include "platform/admin_folders.hpp"

namespace mwb::shadow_mount {
namespace {

// How many names the script tries before giving up on the temporary folder.
constexpr int script_name_attempts = 16;

// Keeps the path beside the open handle, so the caller can close the handle and then remove the
// file by that same path.
struct ScriptFile {
    platform::Path path;
    std::unique_ptr<platform::File> file;
};

// Creates the script file under a name nobody holds yet, in the data
// folder's folder for temporary files: a folder only the administrators may
// change, never the user's temporary folder, where a standard user could
// swap the script between its writing and diskpart's reading of it.
Result<ScriptFile> create_script_file(ShadowMachine& m, std::uint32_t disk_number) {
    auto base = m.folders.program_data_folder();
    if (!base) return fail(base.error());
    auto made =
        platform::make_admin_folders(m.entries, *base, {"Marrowby", "did-ezodizo", "tmp"}, unix_millis(m.clock.now()));
    if (!made) return fail(made.error());
    const platform::Path& temp = made->path;
    // The stem joins the disk number and the current milliseconds. For example, disk 3 at 5000 ms
    // gives marrowby-diskpart-3-5000.txt on attempt 0, then marrowby-diskpart-3-5000-1.txt, -2 and
    // so on.
    const std::string stem =
        "marrowby-diskpart-" + std::to_string(disk_number) + "-" + std::to_string(unix_millis(m.clock.now()));
    std::optional<Error> last;
    for (int attempt = 0; attempt < script_name_attempts; ++attempt) {
        platform::Path path =
            temp /
            platform::path_from_utf8(stem + (attempt == 0 ? std::string() : "-" + std::to_string(attempt)) + ".txt");
        // Relies on the exclusive create failing on a name that already exists, so a file placed
        // there first is never reused; the kind check below tells a clash from other failures.
        auto file = m.entries.create_exclusive(path);
        if (file) return ScriptFile{std::move(path), std::move(*file)};
        last = file.error();
        auto kind = m.entries.entry_kind(path);
        // If the entry is missing or its kind cannot be read, the failure was not a clash and
        // another name would not help, so the last create error is returned.
        if (!kind || *kind == platform::EntryKind::Missing) break;  // not a name clash
    }
    // Reached after 16 clashing names or an early break; last always holds an error here because
    // the loop body runs at least once.
    return fail(*last);
}

// Writes, flushes, rewinds and reads the whole file back through the same handle; any difference
// from content refuses the run.
Result<void> write_and_check(platform::File& file, std::string_view content, const platform::Path& path) {
    if (auto r = platform::write_all(file, content); !r) return r;
    if (auto r = file.flush(); !r) return r;
    // Without rewinding, the position stays at the end of the written bytes, read_to_end would
    // return nothing, and the comparison would always fail.
    if (auto r = file.seek(0); !r) return r;
    auto back = platform::read_to_end(file);
    if (!back) return fail(back.error());
    if (*back != content) {
        return fail(Error::other("diskpart script " + platform::path_to_utf8(path) + " changed before diskpart ran"));
    }
    return {};
}

// The message of a failed run: the first line of the output that names an
// error and is not the banner.
std::string diskpart_failure(const platform::ProcessOutput& out) {
    // Both streams are scanned as one text with stdout first, so a matching line on stdout wins
    // over one on stderr.
    const std::string text = out.stdout_text + "\n" + out.stderr_text;
    std::size_t start = 0;
    // Uses <= so a final line without a line feed is still examined; after it, start passes
    // text.size() and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        std::string_view trimmed = unicode::trim_white_space(line);
        // The banner test uses the untrimmed line, so only a banner starting at column 0 is
        // skipped.
        if (trimmed.empty() || line.starts_with("Microsoft DiskPart")) continue;
        // The tests are case-sensitive substrings; a line whose only match would be a capitalised
        // "Error" is not picked.
        if (trimmed.find("error") != std::string_view::npos || trimmed.find("fail") != std::string_view::npos ||
            trimmed.find("DiskPart has") != std::string_view::npos) {
            return std::string(trimmed);
        }
    }
    // Used when no line matches, including when both streams are empty.
    return "diskpart exited with error";
}

}  // namespace

Result<bool> disk_is_offline(ShadowMachine& m, std::uint32_t disk_number) {
    auto attributes = disk_attributes(m, disk_number);
    if (!attributes) return fail(attributes.error());
    // Only the offline bit is tested; other attribute bits do not change the answer.
    return (*attributes & platform::get_disk_attributes::disk_attribute_offline) != 0;
}

Result<std::uint64_t> disk_attributes(ShadowMachine& m, std::uint32_t disk_number) {
    namespace gda = platform::get_disk_attributes;
    // Opened for queries only, so reading the attributes needs no write access to the disk.
    auto device =
        m.device_io.open("\\\\.\\PhysicalDrive" + std::to_string(disk_number), platform::DeviceAccess::QueryOnly);
    if (!device) return fail(device.error());
    auto out = (*device)->control(platform::ioctl_disk_get_disk_attributes, {}, gda::size);
    if (!out) return fail(out.error());
    // Read little-endian at offset gda::attributes; a reply too short to hold eight bytes there
    // becomes an invalid-data error.
    auto attributes = le::read<std::uint64_t>(*out, gda::attributes);
    if (!attributes) return fail(Error::invalid_data("short answer to the disk attributes query"));
    return *attributes;
}

std::string diskpart_script(std::uint32_t disk_number, bool offline) {
    // For disk 2 with offline set, the text is "select disk 2\noffline disk noerr\nexit\n".
    return "select disk " + std::to_string(disk_number) + "\n" +
           (offline ? "offline disk noerr" : "online disk noerr") + "\nexit\n";
}

Result<void> set_disk_online(ShadowMachine& m, std::uint32_t disk_number, bool offline) {
    // Checked before any file or folder is made.
    if (disk_number == 0) return fail(Error::invalid_input("refusing to offline/online PhysicalDrive0 (system disk)"));
    auto script = create_script_file(m, disk_number);
    if (!script) return fail(script.error());
    const std::string content = diskpart_script(disk_number, offline);
    // Starts as a failure so the single cleanup path below always has a result, even when writing
    // the script fails.
    Result<platform::ProcessOutput> run = fail(Error::other("diskpart did not run"));
    if (auto written = write_and_check(*script->file, content, script->path); !written) {
        run = fail(written.error());
    } else {
        platform::ChildCommand command{platform::Program::in_system_folder("diskpart.exe"),
                                       {"/s", platform::path_to_utf8(script->path)},
                                       std::nullopt,
                                       diskpart_time_limit};
        run = platform::run_program(m.processes, command);
    }
    // The handle is closed before removal, so the file is not removed while this process still has
    // it open.
    script->file.reset();
    (void)m.entries.remove_entry(script->path);  // a script left behind holds nothing secret
    if (!run) return fail(run.error());
    // A nonzero exit is reported with the first error-like line of the output.
    if (run->exit_code != 0) return fail(Error::other(diskpart_failure(*run)));

    // A zero exit does not prove the step took effect, so the state is read again.
    auto now_offline = disk_is_offline(m, disk_number);
    if (!now_offline) {
        return fail(Error::other("diskpart reported success but the state of disk " + std::to_string(disk_number) +
                                 " cannot be read: " + now_offline.error().message()));
    }
    // For example, a request to go offline that still reads online fails with a message that the
    // disk is still online.
    if (*now_offline != offline) {
        return fail(Error::other("diskpart reported success but disk " + std::to_string(disk_number) + " is still " +
                                 (offline ? "online" : "offline")));
    }
    return {};
}

std::optional<std::uint32_t> parse_physical_drive_number(std::string_view text) {
    // Lower-casing lets PhysicalDrive, PHYSICALDRIVE and any other casing match; only the first
    // occurrence is used.
    const std::string folded = ascii_lower(text);
    constexpr std::string_view marker = "physicaldrive";
    std::size_t at = folded.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    // Digits are taken until the first non-digit; "\\.\PhysicalDrive12" gives 12.
    for (std::size_t i = at + marker.size(); i < folded.size() && folded[i] >= '0' && folded[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(folded[i] - '0');
        // Checked after each digit, so an overlong number gives no result rather than wrapping;
        // 4294967295 is the largest accepted value.
        if (value > 0xFFFFFFFFu) return std::nullopt;
        ++digits;
    }
    // A marker with no digit right after it, such as "physicaldrive" at the end of the text, gives
    // no number.
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace mwb::shadow_mount
