/*
 * Walks the set of present devices by index, keeps those whose enumerator is a USB bus driver, and
 * builds one UsbDeviceInfo for each from registry properties, the device's node in the tree and
 * the fields derived by device_fields. A property that cannot be read becomes empty text or an
 * empty list, so only an unreadable enumerator or instance id drops a device. The walk ends at the
 * index the OS answers with ERROR_NO_MORE_ITEMS; any other failure discards the devices gathered
 * so far.
 */
#include "usb_enum/enumerate.hpp"

#include "usb_enum/device_fields.hpp"
#include "usb_enum/properties.hpp"

namespace mwb {
namespace {

std::optional<std::string> read_instance_id(platform::DeviceInfoSet& set, std::uint32_t index) {
    // The length probe comes first so the read asks for exactly that length; zero means there is
    // no id to read.
    std::uint32_t length = set.instance_id_length(index);
    if (length == 0) return std::nullopt;
    auto bytes = set.instance_id(index, length);
    if (!bytes) return std::nullopt;
    // The id is UTF-16LE text; anything after its first NUL is ignored.
    return decode_utf16le_to_nul(*bytes);
}

std::optional<std::string> read_parent_id(platform::DeviceTree& tree, platform::DevInst node) {
    auto parent = tree.get_parent(node);
    if (!parent) return std::nullopt;
    return read_node_id(tree, *parent);
}

bool read_disabled(platform::DeviceTree& tree, platform::DevInst node) {
    auto status = tree.node_status(node);
    // A failed status read, or a node with no problem flagged, counts as enabled.
    if (!status || (status->status & platform::dn_has_problem) == 0) return false;
    // Only user-disabled, hardware-disabled and phantom nodes count as disabled; any other problem
    // code does not.
    return status->problem == platform::cm_prob_disabled || status->problem == platform::cm_prob_hardware_disabled ||
           status->problem == platform::cm_prob_phantom;
}

// The record of the device at `index`, or nullopt when it is not a USB device
// or its instance id cannot be read.
std::optional<UsbDeviceInfo> read_device(platform::DeviceTree& tree, platform::DeviceInfoSet& set, std::uint32_t index,
                                         platform::DevInst node) {
    auto enumerator = read_string_property(set, index, spdrp::enumerator_name);
    // The enumerator is read first, so a non-USB device is dropped before any other property is
    // read.
    if (!enumerator || !is_usb_enumerator(*enumerator)) return std::nullopt;
    auto id = read_instance_id(set, index);
    if (!id) return std::nullopt;

    // A missing property becomes empty text rather than dropping the device.
    auto text = [&](std::uint32_t property) { return read_string_property(set, index, property).value_or(""); };
    UsbDeviceInfo d;
    d.id = std::move(*id);
    d.friendly_name = text(spdrp::friendly_name);
    d.description = text(spdrp::device_desc);
    // The raw GUID and class name feed only the derivations below; the record keeps the canonical
    // GUID.
    std::string raw_class_guid = text(spdrp::class_guid);
    std::string class_name = text(spdrp::class_name);
    d.manufacturer = text(spdrp::mfg);
    d.location = text(spdrp::location_information);
    d.bus_reported = read_string_device_property(set, index, platform::devpkey_bus_reported_device_desc).value_or("");
    d.hardware_ids = read_list_property(set, index, spdrp::hardware_id);
    d.parent_id = read_parent_id(tree, node);
    d.disabled = read_disabled(tree, node);

    UsbIds ids = usb_ids_from_hardware_ids(d.hardware_ids);
    d.vid = ids.vid;
    d.pid = ids.pid;
    d.serial = serial_from_instance_id(d.id);
    d.class_guid = canonical_class_guid(raw_class_guid);
    // Compatible ids serve only classification and are not stored in the record.
    const std::vector<std::string> compatible_ids = read_list_property(set, index, spdrp::compatible_ids);
    // class_guid must be the canonical form, which classify_kind's exact comparisons need; the
    // views point into d and locals that outlive the call.
    d.kind = classify_kind({.class_guid = d.class_guid,
                            .class_name = class_name,
                            .friendly_name = d.friendly_name,
                            .enumerator = *enumerator,
                            .hardware_ids = d.hardware_ids,
                            .description = d.description,
                            .compatible_ids = compatible_ids});
    d.is_hub = d.kind == UsbDeviceKind::Hub;
    return d;
}

}  // namespace

Result<std::vector<UsbDeviceInfo>> enumerate_usb_devices(platform::DeviceTree& tree) {
    auto set = tree.open_present_devices();
    if (!set) return fail(set.error());
    std::vector<UsbDeviceInfo> devices;
    // No bound on the index: the loop ends only through one of the returns below.
    for (std::uint32_t index = 0;; ++index) {
        auto node = (*set)->enum_device(index);
        if (!node) {
            // Only ERROR_NO_MORE_ITEMS reported as an OS error ends the walk normally.
            if (node.error().is_os() && node.error().os_code() == platform::error_no_more_items) return devices;
            return fail(node.error());
        }
        if (auto device = read_device(tree, **set, index, *node)) devices.push_back(std::move(*device));
    }
}

}  // namespace mwb
