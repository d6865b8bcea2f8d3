#pragma once
// The device notifications port over RegisterClassExW, CreateWindowExW,
// RegisterDeviceNotificationW, the GetMessageW loop and
// UnregisterDeviceNotification.
//
// The listener's window is a hidden top-level window, never shown: Windows
// sends broadcasts such as volume arrivals only to top-level windows, never to
// message-only ones.

#include "platform/clock.hpp"
#include "platform/device_notifications.hpp"

namespace mwb::platform::win32 {

class Win32DeviceNotifications final : public DeviceNotifications {
public:
    // `clock` stamps each WM_DEVICECHANGE as it enters the window procedure.
    explicit Win32DeviceNotifications(const Clock& clock) : clock_(clock) {}
    std::optional<ListenerSetupError> run(std::string_view window_class, DeviceChangeHandler& handler) override;

private:
    const Clock& clock_;
};

}  // namespace mwb::platform::win32
