#pragma once
// The PnP listener: a thread of its own that hears Windows announce disks and
// volumes arriving and leaving, and sends each as a PnpEvent on a channel
// whose receiving end the GUI thread owns. It keeps no other state, touches
// none of the application's data, asks no device anything (a disk's number is
// asked by the disk guard) and is never restarted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/ascii.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "platform/device_io.hpp"
#include "platform/device_notifications.hpp"

namespace mwb {

struct DiskArrived {
    std::string path;  // the device-interface path, as UTF-8
    // Absent from the listener: the disk guard asks it from `path` (and
    // reports it absent when the open or the query failed).
    std::optional<std::uint32_t> disk_number;
    std::uint64_t at_ms = 0;  // when the notification reached the program
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    bool operator==(const DiskArrived&) const = default;
};

struct DiskRemoved {
    std::string path;
    bool operator==(const DiskRemoved&) const = default;
};

struct VolumeArrived {
    std::string letters;  // "E:,F:"
    std::string root;     // "E:\", the lowest letter's root; empty without letters
    std::uint64_t at_ms = 0;
    // Media arrived in a drive that stays (DBTF_MEDIA): a card into an
    // attached reader, which brings no disk arrival.
    bool media = false;
    bool operator==(const VolumeArrived&) const = default;
};

struct VolumeRemoved {
    std::string letters;
    bool operator==(const VolumeRemoved&) const = default;
};

// A human-input or USB device interface arrived: the USB rescan with its HID
// pass runs in the next frame instead of waiting for its 2.5 s.
struct UsbDeviceArrived {
    std::string path;  // the device-interface path, as UTF-8
    std::uint64_t at_ms = 0;
    bool operator==(const UsbDeviceArrived&) const = default;
};

// The listener's set-up failed; nothing follows it.
struct ListenerError {
    std::string text;
    bool operator==(const ListenerError&) const = default;
};

using PnpEvent = std::variant<DiskArrived, DiskRemoved, VolumeArrived, VolumeRemoved, ListenerError, UsbDeviceArrived>;

inline constexpr std::string_view pnp_window_class = "MarrowbyDidEzodizo_PnpListener";

// Called on the listener thread after every event sent, so that the receiver
// takes it in at once instead of at its next timed look: the GUI host's
// thread-safe wake-up. Empty: nobody is woken.
using Wake = std::function<void()>;

// Where disk arrivals and removals, and human-input or USB device arrivals,
// go instead of the channel: the disk guard, which switches a disk read-only,
// and the HID guard, which judges a keyboard, without waiting for the
// window. Returns false once the guard is gone. Empty: they go on the
// channel.
using DiskHandOff = std::function<bool(PnpEvent)>;

// The instance id of the USB device above a disk interface ("USB\VID_…"),
// from the device tree; nullopt when there is none. Empty: the ids are read
// from the interface path alone.
using UsbAncestorOf = std::function<std::optional<std::string>(std::string_view interface_path)>;

struct PnpListenerPorts {
    platform::DeviceNotifications& notifications;
    Wake wake = {};
    DiskHandOff disks = {};
    UsbAncestorOf usb_ancestor = {};
};

// The body of the listener thread: sets the listener up and runs its message
// loop until a send fails (the receiver is gone) or the window goes. A failed
// set-up sends one ListenerError and returns. Every event sent is followed by
// `ports.wake`.
void pnp_listener_thread(PnpListenerPorts ports, Channel<PnpEvent>::Sender sender);

// What the window procedure does with WM_DEVICECHANGE: an arrival or complete
// removal of a volume or a disk interface becomes an event; the arrival of a
// human-input or USB device interface becomes UsbDeviceArrived, and their
// removal is handled without an event (the rescan notices it); any other
// event, or a message without a broadcast, goes to DefWindowProcW.
class PnpWindowHandler final : public platform::DeviceChangeHandler {
public:
    explicit PnpWindowHandler(Channel<PnpEvent>::Sender sender, Wake wake = {}, DiskHandOff disks = {},
                              UsbAncestorOf usb_ancestor = {})
        : sender_(std::move(sender)),
          wake_(std::move(wake)),
          disks_(std::move(disks)),
          usb_ancestor_(std::move(usb_ancestor)) {}

    // Every event's time is `received_at`: an arrival's race window runs
    // from there. A disk arrival carries its path and the vendor and
    // product ids of its USB ancestor (else those its path names), not its
    // number: nothing here waits for a device.
    platform::DeviceChangeReply on_device_change(std::uint32_t event, std::optional<std::string_view> broadcast,
                                                 SystemTime received_at) override;
    // False when the receiver is gone; wakes the receiver after a send. A
    // disk arrival or removal, or a USB device arrival, goes to the hand-off
    // when there is one; a media arrival goes to it as well as to the
    // receiver (whose disk list it refreshes).
    bool send(PnpEvent event) {
        const bool guarded = std::holds_alternative<DiskArrived>(event) || std::holds_alternative<DiskRemoved>(event) ||
                             std::holds_alternative<UsbDeviceArrived>(event);
        if (disks_ && guarded) return disks_(std::move(event));
        if (const auto* volume = std::get_if<VolumeArrived>(&event); disks_ && volume && volume->media) {
            if (!disks_(*volume)) return false;
        }
        if (!sender_.send(std::move(event))) return false;
        if (wake_) wake_();
        return true;
    }

private:
    Channel<PnpEvent>::Sender sender_;
    Wake wake_;
    DiskHandOff disks_;
    UsbAncestorOf usb_ancestor_;
};

// "RegisterClassExW failed (GetLastError=N)" and the like.
std::string listener_error_text(const platform::ListenerSetupError& error);

// The USB vendor and product ids in an interface path ("vid_" and "pid_",
// in either case, each followed by hexadecimal digits).
std::pair<std::optional<std::uint16_t>, std::optional<std::uint16_t>> parse_vid_pid(std::string_view path);
// Whether a DEV_BROADCAST_DEVICEINTERFACE_W names the human-input or the USB
// device interface class.
bool is_usb_device_interface(std::string_view broadcast);
// "E:,F:" for the bits 0 to 25 of a unit mask (A for bit 0).
std::string drive_letters(std::uint32_t unit_mask);
// "E:\" for the lowest of those bits; empty when none is set.
std::string first_drive_root(std::uint32_t unit_mask);
// The device-interface path of a DEV_BROADCAST_DEVICEINTERFACE_W: at most
// (dbcc_size - 30) / 2 units of its name, up to the first NUL; unpaired
// surrogates become U+FFFD.
std::string interface_path(std::string_view broadcast);
// The Windows disk number of the device at `path`; an error for an empty path
// (nothing is opened) or when the open or the query fails.
Result<std::uint32_t> query_disk_number(platform::DeviceIo& devices, std::string_view path);

}  // namespace mwb
