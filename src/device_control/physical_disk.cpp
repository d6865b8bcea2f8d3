/*
 * Runs storage control requests on a physical disk and its volumes through platform::DeviceIo: it
 * builds little-endian request buffers, reads the serial number from the storage device
 * descriptor, sets and confirms the read-only attribute, dismounts the disk's mounted volumes, and
 * decodes performance counters. In set_disk_read_only the attribute is set on a read-write handle
 * and read back on that same handle, the handle is closed, and only then is each drive letter
 * whose volume lies on that disk alone locked and dismounted. Times come from the injected clock
 * in Unix milliseconds and go into BlockTiming.
 */
#include "device_control/physical_disk.hpp"

#include <algorithm>

#include "common/le_bytes.hpp"
#include "common/unicode.hpp"
#include "common/utf16.hpp"
#include "base/utf8.hpp"

namespace mwb {
namespace {

std::int64_t now_ms(const platform::Clock& clock) { return static_cast<std::int64_t>(unix_millis(clock.now())); }

}  // namespace

// Disk 2 gives \\.\PhysicalDrive2.
std::string physical_drive_path(std::uint32_t disk_number) {
    return "\\\\.\\PhysicalDrive" + std::to_string(disk_number);
}

Result<std::unique_ptr<platform::Device>> open_physical_drive(platform::DeviceIo& io, std::uint32_t disk_number) {
    return io.open(physical_drive_path(disk_number), platform::DeviceAccess::ReadWrite);
}

std::string storage_property_query_request() {
    namespace q = platform::storage_property_query;
    // Every byte not written below stays zero.
    std::string r(q::size, '\0');
    le::write<std::uint32_t>(r, q::property_id, 0);  // StorageDeviceProperty
    le::write<std::uint32_t>(r, q::query_type, 0);   // PropertyStandardQuery
    return r;
}

std::string set_disk_attributes_request(bool read_only) {
    namespace a = platform::set_disk_attributes;
    std::string r(a::size, '\0');
    // The version field holds the structure's size.
    le::write<std::uint32_t>(r, a::version, a::size);
    // Persist stays 0, so the attribute is not asked to be kept.
    r[a::persist] = 0;
    le::write<std::uint64_t>(r, a::attributes, read_only ? a::disk_attribute_read_only : 0);
    // The mask names only the read-only bit, so no other attribute is touched, whether setting or
    // clearing.
    le::write<std::uint64_t>(r, a::attributes_mask, a::disk_attribute_read_only);
    return r;
}

std::string serial_from_descriptor(std::string_view descriptor, std::uint32_t size) {
    // Only bytes that both lie within the reported size and actually arrived are used.
    std::string_view whole = descriptor.substr(0, std::min<std::size_t>(size, descriptor.size()));
    auto offset = le::read<std::uint32_t>(whole, platform::storage_device_descriptor::serial_number_offset);
    // An offset of 0, or one outside those bytes, gives an empty serial rather than an error.
    if (!offset || *offset == 0 || *offset >= size || *offset >= whole.size()) return {};
    std::string_view bytes = whole.substr(*offset);
    // The serial ends at its first NUL, or at the end of the descriptor when it has none.
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string text = utf8::decode_lossy(bytes);
    return std::string(unicode::trim_white_space(text));
}

Result<std::string> query_disk_serial(platform::DeviceIo& io, std::uint32_t disk_number) {
    namespace sdd = platform::storage_device_descriptor;
    auto disk = open_physical_drive(io, disk_number);
    if (!disk) return fail(disk.error());
    const std::string query = storage_property_query_request();
    // A first request for the fixed part alone learns the descriptor's full size.
    auto header = (*disk)->control(platform::ioctl_storage_query_property, query, sdd::fixed_size);
    if (!header) return fail(header.error());
    std::uint32_t size = le::read<std::uint32_t>(*header, sdd::size).value_or(0);
    // A size field too short, or unreadable, gives an empty serial, which form_device_key turns
    // into a composite key.
    if (size < sdd::fixed_size) return std::string();
    // The device names the size; the answer is read within a fixed limit.
    size = std::min(size, max_descriptor_size);
    auto descriptor = (*disk)->control(platform::ioctl_storage_query_property, query, size);
    if (!descriptor) return fail(descriptor.error());
    return serial_from_descriptor(*descriptor, size);
}

namespace {

std::string disk_text(std::uint32_t disk_number) { return "disk " + std::to_string(disk_number); }

constexpr std::int64_t write_protect_error = 19;  // ERROR_WRITE_PROTECT

// Reads the attribute back through the handle that set it.
Result<void> confirm_read_only(platform::Device& disk, std::uint32_t disk_number, bool read_only) {
    namespace gda = platform::get_disk_attributes;
    auto attributes = disk.control(platform::ioctl_disk_get_disk_attributes, {}, gda::size);
    if (!attributes) {
        return fail(Error::other(disk_text(disk_number) +
                                 ": the attribute could not be read back: " + attributes.error().message()));
    }
    // An attribute field the answer is too short to hold counts as not read-only.
    const bool is_read_only = (le::read<std::uint64_t>(*attributes, gda::attributes).value_or(0) &
                               platform::set_disk_attributes::disk_attribute_read_only) != 0;
    if (is_read_only != read_only) {
        return fail(Error::other(disk_text(disk_number) + " does not read back " +
                                 (read_only ? "read-only" : "read-write") + " after the request"));
    }
    // Clearing read-only is confirmed by the attribute alone.
    if (!read_only) return {};
    // The disk class driver answers for the whole stack below it.
    auto writable = disk.control(platform::ioctl_disk_is_writable, {}, 0);
    // A successful writable check means the stack still accepts writes, so the block is not in
    // force.
    if (writable) return fail(Error::other(disk_text(disk_number) + " still reports writable after the request"));
    // Only the OS write-protect code confirms the block; any other failure is reported as an
    // attribute that could not be read back.
    if (!writable.error().is_os() || writable.error().os_code() != write_protect_error) {
        return fail(Error::other(disk_text(disk_number) +
                                 ": the attribute could not be read back: " + writable.error().message()));
    }
    return {};
}

// 'E' gives \\.\E:.
std::string volume_path(char letter) { return std::string("\\\\.\\") + letter + ":"; }

// The disk a volume handle's extents name, when they name one disk alone.
std::optional<std::uint32_t> extents_disk(platform::Device& volume) {
    namespace vde = platform::volume_disk_extents;
    auto extents = volume.control(platform::ioctl_volume_get_volume_disk_extents, {}, vde::size);
    if (!extents) return std::nullopt;  // several extents, or no disk behind it: not a volume of one USB disk
    // Any extent count other than 1, or an unreadable one, gives nullopt.
    if (le::read<std::uint32_t>(*extents, vde::number_of_extents).value_or(0) != 1) return std::nullopt;
    // The disk number of the first extent, or nullopt when the answer is too short to hold it.
    return le::read<std::uint32_t>(*extents, vde::extents + vde::extent_disk_number);
}

// The disk's volumes that are mounted, each locked and dismounted.
std::vector<VolumeDismount> dismount_volumes(platform::DeviceIo& io, std::uint32_t disk_number) {
    std::vector<VolumeDismount> found;
    // All 26 drive letters are tried.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string drive = std::string(1, letter) + ":";
        const std::string path = volume_path(letter);
        // A handle without access mounts nothing.
        auto query = io.open(path, platform::DeviceAccess::QueryOnly);
        // A letter that cannot be opened or lies on another disk is skipped; nullopt never equals
        // a disk number.
        if (!query || extents_disk(**query) != disk_number) continue;
        // Unmounted volumes are skipped, so they never appear in the result.
        if (!(*query)->control(platform::fsctl_is_volume_mounted, {}, 0)) continue;
        // The query handle is closed before the read-write open.
        query->reset();
        // error stays empty only when open, lock and dismount all succeed; otherwise it holds the
        // first failing step's message, and later steps are not tried.
        VolumeDismount v{drive, std::nullopt};
        auto volume = io.open(path, platform::DeviceAccess::ReadWrite);
        if (!volume) {
            v.error = volume.error().message();
        } else if (auto lock = (*volume)->control(platform::fsctl_lock_volume, {}, 0); !lock) {
            v.error = lock.error().message();
        } else if (auto dismount = (*volume)->control(platform::fsctl_dismount_volume, {}, 0); !dismount) {
            v.error = dismount.error().message();
        }
        // Closing the handle lets the lock go.
        found.push_back(std::move(v));
    }
    return found;
}

}  // namespace

