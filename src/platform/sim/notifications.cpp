/*
 * Queues device-change messages and delivers them to a handler on the thread that calls run, as a
 * window's message loop would. Posting threads append a message with its optional broadcast bytes
 * and wake the loop; run takes messages one at a time, calls the handler outside the lock and
 * records each reply. close ends a run once the queue is drained, and fail_setup makes the next
 * run fail before it listens.
 */
#include "platform/sim/notifications.hpp"

#include "common/le_bytes.hpp"
#include "common/utf16.hpp"

namespace mwb::sim {

namespace db = platform::dev_broadcast;

// Starts from a zeroed buffer of the fixed volume size and writes size, device type, unit mask and
// flags little-endian at their layout offsets.
std::string volume_broadcast(std::uint32_t unit_mask, std::uint16_t flags) {
    std::string b(db::volume_size, '\0');
    le::write(b, db::size, static_cast<std::uint32_t>(db::volume_size));
    le::write(b, db::device_type, platform::dbt_devtyp_volume);
    le::write(b, db::volume_unit_mask, unit_mask);
    le::write(b, db::volume_flags, flags);
    return b;
}

std::string interface_broadcast(const platform::InterfaceClass& interface_class, std::string_view path) {
    std::u16string name = utf16::from_utf8(path) + u'\0';
    // The name is UTF-16 with its terminating null, two bytes per unit after the name's offset;
    // e.g. path "ab" adds 6 bytes, and the size field records the whole buffer.
    std::string b(db::interface_name + 2 * name.size(), '\0');
    le::write(b, db::size, static_cast<std::uint32_t>(b.size()));
    le::write(b, db::device_type, platform::dbt_devtyp_deviceinterface);
    for (std::size_t i = 0; i < interface_class.size(); ++i) {
        // The class identifier is copied as raw bytes in its stored order.
        b[db::interface_class_guid + i] = static_cast<char>(interface_class[i]);
    }
    for (std::size_t i = 0; i < name.size(); ++i) le::write(b, db::interface_name + 2 * i, name[i]);
    return b;
}

std::string disk_interface_broadcast(std::string_view path) {
    return interface_broadcast(platform::disk_interface_class, path);
}

void Notifications::post(std::uint32_t event, std::optional<std::string> broadcast) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({event, std::move(broadcast)});
    }
    // Notified after unlocking, so the woken loop does not block on the mutex at once.
    wake_.notify_all();
}

void Notifications::post_volume(std::uint32_t event, std::uint32_t unit_mask, std::uint16_t flags) {
    post(event, volume_broadcast(unit_mask, flags));
}

void Notifications::post_disk_interface(std::uint32_t event, std::string_view path) {
    post(event, disk_interface_broadcast(path));
}

void Notifications::close() {
    {
        std::lock_guard lock(mutex_);
        // closed_ stays set until a run sees it with an empty queue.
        closed_ = true;
    }
    wake_.notify_all();
}

void Notifications::fail_setup(platform::ListenerStep step, std::uint32_t code) {
    std::lock_guard lock(mutex_);
    setup_failure_ = platform::ListenerSetupError{step, code};
}

std::optional<std::string> Notifications::window_class() const {
    std::lock_guard lock(mutex_);
    return window_class_;
}

bool Notifications::listening() const {
    std::lock_guard lock(mutex_);
    return listening_;
}

std::vector<platform::DeviceChangeReply> Notifications::replies() const {
    std::lock_guard lock(mutex_);
    return replies_;
}

std::size_t Notifications::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::optional<platform::ListenerSetupError> Notifications::run(std::string_view window_class,
                                                               platform::DeviceChangeHandler& handler) {
    std::unique_lock lock(mutex_);
    window_class_ = std::string(window_class);
    // A set failure is used once: run returns it without listening and clears it, so the next run
    // goes ahead.
    if (setup_failure_) {
        auto failure = *setup_failure_;
        setup_failure_.reset();
        return failure;
    }
    listening_ = true;
    for (;;) {
        wake_.wait(lock, [&] { return !queue_.empty() || closed_; });
        // Waking with an empty queue means close, so messages queued before close are still
        // delivered first; the flag is reset so a later run listens again.
        if (queue_.empty()) {
            closed_ = false;
            break;
        }
        Message m = std::move(queue_.front());
        queue_.pop_front();
        // The handler runs unlocked so it can post or close, and the clock is read for each
        // message at delivery.
        lock.unlock();
        const SystemTime received_at = clock_.now();
        std::optional<std::string_view> broadcast;
        // The view points into m, which lives until the handler returns.
        if (m.broadcast) broadcast = *m.broadcast;
        auto reply = handler.on_device_change(m.event, broadcast, received_at);
        lock.lock();
        replies_.push_back(reply);
        // HandledQuit stops the loop and leaves any later messages queued for the next run.
        if (reply == platform::DeviceChangeReply::HandledQuit) break;
    }
    listening_ = false;
    return std::nullopt;
}

}  // namespace mwb::sim
