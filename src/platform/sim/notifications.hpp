#pragma once
// The simulated machine's device notifications: the WM_DEVICECHANGE messages
// that Windows sends the listener window, queued as the machine's disks and
// volumes arrive and leave (or as a test posts them). Each is stamped with the
// machine's clock as it is handed to the handler, as the Windows listener's
// window procedure stamps it on entry.
//
// `run` is the listener's message loop: it hands each queued message to the
// handler on the calling thread, in order, and waits for more while the window
// lives. It returns when the handler asks to quit, or when `close` was called
// (the window destroyed) and the queue is empty. A test queues its messages,
// calls `close` and then `run`, so that everything happens on its own thread;
// each `close` ends one loop.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/device_notifications.hpp"

namespace mwb::sim {

class Notifications final : public platform::DeviceNotifications {
public:
    explicit Notifications(const platform::Clock& clock) : clock_(clock) {}

    // Queues one WM_DEVICECHANGE: its wparam and the broadcast structure at
    // its lparam (nullopt for a null lparam).
    void post(std::uint32_t event, std::optional<std::string> broadcast);
    // A DEV_BROADCAST_VOLUME of `unit_mask` (`flags`: DBTF_MEDIA for a
    // media change).
    void post_volume(std::uint32_t event, std::uint32_t unit_mask, std::uint16_t flags = 0);
    // A DEV_BROADCAST_DEVICEINTERFACE_W of the disk class named `path`.
    void post_disk_interface(std::uint32_t event, std::string_view path);

    // Destroys the listener window: the running loop (or the next one)
    // returns once the queue is empty.
    void close();
    // Makes the next set-up fail at `step` with the Windows error `code`.
    void fail_setup(platform::ListenerStep step, std::uint32_t code);

    // The window class of the last set-up, and whether a loop is running.
    std::optional<std::string> window_class() const;
    bool listening() const;
    // What the handler answered to each message delivered, in order.
    std::vector<platform::DeviceChangeReply> replies() const;
    std::size_t pending() const;

    std::optional<platform::ListenerSetupError> run(std::string_view window_class,
                                                    platform::DeviceChangeHandler& handler) override;

private:
    struct Message {
        std::uint32_t event;
        std::optional<std::string> broadcast;
    };

    const platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    bool closed_ = false;
    bool listening_ = false;
    std::optional<platform::ListenerSetupError> setup_failure_;
    std::optional<std::string> window_class_;
    std::vector<platform::DeviceChangeReply> replies_;
};

// The bytes Windows delivers for a volume and for a disk-class interface.
std::string volume_broadcast(std::uint32_t unit_mask, std::uint16_t flags = 0);
std::string disk_interface_broadcast(std::string_view path);
// A DEV_BROADCAST_DEVICEINTERFACE_W of any interface class.
std::string interface_broadcast(const platform::InterfaceClass& interface_class, std::string_view path);

}  // namespace mwb::sim
