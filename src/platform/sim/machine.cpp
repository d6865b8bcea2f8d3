/*
 * Builds the simulated machine and runs its environment, clock and scenario loading.
 * SimEnvironment and SimClock are thin adapters through which the program's platform ports read
 * the machine's environment map and clock. The wall clock follows the host until set_time or
 * advance freezes it, while steady time is the host's plus every step taken; each advance then
 * calls every registered watcher. load_scenario parses JSON and hands each section to the
 * component that owns it.
 */
#include "platform/sim/machine.hpp"

#include <thread>

#include "platform/sim/scenario_reader.hpp"

namespace mwb::sim {
namespace {

class SimEnvironment final : public platform::Environment {
public:
    explicit SimEnvironment(const Machine& m) : machine_(m) {}
    std::optional<std::string> get(std::string_view name) const override { return machine_.env(name); }

private:
    const Machine& machine_;
};

class SimClock final : public platform::Clock {
public:
    explicit SimClock(Machine& m) : machine_(m) {}
    SystemTime now() const override { return machine_.now(); }
    platform::SteadyTime steady_now() const override { return machine_.steady_now(); }
    // The machine keeps the watchers under ids it hands out; see watch_steps.
    std::uint64_t watch(std::function<void()> stepped) const override {
        return machine_.watch_steps(std::move(stepped));
    }
    void unwatch(std::uint64_t id) const override { machine_.unwatch_steps(id); }

private:
    Machine& machine_;
};

}  // namespace

Machine::Machine(platform::Path root)
    : root_(std::move(root)),
      environment_(std::make_unique<SimEnvironment>(*this)),
      clock_(std::make_unique<SimClock>(*this)),
      files_(platform::make_host_file_system()),
      secrets_(platform::make_host_secrets()) {
    // Environment paths point into root_, e.g. root /m gives PROGRAMDATA /m/ProgramData.
    set_env("PROGRAMDATA", platform::path_to_utf8(root_ / "ProgramData"));
    set_env("APPDATA", platform::path_to_utf8(root_ / "Users" / "examiner" / "AppData" / "Roaming"));
    set_env("TEMP", platform::path_to_utf8(root_ / "Temp"));
    // The folders every Windows machine has; the data folders come with use.
    for (const platform::Path& folder :
         {root_ / "ProgramData", root_ / "Temp", root_ / "Windows" / "System32" / "drivers"}) {
        static_cast<void>(files_->create_directories(folder));  // a missing one fails the call that needs it
    }
    // Runs in the body, after every member initialiser has made programs_ and web_.
    web_->install(*programs_);
}

// Members go in reverse declaration order, so file_entries_ would otherwise be destroyed before
// programs_; releasing the holds first lets their releases reach a live FileEntries.
Machine::~Machine() { programs_->release_detached_holds(); }

// A nullopt value keeps the name present but unset; env then answers nullopt, as for a name never
// set.
void Machine::set_env(std::string name, std::optional<std::string> value) { env_[std::move(name)] = std::move(value); }

std::optional<std::string> Machine::env(std::string_view name) const {
    auto it = env_.find(name);
    if (it == env_.end()) return std::nullopt;
    return it->second;
}

void Machine::set_time(SystemTime t) {
    std::lock_guard lock(clock_mutex_);
    fixed_time_ = t;
}

void Machine::advance(std::chrono::milliseconds d) {
    {
        std::lock_guard lock(clock_mutex_);
        // A clock that follows the host freezes at host time plus d: e.g. advance(5s) at host time
        // T leaves now() at T+5s and steady_now 5 s further on.
        fixed_time_ = (fixed_time_ ? *fixed_time_ : std::chrono::system_clock::now()) + d;
        stepped_ += d;
    }
    // Outside the clock's lock: a watcher takes its waiter's lock, under
    // which the waiter reads the clock.
    std::lock_guard lock(watch_mutex_);
    // Watchers run while watch_mutex_ is held, so one must not call watch_steps or unwatch_steps
    // itself, and an unwatch waits for a running call to end.
    for (const auto& [id, stepped] : watchers_) stepped();
}

platform::SteadyTime Machine::steady_now() const {
    std::lock_guard lock(clock_mutex_);
    // set_time never touches stepped_, so only advance moves steady time.
    return std::chrono::steady_clock::now() + stepped_;
}

std::uint64_t Machine::watch_steps(std::function<void()> stepped) {
    std::lock_guard lock(watch_mutex_);
    // Ids start at 1 and only grow, so none is reused within one machine.
    const std::uint64_t id = next_watcher_++;
    watchers_.emplace(id, std::move(stepped));
    return id;
}

void Machine::unwatch_steps(std::uint64_t id) {
    std::lock_guard lock(watch_mutex_);
    watchers_.erase(id);
}

void Machine::pause(std::chrono::milliseconds d) {
    bool frozen = false;
    {
        std::lock_guard lock(clock_mutex_);
        // Only the frozen state is read under the lock; advance takes the lock again itself.
        frozen = fixed_time_.has_value();
    }
    if (!frozen) {
        std::this_thread::sleep_for(d);
        return;
    }
    // E.g. pause(250ms) on a frozen clock records "wait 250 ms" and moves both clocks by 250 ms
    // without sleeping.
    record("wait " + std::to_string(d.count()) + " ms");
    advance(d);
}

SystemTime Machine::now() const {
    std::lock_guard lock(clock_mutex_);
    return fixed_time_ ? *fixed_time_ : std::chrono::system_clock::now();
}

Result<void> Machine::load_scenario(std::string_view json_text) {
    auto doc = json::parse_strict(json_text);
    if (!doc) return fail(Error::invalid_data("scenario: " + doc.error().message()));
    if (!doc->is_object()) return fail(Error::invalid_data("scenario: the top level must be an object"));
    // Sections apply in the order the parsed object yields them and each takes effect at once, so
    // an error returns with the earlier sections already applied.
    for (const auto& [section, value] : doc->items()) {
        if (section == "env") {
            if (!value.is_object()) return fail(Error::invalid_data("scenario: `env` must be an object"));
            for (const auto& [name, v] : value.items()) {
                // null unsets a variable; any other non-string value rejects the scenario at that
                // point.
                if (v.is_null()) {
                    set_env(name, std::nullopt);
                } else if (v.is_string()) {
                    set_env(name, v.get<std::string>());
                } else {
                    return fail(Error::invalid_data("scenario: env `" + name + "` must be a string or null"));
                }
            }
        } else if (section == "clock_unix_ms") {
            auto ms = json::read_i64(value);
            if (!ms) return fail(Error::invalid_data("scenario: clock_unix_ms: " + ms.error().message()));
            // The value counts milliseconds from the clock's epoch; a count that overflows the
            // time type fails instead of wrapping.
            auto t = scenario::clock_after(SystemTime(), *ms);
            if (!t) return fail(scenario::error("clock_unix_ms", scenario::clock_overflow_text));
            set_time(*t);
        } else if (section == "usb_devices") {
            if (auto r = usb_devices_.load_section(value); !r) return r;
        } else if (section == "usb_timeline") {
            if (auto r = usb_devices_.load_timeline(value); !r) return r;
        } else if (section == "disks") {
            if (auto r = disks_->load(value); !r) return r;
        } else if (section == "registry") {
            if (auto r = registry_->load(value); !r) return r;
        } else if (section == "web") {
            if (auto r = web_->load(value); !r) return r;
        } else if (section == "programs") {
            if (auto r = programs_->load(value); !r) return r;
        } else {
            // An unknown section name is an error rather than being skipped.
            return fail(Error::invalid_data("scenario: unknown section `" + section + "`"));
        }
    }
    return {};
}

}  // namespace mwb::sim
