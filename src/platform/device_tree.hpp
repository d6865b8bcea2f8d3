#pragma once
// Device tree port: the SetupAPI walk over the present device nodes, their raw
// properties, and the Configuration Manager's parent, device-id and status
// queries.
//
// Every answer is the raw result of one call: property values and instance ids
// as the bytes the call wrote into its buffer (little-endian UTF-16 units, not
// yet decoded), sizes together with the call's error code, Configuration
// Manager results as their CONFIGRET. Decoding and every decision about what
// the answers mean belong to the caller.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace mwb::platform {

using RawBytes = std::vector<std::uint8_t>;
using DevInst = std::uint32_t;    // a device node handle (DEVINST)
using ConfigRet = std::uint32_t;  // a Configuration Manager result (CONFIGRET)

inline constexpr ConfigRet cr_success = 0;

// Error codes the SetupAPI calls report.
inline constexpr std::uint32_t error_invalid_data = 13;
inline constexpr std::uint32_t error_insufficient_buffer = 122;
inline constexpr std::uint32_t error_no_more_items = 259;
inline constexpr std::uint32_t error_not_found = 1168;

// Node status flags and problem numbers of CM_Get_DevNode_Status.
inline constexpr std::uint32_t dn_driver_loaded = 0x2;
inline constexpr std::uint32_t dn_started = 0x8;
inline constexpr std::uint32_t dn_has_problem = 0x400;
inline constexpr std::uint32_t dn_disableable = 0x2000;
inline constexpr std::uint32_t cm_prob_need_restart = 14;
inline constexpr std::uint32_t cm_prob_disabled = 22;
inline constexpr std::uint32_t cm_prob_hardware_disabled = 29;
inline constexpr std::uint32_t cm_prob_phantom = 45;

// A Configuration Manager answer: the value, or the CONFIGRET other than
// CR_SUCCESS that the call returned.
template <class T>
using CmResult = std::expected<T, ConfigRet>;

// A device-property key (DEVPROPKEY): the property set's GUID and the property id.
struct DevPropKey {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    std::uint32_t pid = 0;

    auto operator<=>(const DevPropKey&) const = default;
};

// DEVPKEY_Device_BusReportedDeviceDesc: the description the device's bus reported.
inline constexpr DevPropKey devpkey_bus_reported_device_desc{
    0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}, 4};

// DEVPROP_TYPE_STRING: a NUL-terminated UTF-16 string.
inline constexpr std::uint32_t devprop_type_string = 0x12;

// What a property call without a buffer reports: the size in bytes it asks for
// and its error code (0 when the call succeeded).
struct PropertySize {
    std::uint32_t size = 0;
    std::uint32_t error = 0;
    bool operator==(const PropertySize&) const = default;
};

// A device property as SetupDiGetDevicePropertyW returns it.
struct DeviceProperty {
    std::uint32_t type = 0;  // DEVPROPTYPE
    RawBytes data;
    bool operator==(const DeviceProperty&) const = default;
};

// CM_Get_DevNode_Status: the node's status flags and its problem number.
struct NodeStatus {
    std::uint32_t status = 0;
    std::uint32_t problem = 0;
    bool operator==(const NodeStatus&) const = default;
};

// A device-information set; destroying the object destroys the set.
// Devices are named by their enumeration index, and every call but
// `enum_device` requires an index for which `enum_device` succeeded.
class DeviceInfoSet {
public:
    virtual ~DeviceInfoSet() = default;

    // SetupDiEnumDeviceInfo: the node of the device at `index`, or the OS
    // error (ERROR_NO_MORE_ITEMS, 259, past the last device).
    virtual Result<DevInst> enum_device(std::uint32_t index) = 0;

    // SetupDiGetDeviceRegistryPropertyW without a buffer.
    virtual PropertySize registry_property_size(std::uint32_t index, std::uint32_t property) = 0;
    // SetupDiGetDeviceRegistryPropertyW into a zeroed buffer of `size` bytes:
    // the buffer, or nullopt when the call fails.
    virtual std::optional<RawBytes> registry_property(std::uint32_t index, std::uint32_t property,
                                                      std::uint32_t size) = 0;

    // SetupDiGetDevicePropertyW without a buffer.
    virtual PropertySize device_property_size(std::uint32_t index, const DevPropKey& key) = 0;
    // SetupDiGetDevicePropertyW into a zeroed buffer of `size` bytes.
    virtual std::optional<DeviceProperty> device_property(std::uint32_t index, const DevPropKey& key,
                                                          std::uint32_t size) = 0;

    // SetupDiGetDeviceInstanceIdW without a buffer: the length it asks for in
    // UTF-16 units, 0 when it gives none.
    virtual std::uint32_t instance_id_length(std::uint32_t index) = 0;
    // SetupDiGetDeviceInstanceIdW into a zeroed buffer of `length` units: the
    // buffer's bytes, or nullopt when the call fails.
    virtual std::optional<RawBytes> instance_id(std::uint32_t index, std::uint32_t length) = 0;
};

class DeviceTree {
public:
    virtual ~DeviceTree() = default;

    // SetupDiGetClassDevsW with no class, no enumerator and no window, flags
    // DIGCF_PRESENT | DIGCF_ALLCLASSES; the OS error when it gives an invalid handle.
    virtual Result<std::unique_ptr<DeviceInfoSet>> open_present_devices() = 0;

    // The Configuration Manager's queries, each with flags 0.
    virtual CmResult<DevInst> get_parent(DevInst node) = 0;            // CM_Get_Parent
    virtual CmResult<std::uint32_t> device_id_size(DevInst node) = 0;  // CM_Get_Device_ID_Size
    // CM_Get_Device_IDW into a zeroed buffer of `units` UTF-16 units: the buffer's bytes.
    virtual CmResult<RawBytes> device_id(DevInst node, std::uint32_t units) = 0;
    virtual CmResult<NodeStatus> node_status(DevInst node) = 0;  // CM_Get_DevNode_Status
};

}  // namespace mwb::platform
