#pragma once
// Windows storage structures and control codes as the system uses them: the
// ones mingw-w64 lacks are defined here, and every layout the portable code
// builds or reads by byte offset (platform/device_io.hpp) is checked against
// the Windows structure at compile time.

#include <windows.h>
#include <winioctl.h>

#include <cstddef>

#include "platform/device_io.hpp"

namespace mwb::platform::win32 {

// IOCTL_DISK_SET_DISK_ATTRIBUTES: CTL_CODE(IOCTL_DISK_BASE, 0x003D, METHOD_BUFFERED,
// FILE_READ_ACCESS | FILE_WRITE_ACCESS).
inline constexpr DWORD ioctl_disk_set_disk_attributes =
    CTL_CODE(IOCTL_DISK_BASE, 0x003D, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr DWORDLONG disk_attribute_offline = 0x1;
inline constexpr DWORDLONG disk_attribute_read_only = 0x2;

struct SetDiskAttributes {
    DWORD Version;
    BOOLEAN Persist;
    BOOLEAN Reserved1[3];
    DWORDLONG Attributes;
    DWORDLONG AttributesMask;
    DWORD Reserved2[4];
};

static_assert(platform::ioctl_disk_set_disk_attributes == ioctl_disk_set_disk_attributes);
static_assert(platform::ioctl_storage_get_device_number == IOCTL_STORAGE_GET_DEVICE_NUMBER);
static_assert(platform::ioctl_storage_query_property == IOCTL_STORAGE_QUERY_PROPERTY);
static_assert(platform::ioctl_disk_performance == IOCTL_DISK_PERFORMANCE);
static_assert(platform::ioctl_disk_is_writable == IOCTL_DISK_IS_WRITABLE);
static_assert(platform::ioctl_disk_get_drive_layout_ex == IOCTL_DISK_GET_DRIVE_LAYOUT_EX);
static_assert(platform::ioctl_volume_get_volume_disk_extents == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS);
static_assert(platform::fsctl_lock_volume == FSCTL_LOCK_VOLUME);
static_assert(platform::fsctl_unlock_volume == FSCTL_UNLOCK_VOLUME);
static_assert(platform::fsctl_dismount_volume == FSCTL_DISMOUNT_VOLUME);
static_assert(platform::fsctl_is_volume_mounted == FSCTL_IS_VOLUME_MOUNTED);

static_assert(sizeof(VOLUME_DISK_EXTENTS) == volume_disk_extents::size);
static_assert(offsetof(VOLUME_DISK_EXTENTS, NumberOfDiskExtents) == volume_disk_extents::number_of_extents);
static_assert(offsetof(VOLUME_DISK_EXTENTS, Extents) == volume_disk_extents::extents);
static_assert(sizeof(DISK_EXTENT) == volume_disk_extents::extent_size);
static_assert(offsetof(DISK_EXTENT, DiskNumber) == volume_disk_extents::extent_disk_number);
static_assert(offsetof(DISK_EXTENT, StartingOffset) == volume_disk_extents::extent_starting_offset);
static_assert(offsetof(DISK_EXTENT, ExtentLength) == volume_disk_extents::extent_length);

static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionStyle) == drive_layout::partition_style);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionCount) == drive_layout::partition_count);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == drive_layout::entries);
static_assert(sizeof(PARTITION_INFORMATION_EX) == drive_layout::entry_size);
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == drive_layout::entry_starting_offset);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionLength) == drive_layout::entry_partition_length);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == drive_layout::entry_partition_number);
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == drive_layout::entry_mbr_partition_type);
static_assert(offsetof(PARTITION_INFORMATION_EX, Gpt) == drive_layout::entry_gpt_partition_type);
static_assert(PARTITION_STYLE_MBR == drive_layout::partition_style_mbr);
static_assert(PARTITION_STYLE_GPT == drive_layout::partition_style_gpt);
static_assert(platform::set_disk_attributes::disk_attribute_read_only == disk_attribute_read_only);

static_assert(sizeof(SetDiskAttributes) == set_disk_attributes::size);
static_assert(offsetof(SetDiskAttributes, Version) == set_disk_attributes::version);
static_assert(offsetof(SetDiskAttributes, Persist) == set_disk_attributes::persist);
static_assert(offsetof(SetDiskAttributes, Reserved1) == set_disk_attributes::reserved1);
static_assert(offsetof(SetDiskAttributes, Attributes) == set_disk_attributes::attributes);
static_assert(offsetof(SetDiskAttributes, AttributesMask) == set_disk_attributes::attributes_mask);
static_assert(offsetof(SetDiskAttributes, Reserved2) == set_disk_attributes::reserved2);

static_assert(sizeof(STORAGE_DEVICE_NUMBER) == storage_device_number::size);
static_assert(offsetof(STORAGE_DEVICE_NUMBER, DeviceType) == storage_device_number::device_type);
static_assert(offsetof(STORAGE_DEVICE_NUMBER, DeviceNumber) == storage_device_number::device_number);
static_assert(offsetof(STORAGE_DEVICE_NUMBER, PartitionNumber) == storage_device_number::partition_number);

static_assert(sizeof(STORAGE_PROPERTY_QUERY) == storage_property_query::size);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, PropertyId) == storage_property_query::property_id);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, QueryType) == storage_property_query::query_type);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) == storage_property_query::additional_parameters);
static_assert(StorageDeviceProperty == 0 && PropertyStandardQuery == 0);

static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) == storage_device_descriptor::fixed_size);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, Version) == storage_device_descriptor::version);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, Size) == storage_device_descriptor::size);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) ==
              storage_device_descriptor::serial_number_offset);

static_assert(sizeof(DISK_PERFORMANCE) == disk_performance::size);
static_assert(offsetof(DISK_PERFORMANCE, BytesRead) == disk_performance::bytes_read);
static_assert(offsetof(DISK_PERFORMANCE, BytesWritten) == disk_performance::bytes_written);
static_assert(offsetof(DISK_PERFORMANCE, ReadTime) == disk_performance::read_time);
static_assert(offsetof(DISK_PERFORMANCE, WriteTime) == disk_performance::write_time);
static_assert(offsetof(DISK_PERFORMANCE, IdleTime) == disk_performance::idle_time);
static_assert(offsetof(DISK_PERFORMANCE, ReadCount) == disk_performance::read_count);
static_assert(offsetof(DISK_PERFORMANCE, WriteCount) == disk_performance::write_count);
static_assert(offsetof(DISK_PERFORMANCE, QueueDepth) == disk_performance::queue_depth);
static_assert(offsetof(DISK_PERFORMANCE, SplitCount) == disk_performance::split_count);
static_assert(offsetof(DISK_PERFORMANCE, QueryTime) == disk_performance::query_time);
static_assert(offsetof(DISK_PERFORMANCE, StorageDeviceNumber) == disk_performance::storage_device_number);
static_assert(offsetof(DISK_PERFORMANCE, StorageManagerName) == disk_performance::storage_manager_name);

}  // namespace mwb::platform::win32
