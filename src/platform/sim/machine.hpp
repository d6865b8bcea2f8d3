#pragma once
// The simulated Windows machine: one model of the machine's state that the
// Linux build of the program and the tests run against.
//
// It holds the state (environment, clock, USB devices, disks, registry and
// programs), records every effect the system asks of it as one line
// of text, and loads a scenario file (JSON) that describes the machine at start.
// Files live in the host's real file system under the machine's root folder.
// Nothing here runs threads, and nothing sleeps but `pause` while the clock
// follows the host's: tests set the state, step the machine and read its
// effects on the calling thread. The clock and the effects may be used from
// any thread: the program's threads read the clock while a test moves it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "base/result.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/secrets.hpp"
#include "platform/sim/device_tree.hpp"
#include "platform/sim/disks.hpp"
#include "platform/sim/file_entries.hpp"
#include "platform/sim/notifications.hpp"
#include "platform/sim/program_host.hpp"
#include "platform/sim/programs.hpp"
#include "platform/sim/registry.hpp"
#include "platform/sim/system_folders.hpp"
#include "platform/sim/virtual_disk_driver.hpp"
#include "platform/sim/web_service.hpp"

namespace mwb::sim {

class Machine {
public:
    // `root` holds the machine's folders: ProgramData, the user's AppData and
    // the temporary folder, whose paths the environment points at.
    explicit Machine(platform::Path root);
    // What the machine's programs hold goes before the file entries it holds.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Applies a scenario (JSON text) on top of the machine's state.
    Result<void> load_scenario(std::string_view json_text);

    const platform::Path& root() const { return root_; }

    // --- state -----------------------------------------------------------
    void set_env(std::string name, std::optional<std::string> value);
    std::optional<std::string> env(std::string_view name) const;

    // Freezes the clock at `t`.
    void set_time(SystemTime t);
    // Moves the clock on by `d` (freezing it `d` after the host's time when
    // it followed the host's), in one step; its monotonic time jumps by `d`
    // too, and the clock's watchers are called.
    void advance(std::chrono::milliseconds d);
    SystemTime now() const;
    // The host's monotonic time plus every step of `advance` (a wall clock
    // set with `set_time` does not move it): the program keeps real time,
    // and a test steps past a limit without waiting for it.
    platform::SteadyTime steady_now() const;
    // See platform::Clock::watch and unwatch.
    std::uint64_t watch_steps(std::function<void()> stepped);
    void unwatch_steps(std::uint64_t id);
    // A fixed wait of the system: a frozen clock moves on by `d` and the wait
    // is noted as the effect "wait N ms"; a clock that follows the host's
    // waits for real.
    void pause(std::chrono::milliseconds d);

    // --- effects ---------------------------------------------------------
    // Safe from any thread: workers run programs and write the registry.
    void record(std::string effect) {
        std::lock_guard l(effects_mutex_);
        effects_.push_back(std::move(effect));
    }
    std::vector<std::string> effects() const {
        std::lock_guard l(effects_mutex_);
        return effects_;
    }
    void clear_effects() {
        std::lock_guard l(effects_mutex_);
        effects_.clear();
    }

    // --- ports -----------------------------------------------------------
    platform::Environment& environment() { return *environment_; }
    platform::Clock& clock() { return *clock_; }
    platform::FileSystem& files() { return *files_; }
    // The host's entries; ownership is the machine's own (see file_entries.hpp).
    FileEntries& file_entries() { return file_entries_; }
    // The Windows, program-data and temporary folders under the root.
    SystemFolders& folders() { return folders_; }
    // The host's secrets: random source, private folder and file, sealing.
    platform::Secrets& secrets() { return *secrets_; }

    // --- components ------------------------------------------------------
    DeviceTree& usb_devices() { return usb_devices_; }
    Disks& disks() { return *disks_; }
    RegistryHive& registry() { return *registry_; }
    Programs& programs() { return *programs_; }
    Notifications& notifications() { return *notifications_; }
    VirtualDiskDriver& virtual_disk_driver() { return *virtual_disk_driver_; }
    // The pages curl.exe reaches; scenario section "web".
    WebService& web() { return *web_; }
    SimProgramHost& program_host() { return *program_host_; }

private:
    platform::Path root_;
    std::map<std::string, std::optional<std::string>, std::less<>> env_;
    mutable std::mutex clock_mutex_;
    std::optional<SystemTime> fixed_time_;           // under clock_mutex_
    std::chrono::steady_clock::duration stepped_{};  // under clock_mutex_
    // Held while a watcher is called, so that none runs after its unwatch.
    std::mutex watch_mutex_;
    std::map<std::uint64_t, std::function<void()>> watchers_;  // under watch_mutex_
    std::uint64_t next_watcher_ = 1;                           // under watch_mutex_
    mutable std::mutex effects_mutex_;
    std::vector<std::string> effects_;
    std::unique_ptr<platform::Environment> environment_;
    std::unique_ptr<platform::Clock> clock_;
    std::unique_ptr<platform::FileSystem> files_;
    // Stamps its messages with the clock above, made before it.
    std::unique_ptr<Notifications> notifications_ = std::make_unique<Notifications>(*clock_);
    std::unique_ptr<Programs> programs_ = std::make_unique<Programs>(*this);
    std::unique_ptr<RegistryHive> registry_ = std::make_unique<RegistryHive>(*this);
    std::unique_ptr<Disks> disks_ = std::make_unique<Disks>(*this, *notifications_, *programs_);
    DeviceTree usb_devices_{*this};
    std::unique_ptr<WebService> web_ = std::make_unique<WebService>(*this);
    std::unique_ptr<SimProgramHost> program_host_ = std::make_unique<SimProgramHost>(*this);
    std::unique_ptr<platform::Secrets> secrets_;
    FileEntries file_entries_;
    SystemFolders folders_{root_};
    std::unique_ptr<VirtualDiskDriver> virtual_disk_driver_ = std::make_unique<VirtualDiskDriver>(*this);
};

}  // namespace mwb::sim
