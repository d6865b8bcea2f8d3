#pragma once
// Reading device properties from a device-information set and decoding their
// raw bytes into UTF-8 text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/device_tree.hpp"

namespace mwb {

// Registry property codes (SPDRP_*) the enumeration reads.
namespace spdrp {
inline constexpr std::uint32_t device_desc = 0;
inline constexpr std::uint32_t hardware_id = 1;
inline constexpr std::uint32_t compatible_ids = 2;
inline constexpr std::uint32_t class_name = 7;
inline constexpr std::uint32_t class_guid = 8;
inline constexpr std::uint32_t mfg = 11;
inline constexpr std::uint32_t friendly_name = 12;
inline constexpr std::uint32_t location_information = 13;
inline constexpr std::uint32_t enumerator_name = 22;
}  // namespace spdrp

// The bytes as little-endian UTF-16 units (an odd last byte dropped), up to
// the first NUL unit, decoded with every unpaired surrogate as U+FFFD.
std::string decode_utf16le_to_nul(std::span<const std::uint8_t> bytes);

// A property's text: as `decode_utf16le_to_nul`, nullopt when that is empty.
std::optional<std::string> decode_property_text(std::span<const std::uint8_t> bytes);

// A multi-string property: every non-empty run of units between NULs is one
// item, in order; the first empty run ends the list, and a last run that no
// NUL follows is dropped.
std::vector<std::string> decode_property_list(std::span<const std::uint8_t> bytes);

// A registry property as text: nullopt when the size probe asks for nothing or
// fails with anything but ERROR_INVALID_DATA or ERROR_INSUFFICIENT_BUFFER, when
// the read fails, or when the text is empty. The value's registry type is not
// looked at.
// A node's device instance id (CM_Get_Device_ID_Size, then CM_Get_Device_IDW
// with room for its NUL); nullopt when either call fails or it is empty.
std::optional<std::string> read_node_id(platform::DeviceTree& tree, platform::DevInst node);

std::optional<std::string> read_string_property(platform::DeviceInfoSet& set, std::uint32_t index,
                                                std::uint32_t property);

// A multi-string registry property as its list of items; empty when the probe
// asks for nothing or the read fails.
std::vector<std::string> read_list_property(platform::DeviceInfoSet& set, std::uint32_t index, std::uint32_t property);

// A string-typed device property (DEVPROP_TYPE_STRING) as text, by the same
// rule as `read_string_property`; a value of any other type is nullopt.
std::optional<std::string> read_string_device_property(platform::DeviceInfoSet& set, std::uint32_t index,
                                                       const platform::DevPropKey& key);

}  // namespace mwb
