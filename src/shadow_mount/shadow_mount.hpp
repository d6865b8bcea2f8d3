#pragma once
// Read-only virtual disks over a USB disk through the virtual-disk control
// program: listing the units the driver has, mounting a physical disk (taken
// offline first; one unit per partition, at the partition's offset, since a
// unit over the whole disk starts with its partition table and Windows sees
// no file system on it) and removing a unit again. Each operation runs the
// control program and parses its text output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shadow_mount/shadow_machine.hpp"

namespace mwb::shadow_mount {

enum class MountMode : std::uint8_t {
    ReadOnly = 0,
    Shadow = 1
};

// "ReadOnly" or "Shadow".
std::string_view mount_mode_text(MountMode mode);

struct ShadowMount {
    std::string source;                      // the image path, "\\.\PhysicalDriveN"; may be empty when listed
    std::optional<std::string> mount_point;  // "E:"
    std::optional<platform::Path> diff_file;
    std::int64_t mounted_at_unix_ms = 0;  // 0 for a mount found by listing
    std::uint32_t device_number = 0;      // the unit
    MountMode mode = MountMode::ReadOnly;

    bool operator==(const ShadowMount&) const = default;
};

struct CapturedOutput {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;
    bool success = false;  // exit code 0
};

// What a mount found out besides its result.
struct MountReport {
    // The source disk was offline before the mount: it is left offline by a
    // failed mount, and should stay offline after the unmount.
    bool source_was_offline = false;
    // The attach reported success but its unit is unknown: a virtual disk of
    // the source may exist.
    bool virtual_disk_may_exist = false;
};

// One partition of a disk that may hold a file system.
struct Partition {
    std::uint32_t number = 0;
    std::uint64_t offset = 0;  // bytes from the start of the disk
    std::uint64_t length = 0;  // bytes

    bool operator==(const Partition&) const = default;
};

// The partitions a drive layout (DRIVE_LAYOUT_INFORMATION_EX) lists, in its
// order, without unused entries, empty ones, extended-partition containers
// and the GPT reserved partition (none holds a file system).
Result<std::vector<Partition>> parse_drive_layout(std::string_view bytes);
// The disk's partitions, by IOCTL_DISK_GET_DRIVE_LAYOUT_EX.
Result<std::vector<Partition>> read_partitions(ShadowMachine& m, std::uint32_t disk_number);

// The control program's arguments for a read-only attach of `partition`.
std::vector<std::string> attach_arguments(std::string_view source, const Partition& partition);

Result<std::vector<ShadowMount>> list_mounts(ShadowMachine& m, const platform::Path& exe);
// Reads whether the source disk is offline and its partitions, takes it
// offline when it is not, and attaches each partition read-only, one unit
// (and drive letter) each, in the layout's order. Every failure before a
// virtual disk exists puts the disk back as it was found (online only when
// it was online); a failed attach after others removes those first.
Result<std::vector<ShadowMount>> mount_shadow(ShadowMachine& m, std::uint32_t disk_number, MountMode mode,
                                              const platform::Path& exe, const platform::Path& diff_folder,
                                              MountReport* report = nullptr);
Result<void> unmount_shadow(ShadowMachine& m, std::uint32_t unit, const platform::Path& exe);

Result<CapturedOutput> run_capture(ShadowMachine& m, const platform::Path& exe, std::vector<std::string> args);
std::string join_output(const CapturedOutput& out);
// At most 240 characters, then "...".
std::string truncate_output(std::string_view text);
// "imdisk {what} failed (exit code {}): {}" with the program's output on one
// line (line breaks as single spaces, trimmed, at most 240 characters), or
// without the colon and output when it printed nothing.
std::string control_failure_text(std::string_view what, const CapturedOutput& out);
std::optional<std::uint32_t> parse_device_number(std::string_view text);
std::optional<std::string> parse_mount_value(std::string_view text);
std::optional<std::string> parse_attach_output(std::string_view text);
// The parsed unit, else the first listed unit of `source` that is not one of
// `taken` (the units made already for the other partitions of that source).
std::optional<std::uint32_t> find_device_number(std::optional<std::uint32_t> parsed,
                                                const std::vector<ShadowMount>& listed, std::string_view source,
                                                const std::vector<std::uint32_t>& taken = {});

}  // namespace mwb::shadow_mount
