/*
 * Loads the simulated machine's starting scenario from the embedded default or a named file. It
 * also runs TimelinePlayer's thread, which applies due disk and USB events about every 50 ms until
 * the destructor sets stopping_ and joins.
 */
#include "entry/sim_scenario.hpp"

#include <chrono>
#include <cstddef>

namespace mwb::entry {

namespace embedded {
extern const unsigned char default_scenario[];
extern const std::size_t default_scenario_size;
}  // namespace embedded

std::string_view default_scenario() {
    return {reinterpret_cast<const char*>(embedded::default_scenario), embedded::default_scenario_size};
}

Result<void> load_program_scenario(sim::Machine& machine, const std::optional<std::string>& path) {
    if (!path) return machine.load_scenario(default_scenario());
    auto prefixed = [&](const Error& e) { return Error::invalid_data("scenario " + *path + ": " + e.message()); };
    auto file = machine.files().open(platform::path_from_utf8(*path), platform::OpenMode::Read);
    if (!file) return fail(prefixed(file.error()));
    auto text = platform::read_to_end(**file);
    if (!text) return fail(prefixed(text.error()));
    if (auto loaded = machine.load_scenario(*text); !loaded) return fail(prefixed(loaded.error()));
    return {};
}

TimelinePlayer::TimelinePlayer(sim::Machine& machine) {
    thread_ = std::thread([this, &machine] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // The lock is released while events are applied, so the destructor can set stopping_
            // without waiting for them.
            lock.unlock();
            machine.disks().apply_due_events();
            machine.usb_devices().apply_due_events();
            lock.lock();
            // A stop set while events were being applied is seen by the predicate before sleeping.
            // Otherwise the wait ends after 50 ms or on notify.
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; });
        }
    });
}

TimelinePlayer::~TimelinePlayer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

}  // namespace mwb::entry
