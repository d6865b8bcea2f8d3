/*
 * Decodes raw property bytes as little-endian UTF-16 into UTF-8, and reads registry properties,
 * device properties and node ids by probing a size and then reading that size. A single string
 * stops at its first NUL and counts as absent when empty; a multi-string splits at NULs until an
 * empty item. Decoding is lossy, so malformed UTF-16 still yields text rather than an error.
 */
#include "usb_enum/properties.hpp"

#include "common/utf16.hpp"

namespace mwb {
namespace {

std::u16string units_of(std::span<const std::uint8_t> bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // i + 1 < size stops before an odd trailing byte; example: bytes 0x41 0x00 0x42 give the
    // single unit u'A'.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return units;
}

// Whether a size probe leaves something to read.
bool worth_reading(const platform::PropertySize& probe) {
    // A zero size leaves nothing to read, whatever error came with it.
    if (probe.size == 0) return false;
    // Besides success, these two errors still come with a size worth reading; any other error
    // means the value is not read.
    return probe.error == 0 || probe.error == platform::error_invalid_data ||
           probe.error == platform::error_insufficient_buffer;
}

}  // namespace

std::string decode_utf16le_to_nul(std::span<const std::uint8_t> bytes) {
    std::u16string units = units_of(bytes);
    std::u16string_view text(units);
    // find gives npos when there is no NUL, and substr(0, npos) keeps every unit.
    text = text.substr(0, text.find(u'\0'));
    return utf16::to_utf8_lossy(text);
}

std::optional<std::string> decode_property_text(std::span<const std::uint8_t> bytes) {
    std::string text = decode_utf16le_to_nul(bytes);
    if (text.empty()) return std::nullopt;
    return text;
}

std::vector<std::string> decode_property_list(std::span<const std::uint8_t> bytes) {
    std::u16string units = units_of(bytes);
    std::u16string_view rest(units);
    std::vector<std::string> items;
    for (;;) {
        std::size_t nul = rest.find(u'\0');
        // Example: units "A\0B\0\0" give {"A", "B"}; units "A\0B" give only {"A"}, since "B" has
        // no NUL after it.
        if (nul == std::u16string_view::npos || nul == 0) break;
        items.push_back(utf16::to_utf8_lossy(rest.substr(0, nul)));
        rest.remove_prefix(nul + 1);
    }
    return items;
}

std::optional<std::string> read_string_property(platform::DeviceInfoSet& set, std::uint32_t index,
                                                std::uint32_t property) {
    platform::PropertySize probe = set.registry_property_size(index, property);
    if (!worth_reading(probe)) return std::nullopt;
    auto bytes = set.registry_property(index, property, probe.size);
    if (!bytes) return std::nullopt;
    return decode_property_text(*bytes);
}

std::vector<std::string> read_list_property(platform::DeviceInfoSet& set, std::uint32_t index, std::uint32_t property) {
    platform::PropertySize probe = set.registry_property_size(index, property);
    // Unlike the single-string reads, the probe's error is not looked at here; any non-zero size
    // is read.
    if (probe.size == 0) return {};
    auto bytes = set.registry_property(index, property, probe.size);
    if (!bytes) return {};
    return decode_property_list(*bytes);
}

std::optional<std::string> read_string_device_property(platform::DeviceInfoSet& set, std::uint32_t index,
                                                       const platform::DevPropKey& key) {
    platform::PropertySize probe = set.device_property_size(index, key);
    if (!worth_reading(probe)) return std::nullopt;
    auto value = set.device_property(index, key, probe.size);
    // A device property of any type but string is refused, even when its bytes would decode.
    if (!value || value->type != platform::devprop_type_string) return std::nullopt;
    return decode_property_text(value->data);
}

std::optional<std::string> read_node_id(platform::DeviceTree& tree, platform::DevInst node) {
    auto length = tree.device_id_size(node);
    if (!length || *length == 0) return std::nullopt;
    // The probed size leaves out the terminating NUL, so one more unit is asked for.
    auto bytes = tree.device_id(node, *length + 1);
    if (!bytes) return std::nullopt;
    return decode_property_text(*bytes);
}

}  // namespace mwb
