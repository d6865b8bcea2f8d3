// How long a keyboard that arrives stays enabled, as the running program has
// it: a keyboard is plugged into the simulated machine (its notification
// posted), the real PnP listener thread hears it, and the HID guard (ACTIVE,
// the keyboard never approved) disables it. Measured from the plug-in to
// the return of the call that disables the node, while the window's thread
// is, on its own thread:
//
//   Idle            taking a frame whenever woken (and every 5 ms);
//   BusyWindow      in a frame that holds it for 2 s (the keyboard arrives
//                   100 ms into it);
//   DuringInstall   running INSTALL DRIVER, whose installation waits 500 ms
//                   once the driver's service has started (the keyboard
//                   arrives 100 ms after the click).
//
// Reported: p50_ms, p99_ms, max_ms of the arrivals measured; beside them
// row_p50_ms, row_p99_ms, row_max_ms, the figure each keyboard's PENDING
// APPROVALS row shows (from the arrival notification's time to the return
// of the disabling call, in whole ms, as the program measures it). The HID
// guard's audit entries carry no time.
// The machine's files live in a folder under the system's temporary folder
// (MWB_BENCH_DIR overrides it).
//
//   build/linux/benchmarks/main/hid_guard_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/sim_machine_access.hpp"
#include "platform/sim/machine.hpp"
#include "support/bench_support.hpp"

namespace mwb::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A device-node port that notes when a disable has returned.
class StampingDeviceNodes final : public platform::DeviceNodes {
public:
    explicit StampingDeviceNodes(platform::DeviceNodes& inner) : inner_(inner) {}
    platform::CmResult<platform::DevInst> locate(std::string_view id, std::uint32_t flags) override {
        return inner_.locate(id, flags);
    }
    platform::ConfigRet enable(platform::DevInst node, std::uint32_t flags) override {
        return inner_.enable(node, flags);
    }
    platform::ConfigRet setup(platform::DevInst node, std::uint32_t flags) override {
        return inner_.setup(node, flags);
    }
    platform::ConfigRet query_and_remove(platform::DevInst node, std::uint32_t flags) override {
        return inner_.query_and_remove(node, flags);
    }
    platform::ConfigRet disable(platform::DevInst node, std::uint32_t flags) override {
        auto r = inner_.disable(node, flags);
        std::lock_guard lock(mutex_);
        disabled_ = Clock::now();
        done_.notify_all();
        return r;
    }
    // Waits for a disable later than `since`; false after 10 s.
    bool wait_disabled(Clock::time_point since, Clock::time_point& at) {
        std::unique_lock lock(mutex_);
        const bool ok = done_.wait_for(lock, 10s, [&] { return disabled_ > since; });
        at = disabled_;
        return ok;
    }

private:
    platform::DeviceNodes& inner_;
    std::mutex mutex_;
    std::condition_variable done_;
    Clock::time_point disabled_{};
};