// nullopt when the volume cannot be opened or does not lie on exactly one disk.
std::optional<std::uint32_t> volume_disk_number(platform::DeviceIo& io, char letter) {
    auto query = io.open(volume_path(letter), platform::DeviceAccess::QueryOnly);
    if (!query) return std::nullopt;
    return extents_disk(**query);
}

Result<bool> query_disk_read_only(platform::DeviceIo& io, std::uint32_t disk_number) {
    namespace gda = platform::get_disk_attributes;
    auto disk = io.open(physical_drive_path(disk_number), platform::DeviceAccess::QueryOnly);
    if (!disk) return fail(disk.error());
    auto attributes = (*disk)->control(platform::ioctl_disk_get_disk_attributes, {}, gda::size);
    if (!attributes) return fail(attributes.error());
    // A missing attribute field reads as not read-only.
    return (le::read<std::uint64_t>(*attributes, gda::attributes).value_or(0) &
            platform::set_disk_attributes::disk_attribute_read_only) != 0;
}

std::string volume_dismount_text(const VolumeDismount& v, bool read_only) {
    const std::string volume = "volume " + v.drive;
    // A block reports volumes that were already mounted; a failed dismount leaves the volume held
    // open.
    if (read_only) {
        return volume + " was mounted before the block; " +
               (v.error ? "held open, not dismounted: " + *v.error : std::string("dismounted"));
    }
    // After clearing, a volume still held open keeps its read-only mount until the disk is
    // re-plugged.
    return v.error ? volume + " held open, re-plug to write: " + *v.error : volume + " dismounted to mount writable";
}

