#pragma once
// The simulated machine the Linux workbench's program runs against: the
// scenario it starts from (the one shipped with the program, or a file the
// examiner names) and the clock that plays the scenario's timeline.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "platform/sim/machine.hpp"

namespace mwb::entry {

// The environment variable that names a scenario file to run instead of the
// shipped one.
inline constexpr const char* scenario_variable = "MWB_SCENARIO";

// assets/scenarios/default.json, carried inside the program: a hub, a
// keyboard and a mouse, one USB disk present at start and a second that
// arrives six seconds later, and a second keyboard plugged in after twelve.
std::string_view default_scenario();

// Applies the scenario file at `path` (UTF-8), or the shipped one when
// absent. Errors name the file: "scenario {path}: {message}".
Result<void> load_program_scenario(sim::Machine& machine, const std::optional<std::string>& path);

// Applies the machine's timeline events (disks, USB devices) as their time
// comes, on a thread of its own, so that devices arrive and leave while the
// window runs. Stops (and joins) when destroyed.
class TimelinePlayer {
public:
    explicit TimelinePlayer(sim::Machine& machine);
    ~TimelinePlayer();
    TimelinePlayer(const TimelinePlayer&) = delete;
    TimelinePlayer& operator=(const TimelinePlayer&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace mwb::entry
