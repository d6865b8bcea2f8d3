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
