#pragma once
// System clock port: wall-clock time, which may read before 1970, and the
// monotonic time that limits and waits are measured on.

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/time.hpp"

namespace mwb::platform {

using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SystemTime now() const = 0;
    // Monotonic time: it never goes back, and a change of the wall clock
    // does not move it.
    virtual SteadyTime steady_now() const { return std::chrono::steady_clock::now(); }
    // Until `unwatch(id)`, `stepped` is called each time the monotonic time
    // jumps ahead at once (a clock that moves only with the host's never
    // does), so that a wait for a point of it can end; it runs on the thread
    // that moved the clock and must not call `watch` or `unwatch`. Returns
    // the id.
    virtual std::uint64_t watch(std::function<void()> stepped) const {
        static_cast<void>(stepped);
        return 0;
    }
    // Once it returns, the `stepped` of `id` is not running and is not called
    // again.
    virtual void unwatch(std::uint64_t id) const { static_cast<void>(id); }
};

// The host's wall clock.
class SystemClock final : public Clock {
public:
    SystemTime now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace mwb::platform
