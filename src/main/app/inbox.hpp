#pragma once
// The receiving ends of the channels the worker threads and the PnP listener
// send on. Each is absent once its sender is gone and nothing waits in it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/workers.hpp"
#include "common/channel.hpp"
#include "pnp_listener/pnp_listener.hpp"

namespace mwb::app {

// What wakes the frame loop when the PnP listener has sent an event, so the
// event is taken in at once instead of at the next timed frame. Set by the
// program's entry once its loop exists; safe to call from any thread.
class EventWake {
public:
    void set(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }
    void notify() {
        std::lock_guard lock(mutex_);
        if (wake_) wake_();
    }

private:
    std::mutex mutex_;
    std::function<void()> wake_;
};

struct Inbox {
    std::optional<Channel<WorkerMsg>::Receiver> disk_list;
    std::optional<Channel<WorkerMsg>::Receiver> lockdown;
    std::optional<Channel<PnpEvent>::Receiver> pnp;
    std::shared_ptr<EventWake> pnp_wake = std::make_shared<EventWake>();
};

// Takes every value waiting in `rx` without blocking; drops the receiving
// end once no sender is left and nothing waits.
template <class T>
std::vector<T> drain(std::optional<typename Channel<T>::Receiver>& rx) {
    std::vector<T> out;
    if (!rx) return out;
    while (auto v = rx->try_recv()) out.push_back(std::move(*v));
    if (rx->disconnected()) rx.reset();
    return out;
}

}  // namespace mwb::app
