/*
 * Mounts, lists and removes read-only virtual disks by running the control program and reading its
 * text output. `mount_shadow` checks the disk's attributes, reads its partitions through
 * `read_partitions` and `parse_drive_layout`, and takes a read-only disk offline. It then attaches
 * each partition with `attach_arguments`, finding each new unit from the attach output or, failing
 * that, from `list_mounts`. Failures unwind in reverse order through `undo` and `give_back`, so
 * the disk is only brought back when no unit of it is left. `unmount_shadow` treats an already
 * missing unit as removed.
 */
#include "shadow_mount/shadow_mount.hpp"

#include <algorithm>
#include <array>

#include "common/ascii.hpp"
#include "common/le_bytes.hpp"
#include "common/time.hpp"
#include "common/unicode.hpp"
#include "base/utf8.hpp"
#include "shadow_mount/disk_online.hpp"
#include "shadow_mount/output_lines.hpp"
#include "platform/device_tree.hpp"
#include "shadow_mount/shadow_install.hpp"

namespace mwb::shadow_mount {
namespace {

// Counted in UTF-8 code points by `truncate_output`, not in bytes, so a cut never splits a
// character.
constexpr std::size_t output_max_chars = 240;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Reads a run of digits as an unsigned 32-bit number.
std::optional<std::uint32_t> read_u32(std::string_view digits) {
    // An empty run is no number, so a marker with no digits after it does not parse as 0.
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so `v` stays at most 0xFFFFFFFF before the next multiply and
        // the 64-bit sum cannot wrap: "4294967295" parses, while "4294967296" gives none.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::string_view after_colon(std::string_view line) {
    std::size_t colon = line.find(':');
    // A line without a colon yields an empty value, which the callers skip.
    return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
}

bool exe_missing(ShadowMachine& m, const platform::Path& exe) {
    auto kind = m.entries.entry_kind(exe);
    // Only an entry query that succeeds and reports the file missing counts as missing; a failed
    // query lets the run go ahead and report its own error.
    return kind && *kind == platform::EntryKind::Missing;
}

// A unit's description by "-l -u N"; none when the program cannot start.
std::optional<ShadowMount> describe_unit(ShadowMachine& m, const platform::Path& exe, std::uint32_t unit) {
    auto out = run_capture(m, exe, {"-l", "-u", std::to_string(unit)});
    // Only a failure to run the program gives none; a nonzero exit still has its output parsed.
    if (!out) return std::nullopt;
    ShadowMount mount;
    mount.device_number = unit;
    // Checks run in this order on each line, and a later matching line overwrites an earlier
    // value; the mode stays ReadOnly unless a read-only or diff line is seen.
    for (std::string_view raw : output_lines(out->stdout_text)) {
        std::string_view line = unicode::trim_white_space(raw);
        if (line.empty()) continue;
        const std::string lower = ascii_lower(line);
        if (lower.starts_with("image file") || lower.starts_with("filename")) {
            std::string_view v = unicode::trim_white_space(after_colon(line));
            if (!v.empty()) mount.source = std::string(v);
        } else if (lower.starts_with("mountpoint") || lower.starts_with("drive letter")) {
            if (auto letter = parse_mount_value(after_colon(line))) mount.mount_point = letter;
        } else if (contains(lower, "read-only") || contains(lower, "readonly") ||
                   (contains(lower, "flags") && contains(lower, " ro"))) {
            mount.mode = MountMode::ReadOnly;
        } else if (contains(lower, "saved-state-file") || contains(lower, "shared-image") ||
                   contains(lower, "diff file")) {
            mount.mode = MountMode::Shadow;
            std::string_view v = unicode::trim_white_space(after_colon(line));
            if (!v.empty()) mount.diff_file = platform::path_from_utf8(v);
        }
    }
    return mount;
}

constexpr std::array<std::string_view, 9> unknown_option_words = {
    "unknown",        "unrecognized", "unrecognised", "invalid argument", "invalid option",
    "invalid switch", "syntax",       "usage:",       "bad option"};

bool looks_like_unknown_option(const CapturedOutput& out) {
    // Plain substring matching on the lowered stdout and stderr, so any line containing e.g.
    // "usage:" counts.
    const std::string lower = ascii_lower(join_output(out));
    return std::any_of(unknown_option_words.begin(), unknown_option_words.end(),
                       [&](std::string_view w) { return contains(lower, w); });
}

// MBR partition types that hold no file system: an unused entry and the
// containers of logical partitions.
bool mbr_container_or_unused(std::uint8_t type) { return type == 0x00 || type == 0x05 || type == 0x0F || type == 0x85; }

// The Microsoft reserved partition's type, E3C9E316-0B5C-4DB8-817D-F92DF00215AE, as a GUID lies in memory.
constexpr std::string_view gpt_reserved_type = "\x16\xE3\xC9\xE3\x5C\x0B\xB8\x4D\x81\x7D\xF9\x2D\xF0\x02\x15\xAE";

// Room for this many entries at first; a layout that needs more is asked
// again with room for twice as many, up to the last.
constexpr std::size_t layout_entries_first = 16;
constexpr std::size_t layout_entries_last = 1024;

}  // namespace

// Splits on '\n' and drops one trailing '\r' per line: "a\r\n\nb\n" gives "a", "", "b". A final
// newline adds no empty line, and empty text gives no lines.
std::vector<std::string_view> output_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Any mode other than Shadow reads as "ReadOnly".
std::string_view mount_mode_text(MountMode mode) { return mode == MountMode::Shadow ? "Shadow" : "ReadOnly"; }

Result<CapturedOutput> run_capture(ShadowMachine& m, const platform::Path& exe, std::vector<std::string> args) {
    // Failing to start, a failed check of the staged program or a run past the time limit is an
    // error here; a program that ran and exited nonzero is not, and is only marked by `success`
    // being false.
    auto out = shadow_install::run_control_program(m, exe, std::move(args));
    if (!out) return fail(out.error());
    CapturedOutput captured;
    captured.stdout_text = std::move(out->stdout_text);
    captured.stderr_text = std::move(out->stderr_text);
    captured.exit_code = static_cast<std::int32_t>(out->exit_code);
    // `exit_code` keeps the value cast to 32 bits, but success is judged on the uncast code, so
    // only an exact 0 counts.
    captured.success = out->exit_code == 0;
    return captured;
}

std::string join_output(const CapturedOutput& out) {
    // A stream that is blank after trimming is left out, so no stray separator appears; the
    // untrimmed text of the other is returned.
    if (unicode::trim_white_space(out.stderr_text).empty()) return out.stdout_text;
    if (unicode::trim_white_space(out.stdout_text).empty()) return out.stderr_text;
    return out.stdout_text + "\n" + out.stderr_text;
}

std::string truncate_output(std::string_view text) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < output_max_chars; ++i) {
        // When the text ends within the first 240 code points it comes back whole, with no "...".
        if (!utf8::next(text, pos)) return std::string(text);
    }
    // Exactly 240 code points with nothing after them is also returned whole.
    if (pos >= text.size()) return std::string(text);
    return std::string(text.substr(0, pos)) + "...";
}

