#include "platform/win32/device_notifications.hpp"

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32/wide.hpp"

namespace mwb::platform::win32 {
namespace {

namespace db = dev_broadcast;

static_assert(sizeof(WNDCLASSEXW) == 80);
static_assert(sizeof(DEV_BROADCAST_HDR) == db::header_size);
static_assert(offsetof(DEV_BROADCAST_HDR, dbch_size) == db::size);
static_assert(offsetof(DEV_BROADCAST_HDR, dbch_devicetype) == db::device_type);
static_assert(sizeof(DEV_BROADCAST_VOLUME) == db::volume_size);
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_unitmask) == db::volume_unit_mask);
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) == db::volume_flags);
static_assert(DBTF_MEDIA == platform::dbtf_media);
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == db::interface_filter_size);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == db::interface_class_guid);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == db::interface_name);
static_assert(DBT_DEVICEARRIVAL == dbt_device_arrival && DBT_DEVICEREMOVECOMPLETE == dbt_device_remove_complete);
static_assert(DBT_DEVTYP_VOLUME == dbt_devtyp_volume && DBT_DEVTYP_DEVICEINTERFACE == dbt_devtyp_deviceinterface);

// GUID_DEVINTERFACE_DISK {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
constexpr GUID disk_interface_class = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// GUID_DEVINTERFACE_HID {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr GUID hid_interface_class = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// GUID_DEVINTERFACE_USB_DEVICE {A5DCBF10-6530-11D2-901F-00C04FB951ED}
constexpr GUID usb_device_interface_class = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

HDEVNOTIFY register_interface_class(HWND hwnd, const GUID& interface_class) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = interface_class;
    return RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// Broadcasts larger than this are not real notifications; only this much is read.
constexpr DWORD max_broadcast_size = 64 * 1024;

// What the window's user-data slot holds while the listener runs.
struct ListenerCell {
    DeviceChangeHandler* handler;
    const Clock* clock;
};

// Set on the listener's thread when the listener itself asks its loop to end:
// a quit message that another program posts does not end it.
thread_local bool quit_asked = false;

void quit_listener() {
    quit_asked = true;
    PostQuitMessage(0);
}

ListenerCell* take_cell(HWND hwnd) {
    auto* cell = reinterpret_cast<ListenerCell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (cell) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return cell;
}

LRESULT CALLBACK pnp_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        take_cell(hwnd);
        quit_listener();
        return 0;
    }
    // The window is top-level, so any program can ask it to close: only the
    // listener ends itself.
    if (message == WM_CLOSE) return 0;
    if (message == WM_DEVICECHANGE) {
        auto* cell = reinterpret_cast<ListenerCell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (cell) {
            // Before the broadcast is copied or any device asked: the time
            // the notification reached this program.
            const SystemTime received_at = cell->clock->now();
            std::optional<std::string> copy;
            // Only these two events carry a broadcast structure at lparam;
            // for any other, lparam is not read.
            const bool carries_broadcast = wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE;
            if (carries_broadcast && lparam != 0) {
                const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
                DWORD size = std::clamp<DWORD>(header->dbch_size, sizeof(DEV_BROADCAST_HDR), max_broadcast_size);
                copy.emplace(reinterpret_cast<const char*>(lparam), size);
            }
            std::optional<std::string_view> broadcast;
            if (copy) broadcast = *copy;
            switch (cell->handler->on_device_change(static_cast<std::uint32_t>(wparam), broadcast, received_at)) {
                case DeviceChangeReply::Default:
                    break;
                case DeviceChangeReply::Handled:
                    return TRUE;
                case DeviceChangeReply::HandledQuit:
                    quit_listener();
                    return TRUE;
            }
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

std::optional<ListenerSetupError> Win32DeviceNotifications::run(std::string_view window_class,
                                                                DeviceChangeHandler& handler) {
    quit_asked = false;
    auto cell = std::make_unique<ListenerCell>(ListenerCell{&handler, &clock_});
    std::wstring class_name = widen(window_class);
    HINSTANCE module = GetModuleHandleW(nullptr);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = 0;
    wc.lpfnWndProc = pnp_wnd_proc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = module;
    wc.lpszClassName = class_name.c_str();
    if (RegisterClassExW(&wc) == 0) return ListenerSetupError{ListenerStep::ClassRegistration, GetLastError()};

    // Top-level (no parent), style 0 and never shown: hidden.
    HWND hwnd = CreateWindowExW(0, class_name.c_str(), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    if (hwnd == nullptr) return ListenerSetupError{ListenerStep::WindowCreation, GetLastError()};
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cell.get()));

    HDEVNOTIFY registration = register_interface_class(hwnd, disk_interface_class);
    if (registration == nullptr) {
        DWORD code = GetLastError();
        take_cell(hwnd);
        DestroyWindow(hwnd);
        return ListenerSetupError{ListenerStep::NotificationRegistration, code};
    }
    // Human-input and USB device arrivals only hasten the USB rescan, which
    // runs every 2.5 s anyway: a failed registration here leaves the disks'
    // listener working.
    HDEVNOTIFY hid_registration = register_interface_class(hwnd, hid_interface_class);
    HDEVNOTIFY usb_registration = register_interface_class(hwnd, usb_device_interface_class);

    MSG msg;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) break;
        if (got == 0) {
            if (quit_asked) break;
            continue;  // posted by another program
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    if (usb_registration != nullptr) UnregisterDeviceNotification(usb_registration);
    if (hid_registration != nullptr) UnregisterDeviceNotification(hid_registration);
    UnregisterDeviceNotification(registration);
    take_cell(hwnd);
    DestroyWindow(hwnd);
    return std::nullopt;
}

}  // namespace mwb::platform::win32