bool any_volume_held(const BlockTiming& t) {
    // True when at least one dismount failed.
    return std::any_of(t.mounted_volumes.begin(), t.mounted_volumes.end(),
                       [](const VolumeDismount& v) { return v.error.has_value(); });
}

Result<BlockTiming> set_disk_read_only(platform::DeviceIo& io, const platform::Clock& clock, std::uint32_t disk_number,
                                       bool read_only, std::int64_t arrived_at_unix_ms) {
    // attempted is taken before the disk is even opened.
    std::int64_t attempted = now_ms(clock);
    auto disk = open_physical_drive(io, disk_number);
    if (!disk) return fail(disk.error());
    auto answer = (*disk)->control(platform::ioctl_disk_set_disk_attributes, set_disk_attributes_request(read_only), 0);
    // completed is taken right after the set request returns, before its result is checked and
    // before the read-back.
    std::int64_t completed = now_ms(clock);
    if (!answer) return fail(answer.error());
    auto confirmed = confirm_read_only(**disk, disk_number, read_only);
    // The disk handle is closed after the read-back and before any volume is opened.
    disk->reset();
    if (!confirmed) return fail(confirmed.error());
    // Volumes are dismounted only once the attribute is confirmed; their failures are listed in
    // the timing, never returned as an error.
    return BlockTiming{arrived_at_unix_ms, attempted, completed, dismount_volumes(io, disk_number)};
}

// Each field is read at its offset, and one beyond the buffer reads as 0, so a short answer gives
// zeros rather than a failure.
DiskPerformance parse_disk_performance(std::string_view b) {
    namespace dp = platform::disk_performance;
    DiskPerformance p;
    p.bytes_read = le::read<std::int64_t>(b, dp::bytes_read).value_or(0);
    p.bytes_written = le::read<std::int64_t>(b, dp::bytes_written).value_or(0);
    p.read_time = le::read<std::int64_t>(b, dp::read_time).value_or(0);
    p.write_time = le::read<std::int64_t>(b, dp::write_time).value_or(0);
    p.idle_time = le::read<std::int64_t>(b, dp::idle_time).value_or(0);
    p.read_count = le::read<std::uint32_t>(b, dp::read_count).value_or(0);
    p.write_count = le::read<std::uint32_t>(b, dp::write_count).value_or(0);
    p.queue_depth = le::read<std::uint32_t>(b, dp::queue_depth).value_or(0);
    p.split_count = le::read<std::uint32_t>(b, dp::split_count).value_or(0);
    p.query_time = le::read<std::int64_t>(b, dp::query_time).value_or(0);
    p.storage_device_number = le::read<std::uint32_t>(b, dp::storage_device_number).value_or(0);
    std::u16string name;
    // The name has at most 8 UTF-16 units and ends at the first zero unit.
    for (std::size_t i = 0; i < 8; ++i) {
        auto unit = le::read<std::uint16_t>(b, dp::storage_manager_name + 2 * i).value_or(0);
        if (unit == 0) break;
        name += static_cast<char16_t>(unit);
    }
    // Unpaired surrogates in the name become U+FFFD.
    p.storage_manager_name = utf16::to_utf8_lossy(name);
    return p;
}

Result<DiskPerformance> query_disk_performance(platform::DeviceIo& io, std::uint32_t disk_number) {
    auto disk = io.open(physical_drive_path(disk_number), platform::DeviceAccess::QueryOnly);
    if (!disk) return fail(disk.error());
    auto answer = (*disk)->control(platform::ioctl_disk_performance, {}, platform::disk_performance::size);
    if (!answer) return fail(answer.error());
    return parse_disk_performance(*answer);
}

}  // namespace mwb
