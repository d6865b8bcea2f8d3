#pragma once
// UsbDeviceInfo: one present USB device as the enumeration reports it, and its
// category. Read by the topology tree, the HID guard and the views.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mwb {

enum class UsbDeviceKind : std::uint8_t {
    Hub = 0,
    MassStorage = 1,
    Hid = 2,
    Keyboard = 3,
    Mouse = 4,
    Audio = 5,
    Image = 6,
    Printer = 7,
    Network = 8,
    SerialPort = 9,
    Smartcard = 10,
    Wireless = 11,
    VendorSpecific = 12,
    Unknown = 13,
};

struct UsbDeviceInfo {
    std::string id;  // device instance id
    std::string friendly_name;
    std::string description;
    std::string class_guid;  // upper case, in braces, or empty
    std::string serial;      // empty when Windows generated it
    std::string location;
    std::vector<std::string> hardware_ids;
    std::string manufacturer;
    std::string bus_reported;
    std::optional<std::string> parent_id;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    bool is_hub = false;  // exactly when kind is Hub
    bool disabled = false;
    UsbDeviceKind kind = UsbDeviceKind::Unknown;

    bool operator==(const UsbDeviceInfo&) const = default;
};

}  // namespace mwb