std::string control_failure_text(std::string_view what, const CapturedOutput& out) {
    std::string text = "imdisk " + std::string(what) + " failed (exit code " + std::to_string(out.exit_code) + ")";
    const std::string joined = join_output(out);
    std::string one_line;
    // Trims each line and joins the non-blank ones with single spaces: exit code 1 with stderr
    // "Access denied.\r\n" gives "imdisk attach failed (exit code 1): Access denied.".
    for (std::string_view raw : output_lines(joined)) {
        std::string_view line = unicode::trim_white_space(raw);
        if (line.empty()) continue;
        if (!one_line.empty()) one_line += ' ';
        one_line += line;
    }
    if (!one_line.empty()) text += ": " + truncate_output(one_line);
    return text;
}

std::optional<std::uint32_t> parse_device_number(std::string_view text) {
    const std::string lower = ascii_lower(text);
    std::string_view s = lower;
    // First pass: digits right after "imdisk", case ignored, at most 12 of them; "\Device\ImDisk3"
    // gives 3. An occurrence not followed by a digit, or by a number above 32 bits, moves on to
    // the next occurrence.
    for (std::size_t at = s.find("imdisk"); at != std::string_view::npos; at = s.find("imdisk", at + 1)) {
        std::size_t begin = at + 6;
        std::size_t end = begin;
        while (end < s.size() && end - begin < 12 && is_digit(s[end])) ++end;
        if (auto n = read_u32(s.substr(begin, end - begin))) return n;
    }
    // Second pass: the first digit run within 32 characters after "device", on the same line;
    // "Created device 5: E:" gives 5. If that run does not fit in 32 bits, this occurrence is
    // given up.
    for (std::size_t at = s.find("device"); at != std::string_view::npos; at = s.find("device", at + 1)) {
        std::size_t begin = at + 6;
        std::size_t limit = std::min(s.size(), begin + 32);
        for (std::size_t i = begin; i < limit; ++i) {
            if (s[i] == '\r' || s[i] == '\n') break;
            if (!is_digit(s[i])) continue;
            std::size_t end = i;
            while (end < limit && is_digit(s[end])) ++end;
            if (auto n = read_u32(s.substr(i, end - i))) return n;
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::string> parse_mount_value(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!is_letter(c)) continue;
        // A letter counts only at a word start, so "ImDisk3" or "x64" give nothing.
        if (i > 0 && (is_letter(text[i - 1]) || is_digit(text[i - 1]))) continue;
        // For a letter at the end of the text, the first test stops the `||` chain before `text[i
        // + 1]` is read.
        if (i + 1 == text.size() || is_ascii_space(text[i + 1]) || text[i + 1] == '-' || text[i + 1] == ':') {
            return std::string(1, ascii_fold_upper(c)) + ":";
        }
    }
    return std::nullopt;
}

std::optional<std::string> parse_attach_output(std::string_view text) {
    for (std::string_view raw : output_lines(text)) {
        std::string_view line = unicode::trim_white_space(raw);
        const std::string lower = ascii_lower(line);
        // Markers are tried in this order, and only the first found on a line is used. "Created
        // device 2: E: -> image" passes " 2: E: -> image" on, and the 'E' before ':' gives "E:". A
        // marker with no letter after it ends that line without trying the others.
        for (std::string_view marker : {"created device", "mounted at", "drive letter", "mountpoint"}) {
            std::size_t at = lower.find(marker);
            if (at == std::string::npos) continue;
            if (auto letter = parse_mount_value(line.substr(at + marker.size()))) return letter;
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> find_device_number(std::optional<std::uint32_t> parsed,
                                                const std::vector<ShadowMount>& listed, std::string_view source,
                                                const std::vector<std::uint32_t>& taken) {
    // A number parsed from the attach output wins over any listing.
    if (parsed) return parsed;
    for (const ShadowMount& mount : listed) {
        // All partitions of one disk share the same source string, so skipping units given to
        // earlier partitions keeps each partition from claiming the same unit.
        if (std::find(taken.begin(), taken.end(), mount.device_number) != taken.end()) continue;
        if (equals_ignore_ascii_case(mount.source, source)) return mount.device_number;
    }
    return std::nullopt;
}

Result<std::vector<Partition>> parse_drive_layout(std::string_view bytes) {
    namespace dl = platform::drive_layout;
    const auto style = le::read<std::uint32_t>(bytes, dl::partition_style);
    const auto count = le::read<std::uint32_t>(bytes, dl::partition_count);
    // Style and count each need four bytes at their offsets; anything shorter is rejected before
    // any entry is read.
    if (!style || !count) return fail(Error::invalid_data("short answer to the drive layout query"));
    std::vector<Partition> partitions;
    // A layout that is neither MBR nor GPT yields no partitions, which `mount_shadow` reports as
    // nothing to mount.
    if (*style != dl::partition_style_mbr && *style != dl::partition_style_gpt) return partitions;  // a raw disk
    // The room left after the entries offset, clamped at zero so a short buffer cannot underflow,
    // must hold `count` whole entries. That makes every read below fall inside the buffer, so the
    // optionals are unwrapped without checks.
    if (*count > (bytes.size() - std::min(bytes.size(), dl::entries)) / dl::entry_size) {
        return fail(
            Error::invalid_data("the drive layout lists " + std::to_string(*count) + " partitions but holds fewer"));
    }
    for (std::size_t i = 0; i < *count; ++i) {
        const std::string_view entry = bytes.substr(dl::entries + i * dl::entry_size, dl::entry_size);
        Partition p;
        p.offset = *le::read<std::uint64_t>(entry, dl::entry_starting_offset);
        p.length = *le::read<std::uint64_t>(entry, dl::entry_partition_length);
        p.number = *le::read<std::uint32_t>(entry, dl::entry_partition_number);
        // Zero-length entries are dropped before their type is looked at.
        if (p.length == 0) continue;
        // Each entry carries its own style in its first four bytes, and that value picks whether
        // the GPT type or the MBR type byte is checked.
        if (*le::read<std::uint32_t>(entry, 0) == dl::partition_style_gpt) {
            if (entry.substr(dl::entry_gpt_partition_type, gpt_reserved_type.size()) == gpt_reserved_type) continue;
        } else if (mbr_container_or_unused(static_cast<std::uint8_t>(entry[dl::entry_mbr_partition_type]))) {
            continue;
        }
        partitions.push_back(p);
    }
    return partitions;
}

Result<std::vector<Partition>> read_partitions(ShadowMachine& m, std::uint32_t disk_number) {
    namespace dl = platform::drive_layout;
    auto device =
        m.device_io.open("\\\\.\\PhysicalDrive" + std::to_string(disk_number), platform::DeviceAccess::QueryOnly);
    if (!device) return fail(device.error());
    // Buffer room goes 16, 32, ..., 1024 entries: seven tries at most, and only a too-small-buffer
    // error leads to another try.
    for (std::size_t room = layout_entries_first;; room *= 2) {
        auto out =
            (*device)->control(platform::ioctl_disk_get_drive_layout_ex, {}, dl::entries + room * dl::entry_size);
        if (out) return parse_drive_layout(*out);
        // Any other error, or a too-small buffer with room for 1024 entries already, ends the loop
        // with that error.
        if (out.error().os_code() != platform::error_insufficient_buffer || room >= layout_entries_last) {
            return fail(out.error());
        }
    }
}

std::vector<std::string> attach_arguments(std::string_view source, const Partition& partition) {
    // Offset and length are passed as decimal byte counts, so each unit covers exactly one
    // partition.
    return {"-a",
            "-t",
            "file",
            "-o",
            "ro,rem",
            "-f",
            std::string(source),
            "-b",
            std::to_string(partition.offset),
            "-s",
            std::to_string(partition.length),
            "-m",
            "#:"};
}

Result<std::vector<ShadowMount>> list_mounts(ShadowMachine& m, const platform::Path& exe) {
    // The existence check runs before anything is started, so a missing program is reported as not
    // found rather than as a start failure.
    if (exe_missing(m, exe)) return fail(Error::not_found("imdisk.exe not found at " + platform::path_to_utf8(exe)));
    auto out = run_capture(m, exe, {"-l"});
    if (!out) return fail(out.error());
    std::vector<ShadowMount> mounts;
    // A failed listing that printed nothing on stdout means no units rather than an error; a
    // failed one that did print is still parsed.
    if (!out->success && unicode::trim_white_space(out->stdout_text).empty()) return mounts;
    std::vector<std::uint32_t> units;
    for (std::string_view raw : output_lines(out->stdout_text)) {
        std::string_view line = unicode::trim_white_space(raw);
        if (line.empty()) continue;
        std::optional<std::uint32_t> unit = parse_device_number(line);
        // A line with no "imdisk" or "device" number may be a bare unit number, optionally with a
        // leading '+'; duplicates are kept once, in first-seen order.
        if (!unit) unit = read_u32(line.starts_with('+') ? line.substr(1) : line);
        if (unit && std::find(units.begin(), units.end(), *unit) == units.end()) units.push_back(*unit);
    }
    for (std::uint32_t unit : units) {
        auto mount = describe_unit(m, exe, unit);
        // Units that cannot be described, or show neither a source nor a mount point, are left
        // out.
        if (mount && (!mount->source.empty() || mount->mount_point)) mounts.push_back(std::move(*mount));
    }
    return mounts;
}

Result<std::vector<ShadowMount>> mount_shadow(ShadowMachine& m, std::uint32_t disk_number, MountMode mode,
                                              const platform::Path& exe, const platform::Path& diff_folder,
                                              MountReport* report) {
    MountReport scratch;
    MountReport& found = report ? *report : scratch;
    // The report is reset even when the caller passes one in, so flags from an earlier mount never
    // carry over.
    found = MountReport{};
    // Disk 0 is refused outright.
    if (disk_number == 0) return fail(Error::invalid_input("refusing to mount PhysicalDrive0 (system disk)"));
    const std::string exe_text = platform::path_to_utf8(exe);
    if (exe_missing(m, exe)) {
        return fail(Error::not_found("imdisk.exe not found at " + exe_text +
                                     " - shadow_install::detect() should have surfaced this"));
    }
    // The disk is given back as it was found, so its state is known first.
    auto attributes = disk_attributes(m, disk_number);
    if (!attributes) {
        return fail(Error::other("cannot read whether disk " + std::to_string(disk_number) +
                                 " is offline: " + attributes.error().message()));
    }
    // Saved before any change so both `give_back` and the caller know the original state.
    const bool was_offline = (*attributes & platform::get_disk_attributes::disk_attribute_offline) != 0;
    found.source_was_offline = was_offline;
    // Going offline dismounts the disk's volumes, and a file system mounted
    // read-write flushes to the disk as it goes: only a read-only disk is
    // taken offline.
    if (!was_offline && (*attributes & platform::set_disk_attributes::disk_attribute_read_only) == 0) {
        return fail(Error::other("disk " + std::to_string(disk_number) +
                                 " is writable: it is switched read-only before it is taken offline"));
    }
    // Each partition gets a unit of its own at its offset: a unit over the
    // whole disk would start with the partition table.
    auto partitions = read_partitions(m, disk_number);
    if (!partitions) {
        return fail(Error::other("cannot read the partitions of disk " + std::to_string(disk_number) + ": " +
                                 partitions.error().message()));
    }
    if (partitions->empty()) {
        return fail(Error::other("disk " + std::to_string(disk_number) + " lists no partition to mount"));
    }
    if (!was_offline) {
        // Per its error text, this call with `true` is the step that takes the disk offline;
        // `give_back` uses `false` to bring it back online.
        if (auto r = set_disk_online(m, disk_number, true); !r) {
            return fail(Error::other("offline source disk " + std::to_string(disk_number) +
                                     " failed: " + r.error().message() + " (run as admin?)"));
        }
    }
    const std::string source = "\\\\.\\PhysicalDrive" + std::to_string(disk_number);
    // One timestamp serves the diff file's name and every mount returned, so all units of this
    // call share `mounted_at_unix_ms`.
    const auto mounted_at = static_cast<std::int64_t>(unix_millis(m.clock.now()));

    // Until a virtual disk exists, every failure puts the source disk back
    // as it was found: online only when it was online; when that fails too,
    // both are reported.
    auto give_back = [&](const Error& e) -> Error {
        if (was_offline)
            return Error::other(e.message() + " (disk " + std::to_string(disk_number) +
                                " stays offline, as it was before)");
        auto online = set_disk_online(m, disk_number, false);
        if (online) return e;
        return Error::other(e.message() + " (bringing disk " + std::to_string(disk_number) +
                            " back online also failed: " + online.error().message() + ")");
    };

    std::optional<platform::Path> diff_file;
    if (mode == MountMode::Shadow) {
        diff_file = diff_folder / platform::path_from_utf8("marrowby-shadow-disk" + std::to_string(disk_number) + "-" +
                                                           std::to_string(mounted_at) + ".dat");
        // The diff file is only created empty (or truncated) here; nothing is written to it. In
        // ReadOnly mode `diff_file` stays empty.
        if (auto r = m.files.create_directories(diff_folder); !r) return fail(give_back(r.error()));
        auto file = m.files.open(*diff_file, platform::OpenMode::WriteTruncate);
        if (!file) return fail(give_back(file.error()));
    }
    std::vector<ShadowMount> mounts;
    std::vector<std::uint32_t> units;
    // A failed attach after others removes their units first: the disk goes
    // back only when no virtual disk of it is left.
    auto undo = [&](const Error& e) -> Error {
        // Removes units newest first and stops at the first removal that fails, flagging that a
        // virtual disk may exist and leaving the source offline.
        for (auto it = units.rbegin(); it != units.rend(); ++it) {
            if (auto r = unmount_shadow(m, *it, exe); !r) {
                found.virtual_disk_may_exist = true;
                return Error::other(e.message() + " (removing unit " + std::to_string(*it) + " of disk " +
                                    std::to_string(disk_number) + " failed: " + r.error().message() +
                                    "; the disk stays offline)");
            }
        }
        return give_back(e);
    };
    for (const Partition& partition : *partitions) {
        const std::vector<std::string> attach = attach_arguments(source, partition);
        auto out = run_capture(m, exe, attach);
        // A run ended by the time limit is recognised by comparing with the error that limit gives
        // for this exact command. It is not unwound, since the attach may have completed.
        if (!out && out.error() == platform::time_limit_error(shadow_install::control_program_command(exe, attach))) {
            // Ended part way: the virtual disk may exist, so the source stays offline.
            found.virtual_disk_may_exist = true;
            return fail(Error::other(out.error().message() + " (disk " + std::to_string(disk_number) +
                                     " stays offline: a virtual disk of it may exist)"));
        }
        if (!out) return fail(undo(out.error()));
        if (mode == MountMode::Shadow && !out->success && looks_like_unknown_option(*out)) {
            out = run_capture(m, exe, attach);
            if (!out) return fail(undo(out.error()));
        }
        if (!out->success) return fail(undo(Error::other(control_failure_text("attach", *out))));

        // stdout is tried before stderr for both the unit and the letter.
        std::optional<std::uint32_t> parsed = parse_device_number(out->stdout_text);
        if (!parsed) parsed = parse_device_number(out->stderr_text);
        // The fixed 300 ms pause comes before the listing is read.
        m.wait(std::chrono::milliseconds(300));
        std::optional<std::string> letter = parse_attach_output(out->stdout_text);
        if (!letter) letter = parse_attach_output(out->stderr_text);
        // A failed listing counts as an empty one, leaving the unit to the parsed number alone.
        std::vector<ShadowMount> listed = list_mounts(m, exe).value_or(std::vector<ShadowMount>{});
        auto unit = find_device_number(parsed, listed, source, units);
        // From here on the attach succeeded, so nothing is unwound and the disk stays offline.
        if (!unit) {
            // The virtual disk may exist: the source stays offline.
            found.virtual_disk_may_exist = true;
            return fail(Error::other("imdisk attach reported success but device number could not be parsed - check `" +
                                     exe_text + " -l` manually. attach stdout: " + truncate_output(out->stdout_text)));
        }
        if (!letter) {
            // The listing's mount point fills in a letter the attach output did not show; the
            // mount may still end up without one.
            for (const ShadowMount& listed_mount : listed) {
                if (listed_mount.device_number == *unit) {
                    letter = listed_mount.mount_point;
                    break;
                }
            }
        }
        units.push_back(*unit);
        mounts.push_back(ShadowMount{source, letter, diff_file, mounted_at, *unit, mode});
    }
    return mounts;
}

Result<void> unmount_shadow(ShadowMachine& m, std::uint32_t unit, const platform::Path& exe) {
    if (exe_missing(m, exe)) return fail(Error::not_found("imdisk.exe not found at " + platform::path_to_utf8(exe)));
    auto out = run_capture(m, exe, {"-D", "-u", std::to_string(unit)});
    if (!out) return fail(out.error());
    if (out->success) return {};
    const std::string lower = ascii_lower(join_output(*out));
    // Output saying the unit is already gone counts as success, so removing a unit twice does not
    // fail.
    if (contains(lower, "not found") || contains(lower, "no such") || contains(lower, "does not exist")) return {};
    return fail(Error::other(control_failure_text("detach", *out)));
}

}  // namespace mwb::shadow_mount
