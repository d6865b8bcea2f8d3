#pragma once
// Device notifications port: the listener window that Windows tells about
// arriving and departing disks and volumes.
//
// The host registers a window class, creates a hidden window of it, registers
// the window for notifications of the disk device-interface class and runs the
// window's message loop on the calling thread. It also registers the window
// for the human-input and USB device interface classes, whose arrivals hasten
// the USB rescan; those two registrations may fail without failing the set-up. Every WM_DEVICECHANGE the window
// receives goes to a handler above the seam, which decides what it means and
// what the window procedure returns.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/time.hpp"

namespace mwb::platform {

// WM_DEVICECHANGE events (the message's wparam).
inline constexpr std::uint32_t dbt_device_arrival = 0x8000;
inline constexpr std::uint32_t dbt_device_query_remove = 0x8001;
inline constexpr std::uint32_t dbt_device_remove_complete = 0x8004;
inline constexpr std::uint32_t dbt_devnodes_changed = 0x0007;

// dbcv_flags: the volume's media arrived or left (a drive that stays).
inline constexpr std::uint16_t dbtf_media = 0x0001;

// Device types of the DEV_BROADCAST_HDR (its second 32-bit field).
inline constexpr std::uint32_t dbt_devtyp_port = 3;
inline constexpr std::uint32_t dbt_devtyp_volume = 2;
inline constexpr std::uint32_t dbt_devtyp_handle = 6;
inline constexpr std::uint32_t dbt_devtyp_deviceinterface = 5;

// Byte layout of the broadcasts; all fields little-endian.
namespace dev_broadcast {
inline constexpr std::size_t header_size = 12;  // DEV_BROADCAST_HDR
inline constexpr std::size_t size = 0;          // dbch_size / dbcv_size / dbcc_size
inline constexpr std::size_t device_type = 4;
inline constexpr std::size_t volume_unit_mask = 12;  // DEV_BROADCAST_VOLUME::dbcv_unitmask
inline constexpr std::size_t volume_flags = 16;      // DEV_BROADCAST_VOLUME::dbcv_flags
inline constexpr std::size_t volume_size = 20;       // sizeof(DEV_BROADCAST_VOLUME)
inline constexpr std::size_t interface_class_guid = 12;
inline constexpr std::size_t interface_name = 28;  // DEV_BROADCAST_DEVICEINTERFACE_W::dbcc_name
inline constexpr std::size_t interface_filter_size = 32;
}  // namespace dev_broadcast

// Device-interface classes as the 16 bytes of their GUID in memory.
using InterfaceClass = std::array<std::uint8_t, 16>;
// GUID_DEVINTERFACE_DISK {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
inline constexpr InterfaceClass disk_interface_class = {0x07, 0x63, 0xF5, 0x53, 0xBF, 0xB6, 0xD0, 0x11,
                                                        0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B};
// GUID_DEVINTERFACE_HID {4D1E55B2-F16F-11CF-88CB-001111000030}
inline constexpr InterfaceClass hid_interface_class = {0xB2, 0x55, 0x1E, 0x4D, 0x6F, 0xF1, 0xCF, 0x11,
                                                       0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30};
// GUID_DEVINTERFACE_USB_DEVICE {A5DCBF10-6530-11D2-901F-00C04FB951ED}
inline constexpr InterfaceClass usb_device_interface_class = {0x10, 0xBF, 0xDC, 0xA5, 0x30, 0x65, 0xD2, 0x11,
                                                              0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED};

// What the window procedure returns for one WM_DEVICECHANGE.
enum class DeviceChangeReply : std::uint8_t {
    Default,      // DefWindowProcW's result
    Handled,      // TRUE
    HandledQuit,  // TRUE, after PostQuitMessage(0): the message loop ends
};

class DeviceChangeHandler {
public:
    virtual ~DeviceChangeHandler() = default;
    // One WM_DEVICECHANGE: its wparam, the broadcast structure at its lparam
    // (as many bytes as its first field says; nullopt when lparam is null),
    // and the time the message reached the window procedure, taken there
    // before anything of it is read or any device is asked anything: an
    // arrival's race window starts at that moment.
    virtual DeviceChangeReply on_device_change(std::uint32_t event, std::optional<std::string_view> broadcast,
                                               SystemTime received_at) = 0;
};

// The set-up calls: RegisterClassExW, CreateWindowExW, RegisterDeviceNotificationW.
enum class ListenerStep : std::uint8_t {
    ClassRegistration,
    WindowCreation,
    NotificationRegistration
};

// A failed set-up step and GetLastError taken right after it.
struct ListenerSetupError {
    ListenerStep step;
    std::uint32_t code;

    bool operator==(const ListenerSetupError&) const = default;
};

class DeviceNotifications {
public:
    virtual ~DeviceNotifications() = default;
    // Sets the listener up under the window class `window_class` and runs its
    // message loop, handing every WM_DEVICECHANGE to `handler`, until the loop
    // ends (a quit message, the window destroyed, or GetMessageW failing).
    // Returns nullopt then, after unregistering the notifications and
    // destroying the window; or the set-up step that failed (nothing else
    // happens then). The window class stays registered.
    virtual std::optional<ListenerSetupError> run(std::string_view window_class, DeviceChangeHandler& handler) = 0;
};

}  // namespace mwb::platform
