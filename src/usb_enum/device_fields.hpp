#pragma once
// The fields of a USB device record that are derived from its raw properties:
// the serial in its instance id, the USB vendor and product ids, the class
// GUID's canonical form and the device's category.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "usb_enum/usb_device.hpp"

namespace mwb {

// Whether a device's enumerator is one of the USB bus drivers: USB, USBSTOR
// or USBHUB, ASCII case ignored.
bool is_usb_enumerator(std::string_view enumerator);

// The last segment of the instance id (after its last backslash), or the empty
// text when that segment is empty or Windows generated it: it holds an
// ampersand and what comes before the first one is at most two ASCII digits.
std::string serial_from_instance_id(std::string_view instance_id);

struct UsbIds {
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    bool operator==(const UsbIds&) const = default;
};

// Vendor and product id from the first hardware id that names either: the
// hexadecimal run after "VID_" and after "PID_" (ASCII case ignored), each
// taken to its first four digits.
UsbIds usb_ids_from_hardware_ids(std::span<const std::string> hardware_ids);

// The class GUID trimmed of Unicode white space, ASCII letters upper-cased,
// put between braces unless it already is; the empty text stays empty.
std::string canonical_class_guid(std::string_view raw);

// What the category of a device is decided from.
struct KindInputs {
    std::string_view class_guid;  // canonical form
    std::string_view class_name;  // SPDRP_CLASS as read
    std::string_view friendly_name;
    std::string_view enumerator;
    std::span<const std::string> hardware_ids;
    std::string_view description = {};                 // SPDRP_DEVICEDESC
    std::span<const std::string> compatible_ids = {};  // SPDRP_COMPATIBLEIDS
};

// The device's category. Its class decides first (the class GUID, then the
// class name), so a keyboard is a keyboard whatever it calls itself. The USB
// class GUID alone says only that the device sits on the USB bus (hubs,
// composite devices and the USB side of a flash disk share it): a hub is a
// device of USB class 09 (or a root hub), or one of no other class that calls
// itself a hub; a device of USB class 08, or one of the USB class that calls
// itself a mass storage device, is mass storage.
UsbDeviceKind classify_kind(const KindInputs& in);

}  // namespace mwb
