#pragma once
// Operations on a physical disk addressed by its Windows disk number: opening
// it, reading its serial number, setting or clearing its read-only attribute
// (the per-disk block) and reading its I/O counters. Each call opens its own
// handles and closes them before returning; nothing is kept between calls.
//
// A switch is confirmed: the attribute is read back after the request (and a
// disk switched read-only must refuse the writability query with
// ERROR_WRITE_PROTECT). The attribute does not reach a file system mounted
// already: every volume of the disk (a drive letter whose extents name it)
// that is mounted is then locked and dismounted, so that its next mount
// follows the attribute.
//
// Errors are the OS errors of the failing call, unchanged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/clock.hpp"
#include "platform/device_io.hpp"

namespace mwb {

// A volume of the disk that was mounted when the disk was switched.
struct VolumeDismount {
    std::string drive;  // "F:"
    // Locked and dismounted; otherwise why not (another program holds it
    // open: the lock is refused).
    std::optional<std::string> error;

    bool operator==(const VolumeDismount&) const = default;
};

// The three times of a block or unblock, in Unix milliseconds (0 before 1970),
// and the volumes the switch found mounted.
struct BlockTiming {
    std::int64_t arrived_at_unix_ms = 0;    // the caller's arrival time, unchanged
    std::int64_t attempted_at_unix_ms = 0;  // taken before the disk is opened
    std::int64_t completed_at_unix_ms = 0;  // taken right after the attribute request returned
    std::vector<VolumeDismount> mounted_volumes;

    bool operator==(const BlockTiming&) const = default;
};

// What a switch did to one mounted volume, for the row and the audit log:
// "volume F: was mounted before the block; dismounted", "volume F: was
// mounted before the block; held open, not dismounted: {error}"; after an
// unblock "volume F: dismounted to mount writable" or "volume F: held open,
// re-plug to write: {error}".
std::string volume_dismount_text(const VolumeDismount& v, bool read_only);
// Whether a volume stayed mounted as it was.
bool any_volume_held(const BlockTiming& t);

// Windows' DISK_PERFORMANCE record, whole.
struct DiskPerformance {
    std::int64_t bytes_read = 0;
    std::int64_t bytes_written = 0;
    std::int64_t read_time = 0;
    std::int64_t write_time = 0;
    std::int64_t idle_time = 0;
    std::uint32_t read_count = 0;
    std::uint32_t write_count = 0;
    std::uint32_t queue_depth = 0;
    std::uint32_t split_count = 0;
    std::int64_t query_time = 0;
    std::uint32_t storage_device_number = 0;
    std::string storage_manager_name;  // its eight UTF-16 units up to the first NUL, as UTF-8

    bool operator==(const DiskPerformance&) const = default;
};

// "\\.\PhysicalDrive" followed by the disk number in decimal.
std::string physical_drive_path(std::uint32_t disk_number);

// Opens the disk for reading and writing, sharing both.
Result<std::unique_ptr<platform::Device>> open_physical_drive(platform::DeviceIo& io, std::uint32_t disk_number);

// The most of a storage device descriptor that is read, whatever size the
// device gives for it.
inline constexpr std::uint32_t max_descriptor_size = 64 * 1024;

// The disk's serial number from its storage device descriptor: trimmed of
// Unicode white space, letters in their own case; empty when the descriptor is
// short or carries none, or when the serial lies beyond `max_descriptor_size`.
Result<std::string> query_disk_serial(platform::DeviceIo& io, std::uint32_t disk_number);

// Sets (`read_only` true) or clears the disk's read-only attribute, never
// persistently, confirms it and dismounts the disk's mounted volumes. Disk 0
// is a disk like any other here. A request the disk accepted but whose
// attribute does not read back is an error: "disk {} does not read back
// read-only after the request" (or read-write), "disk {} still reports
// writable after the request", or "disk {}: the attribute could not be read
// back: {error}".
Result<BlockTiming> set_disk_read_only(platform::DeviceIo& io, const platform::Clock& clock, std::uint32_t disk_number,
                                       bool read_only, std::int64_t arrived_at_unix_ms);

// The disk a volume (a drive letter) lies on, when it lies on one disk alone;
// asked through a handle for queries, which mounts nothing.
std::optional<std::uint32_t> volume_disk_number(platform::DeviceIo& io, char letter);
// Whether the disk's read-only attribute is set, through a handle for queries.
Result<bool> query_disk_read_only(platform::DeviceIo& io, std::uint32_t disk_number);

// The disk's counters, through a handle opened for queries only.
Result<DiskPerformance> query_disk_performance(platform::DeviceIo& io, std::uint32_t disk_number);

// --- the bytes of the requests and answers ---------------------------------

// STORAGE_PROPERTY_QUERY for the standard device property (12 bytes).
std::string storage_property_query_request();
// SET_DISK_ATTRIBUTES (40 bytes): version 40, not persistent, read-only bit in
// the mask, set or clear.
std::string set_disk_attributes_request(bool read_only);
// The serial number in a STORAGE_DEVICE_DESCRIPTOR of `size` bytes.
std::string serial_from_descriptor(std::string_view descriptor, std::uint32_t size);
// A DISK_PERFORMANCE answer (at least 88 bytes).
DiskPerformance parse_disk_performance(std::string_view bytes);

}  // namespace mwb