// The window's thread: an App over the machine, a frame whenever woken and
// every 5 ms, and what the benchmark asks of it done in its next frame.
class Window {
public:
    Window(sim::Machine& machine, platform::DeviceNodes& nodes, ThreadStarter& threads) {
        thread_ = std::thread([this, &machine, &nodes, &threads] {
            App app(sim_machine_access(machine, threads, SimPortOverrides{.device_nodes = &nodes}), [this] { poke(); });
            ready_.store(true);
            while (!closing_.load()) {
                if (int ms = busy_ms_.exchange(0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                if (install_.exchange(false)) app.install_shadow_driver();
                if (uninstall_.exchange(false)) app.uninstall_shadow_driver();
                app.take_in_frame();
                {
                    std::lock_guard lock(shown_mutex_);
                    shown_ = app.usb.hold_ms;
                }
                driver_running_.store(app.shadow.driver_status.kind == shadow_install::DriverStatus::Kind::Running);
                std::unique_lock lock(mutex_);
                woken_.wait_for(lock, 5ms, [&] { return poked_ || closing_.load(); });
                poked_ = false;
            }
        });
        while (!ready_.load()) std::this_thread::sleep_for(1ms);
    }
    ~Window() {
        closing_.store(true);
        poke();
        thread_.join();
    }
    void poke() {
        std::lock_guard lock(mutex_);
        poked_ = true;
        woken_.notify_all();
    }
    void busy(int ms) {
        busy_ms_.store(ms);
        poke();
    }
    void install() {
        install_.store(true);
        poke();
    }
    void uninstall() {
        uninstall_.store(true);
        poke();
    }
    bool driver_running() const { return driver_running_.load(); }
    // The figure the row of `id` shows, once the window has taken it in; nullopt after 5 s.
    std::optional<std::uint64_t> shown_hold_ms(const std::string& id) {
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(shown_mutex_);
                if (auto it = shown_.find(id); it != shown_.end()) return it->second;
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

private:
    std::mutex shown_mutex_;
    std::map<std::string, std::uint64_t> shown_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool poked_ = false;
    std::atomic<bool> ready_{false};
    std::atomic<bool> closing_{false};
    std::atomic<int> busy_ms_{0};
    std::atomic<bool> install_{false};
    std::atomic<bool> uninstall_{false};
    std::atomic<bool> driver_running_{false};
};

sim::DeviceNode keyboard(int n) {
    sim::DeviceNode d;
    d.instance_id = "USB\\VID_1234&PID_5678\\KB" + std::to_string(n);
    d.parent_id = "USB\\ROOT_HUB30\\4&0";
    d.set_text(22, "USB");
    d.set_text(8, "{4d36e96b-e325-11ce-bfc1-08002be10318}");
    d.set_text(12, "Late Keyboard");
    const std::vector<std::string> ids{"USB\\VID_1234&PID_5678"};
    d.registry_properties[1] = sim::reg_multi_sz(ids);
    return d;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

enum class Load {
    Idle,
    BusyWindow,
    DuringInstall
};

void KeyboardArrivalToDisable(benchmark::State& state, Load load) {
    bench::Workspace workspace("mwb-hid-guard-bench");
    {
        sim::Machine machine(workspace.root());
        for (const char* f : {"Temp", "Windows/System32/drivers"}) fs::create_directories(workspace.root() / f);
        fs::create_directories(workspace.root() / "ProgramData" / "Marrowby" / "did-ezodizo");
        std::ofstream(workspace.root() / "ProgramData" / "Marrowby" / "did-ezodizo" / "hid-policy.json")
            << R"({"version": 1, "policy": {"mode": "Active", "approvals": [], "denies": []}})";
        sim::DeviceNode hub;
        hub.instance_id = "USB\\ROOT_HUB30\\4&0";
        hub.set_text(22, "USB");
        hub.set_text(8, "{36fc9e60-c465-11cf-8056-444553540000}");
        (void)machine.usb_devices().add_device(hub);
        StampingDeviceNodes nodes(machine.usb_devices().nodes_port());
        KeptThreads threads;
        std::vector<double> samples;
        std::vector<double> shown;
        {
            Window window(machine, nodes, threads);
            std::this_thread::sleep_for(300ms);  // the stores and the first enumeration
            int n = 0;
            for (auto _ : state) {
                if (load == Load::BusyWindow) {
                    window.busy(2000);
                    std::this_thread::sleep_for(100ms);
                } else if (load == Load::DuringInstall) {
                    window.uninstall();
                    std::this_thread::sleep_for(300ms);
                    window.install();
                    std::this_thread::sleep_for(100ms);
                }
                const auto arrived = Clock::now();
                (void)machine.usb_devices().arrive(keyboard(n));
                Clock::time_point disabled;
                if (!nodes.wait_disabled(arrived, disabled)) {
                    state.SkipWithError("the keyboard was never disabled");
                    break;
                }
                const double seconds = std::chrono::duration<double>(disabled - arrived).count();
                state.SetIterationTime(seconds);
                samples.push_back(seconds * 1e3);
                auto row = window.shown_hold_ms("USB\\VID_1234&PID_5678\\KB" + std::to_string(n));
                if (!row) {
                    state.SkipWithError("the keyboard's row showed no figure");
                    break;
                }
                shown.push_back(static_cast<double>(*row));
                if (load == Load::BusyWindow) std::this_thread::sleep_for(2100ms);  // the busy frame ends
                if (load == Load::DuringInstall) {
                    std::this_thread::sleep_for(700ms);  // the installation ends
                    if (!window.driver_running()) state.SkipWithError("the driver was not installed");
                }
                (void)machine.usb_devices().leave("USB\\VID_1234&PID_5678\\KB" + std::to_string(n++));
                std::this_thread::sleep_for(20ms);
            }
        }
        machine.notifications().close();
        threads.join_all();
        state.counters["p50_ms"] = percentile(samples, 0.5);
        state.counters["p99_ms"] = percentile(samples, 0.99);
        state.counters["max_ms"] = percentile(samples, 1.0);
        state.counters["row_p50_ms"] = percentile(shown, 0.5);
        state.counters["row_p99_ms"] = percentile(shown, 0.99);
        state.counters["row_max_ms"] = percentile(shown, 1.0);
    }
}

BENCHMARK_CAPTURE(KeyboardArrivalToDisable, Idle, Load::Idle)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_CAPTURE(KeyboardArrivalToDisable, BusyWindow, Load::BusyWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(KeyboardArrivalToDisable, DuringInstall, Load::DuringInstall)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace mwb::app
