#pragma once
// Device I/O port: a device opened by its path (\\.\PhysicalDriveN or a
// device-interface path) and the control requests sent to it. Requests and
// answers are the bytes of Windows' structures; they are built and read above
// the seam, by the layouts below.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mwb::platform {

// Control codes.
inline constexpr std::uint32_t ioctl_storage_get_device_number = 0x002D1080;
inline constexpr std::uint32_t ioctl_storage_query_property = 0x002D1400;
inline constexpr std::uint32_t ioctl_disk_set_disk_attributes = 0x0007C0F4;
inline constexpr std::uint32_t ioctl_disk_performance = 0x00070020;
inline constexpr std::uint32_t ioctl_disk_get_disk_attributes = 0x000700F0;
// Fails with ERROR_WRITE_PROTECT while the disk is read-only.
inline constexpr std::uint32_t ioctl_disk_is_writable = 0x00070024;
inline constexpr std::uint32_t ioctl_disk_get_drive_layout_ex = 0x00070050;
// Sent to a volume (\\.\E:).
inline constexpr std::uint32_t ioctl_volume_get_volume_disk_extents = 0x00560000;
inline constexpr std::uint32_t fsctl_lock_volume = 0x00090018;
inline constexpr std::uint32_t fsctl_unlock_volume = 0x0009001C;
inline constexpr std::uint32_t fsctl_dismount_volume = 0x00090020;
// Succeeds only while a file system is mounted on the volume.
inline constexpr std::uint32_t fsctl_is_volume_mounted = 0x00090028;

// Byte offsets of the fields the system reads or writes; all little-endian.
namespace storage_device_number {  // STORAGE_DEVICE_NUMBER
inline constexpr std::size_t size = 12;
inline constexpr std::size_t device_type = 0;
inline constexpr std::size_t device_number = 4;
inline constexpr std::size_t partition_number = 8;
}  // namespace storage_device_number

namespace storage_property_query {  // STORAGE_PROPERTY_QUERY
inline constexpr std::size_t size = 12;
inline constexpr std::size_t property_id = 0;
inline constexpr std::size_t query_type = 4;
inline constexpr std::size_t additional_parameters = 8;
}  // namespace storage_property_query

namespace storage_device_descriptor {          // STORAGE_DEVICE_DESCRIPTOR
inline constexpr std::size_t fixed_size = 36;  // up to RawDeviceProperties
inline constexpr std::size_t version = 0;
inline constexpr std::size_t size = 4;
inline constexpr std::size_t serial_number_offset = 24;
}  // namespace storage_device_descriptor

namespace set_disk_attributes {  // SET_DISK_ATTRIBUTES
inline constexpr std::size_t size = 40;
inline constexpr std::size_t version = 0;
inline constexpr std::size_t persist = 4;
inline constexpr std::size_t reserved1 = 5;  // three bytes
inline constexpr std::size_t attributes = 8;
inline constexpr std::size_t attributes_mask = 16;
inline constexpr std::size_t reserved2 = 24;  // four 32-bit words
inline constexpr std::uint64_t disk_attribute_read_only = 2;
}  // namespace set_disk_attributes

namespace get_disk_attributes {  // GET_DISK_ATTRIBUTES
inline constexpr std::size_t size = 16;
inline constexpr std::size_t version = 0;
inline constexpr std::size_t attributes = 8;
inline constexpr std::uint64_t disk_attribute_offline = 1;
}  // namespace get_disk_attributes

namespace volume_disk_extents {          // VOLUME_DISK_EXTENTS with its DISK_EXTENT items
inline constexpr std::size_t size = 32;  // with one extent
inline constexpr std::size_t number_of_extents = 0;
inline constexpr std::size_t extents = 8;
inline constexpr std::size_t extent_size = 24;
inline constexpr std::size_t extent_disk_number = 0;
inline constexpr std::size_t extent_starting_offset = 8;
inline constexpr std::size_t extent_length = 16;
}  // namespace volume_disk_extents

namespace drive_layout {  // DRIVE_LAYOUT_INFORMATION_EX with its PARTITION_INFORMATION_EX items
inline constexpr std::size_t partition_style = 0;
inline constexpr std::size_t partition_count = 4;
inline constexpr std::size_t entries = 48;
inline constexpr std::size_t entry_size = 144;
inline constexpr std::size_t entry_starting_offset = 8;
inline constexpr std::size_t entry_partition_length = 16;
inline constexpr std::size_t entry_partition_number = 24;
inline constexpr std::size_t entry_mbr_partition_type = 32;  // PARTITION_INFORMATION_MBR::PartitionType
inline constexpr std::size_t entry_gpt_partition_type = 32;  // PARTITION_INFORMATION_GPT::PartitionType (a GUID)
inline constexpr std::uint32_t partition_style_mbr = 0;
inline constexpr std::uint32_t partition_style_gpt = 1;
}  // namespace drive_layout

namespace disk_performance {  // DISK_PERFORMANCE
inline constexpr std::size_t size = 88;
inline constexpr std::size_t bytes_read = 0;
inline constexpr std::size_t bytes_written = 8;
inline constexpr std::size_t read_time = 16;
inline constexpr std::size_t write_time = 24;
inline constexpr std::size_t idle_time = 32;
inline constexpr std::size_t read_count = 40;
inline constexpr std::size_t write_count = 44;
inline constexpr std::size_t queue_depth = 48;
inline constexpr std::size_t split_count = 52;
inline constexpr std::size_t query_time = 56;
inline constexpr std::size_t storage_device_number = 64;
inline constexpr std::size_t storage_manager_name = 68;  // eight UTF-16 units
}  // namespace disk_performance

// What the handle may do: CreateFileW's access 0, GENERIC_READ, or
// GENERIC_READ | GENERIC_WRITE.
enum class DeviceAccess : std::uint8_t {
    QueryOnly,
    Read,
    ReadWrite
};

// An open device; closed when destroyed.
class Device {
public:
    virtual ~Device() = default;
    // Sends one control request with `input` and an output buffer of
    // `output_size` zero bytes; returns that buffer as the device left it.
    // A failure is the OS error of the request.
    virtual Result<std::string> control(std::uint32_t code, std::string_view input, std::size_t output_size) = 0;
};

class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    // Opens an existing device (sharing read and write with others).
    virtual Result<std::unique_ptr<Device>> open(std::string_view path, DeviceAccess access) = 0;
};

}  // namespace mwb::platform
