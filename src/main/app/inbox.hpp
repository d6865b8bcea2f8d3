#pragma once
// The receiving ends of the channels the worker threads and the PnP listener
// send on. Each is absent once its sender is gone and nothing waits in it.

#include <optional>
#include <utility>
#include <vector>

#include "app/hid_guard.hpp"
#include "app/shadow_state.hpp"
#include "app/stores.hpp"
#include "app/workers.hpp"
#include "base/channel.hpp"
#include "pnp_listener/pnp_listener.hpp"

namespace mwb::app {

struct Inbox {
    std::optional<Channel<WorkerMsg>::Receiver> disk_list;
    std::optional<Channel<WorkerMsg>::Receiver> lockdown;
    std::optional<Channel<PnpEvent>::Receiver> pnp;
    // The HID guard's outcomes.
    std::optional<Channel<HidOutcome>::Receiver> hid;
    // The shadow action's worker.
    std::optional<Channel<ShadowActionDone>::Receiver> shadow;
    std::optional<Channel<StoreLoadMsg>::Receiver> stores;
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
