// The USB rescan on the simulated machine, as the HID guard's thread runs it:
//
// - RescanWithHidPass: one rescan of a bus of 500 devices under 40 hubs (the
//   SetupAPI walk with every property read, the HID pass over the new
//   human-input devices with the HID guard ACTIVE, and the forest rebuilt).
//   Each iteration plugs in one new keyboard first, so the pass judges it,
//   lists it and disables it.
//
// A keyboard's arrival to its disable, through the listener and the guard's
// thread while the window is idle, busy or installing the driver, is
// hid_guard_bench's.
//
// The machine's files live in a folder under the system's temporary folder
// (MWB_BENCH_DIR overrides it).
//
//   build/linux/benchmarks/main/usb_tree_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/usb_tree.hpp"
#include "platform/sim/machine.hpp"
#include "records/hid_policy.hpp"

namespace mwb::app {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

fs::path bench_root(const char* name) {
    const char* base = std::getenv("MWB_BENCH_DIR");
    const fs::path root = fs::path(base ? base : fs::temp_directory_path().string()) /
                          (std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

sim::DeviceNode node(std::string id, std::optional<std::string> parent, std::string class_guid, std::string name,
                     std::vector<std::string> hardware_ids) {
    sim::DeviceNode d;
    d.instance_id = std::move(id);
    d.parent_id = std::move(parent);
    d.set_text(22, "USB");
    d.set_text(8, class_guid);
    d.set_text(12, name);
    d.set_text(0, "USB Input Device");
    d.set_text(11, "(Standard system devices)");
    d.set_text(13, "Port_#0001.Hub_#0002");
    d.registry_properties[1] = sim::reg_multi_sz(hardware_ids);
    return d;
}

constexpr const char* kHubClass = "{36fc9e60-c465-11cf-8056-444553540000}";
constexpr const char* kKeyboardClass = "{4d36e96b-e325-11ce-bfc1-08002be10318}";
constexpr const char* kMouseClass = "{4d36e96f-e325-11ce-bfc1-08002be10318}";

// 40 hubs and 460 devices, a third of them human-input devices.
void populate(sim::DeviceTree& tree) {
    std::vector<std::string> hubs;
    for (int r = 0; r < 4; ++r) {
        const std::string root = "USB\\ROOT_HUB30\\4&" + std::to_string(r);
        (void)tree.add_device(node(root, std::nullopt, kHubClass, "USB Root Hub", {"USB\\ROOT_HUB30"}));
        hubs.push_back(root);
        for (int h = 0; h < 9; ++h) {
            const std::string hub = "USB\\VID_05E3&PID_0610\\5&" + std::to_string(r) + "&" + std::to_string(h);
            (void)tree.add_device(node(hub, root, kHubClass, "Generic USB Hub", {"USB\\VID_05E3&PID_0610"}));
            hubs.push_back(hub);
        }
    }
    for (int i = 0; i < 460; ++i) {
        const char* cls = i % 3 == 0 ? kKeyboardClass : i % 3 == 1 ? kMouseClass : kHubClass;
        const std::string id = "USB\\VID_046D&PID_C077\\SER" + std::to_string(i);
        (void)tree.add_device(node(id, hubs[static_cast<std::size_t>(i) % hubs.size()], cls,
                                   i % 3 == 2 ? "USB Composite Device" : "USB Input Device",
                                   {"USB\\VID_046D&PID_C077&REV_7200", "USB\\VID_046D&PID_C077"}));
    }
}

struct Rig {
    explicit Rig(const char* name) : root(bench_root(name)), machine(root) {
        populate(machine.usb_devices());
        auto loaded = records::load_hid_policy(ctx);
        if (loaded) policy = std::move(*loaded);
        if (policy) policy->policy.mode = records::HidMode::Active;
        if (policy) access.policy = &policy->policy;
        refresh_usb_tree(state, ports, access);  // the baseline
    }
    ~Rig() { fs::remove_all(root); }

    sim::DeviceNode keyboard(int n) {
        return node("USB\\VID_1234&PID_5678\\KB" + std::to_string(n), "USB\\ROOT_HUB30\\4&0", kKeyboardClass,
                    "Late Keyboard", {"USB\\VID_1234&PID_5678"});
    }

    fs::path root;
    sim::Machine machine;
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    std::optional<records::HidPolicyStore> policy;
    std::optional<StoreStatus> hid_status;
    HidGuardAccess access{nullptr, hid_status, [](audit::AuditEvent) {}};
    UsbDevices state;
    UsbTreePorts ports{machine.usb_devices().tree_port(), machine.usb_devices().nodes_port(), machine.clock()};
};

void report(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p90_us"] = us[us.size() * 9 / 10];
}

void RescanWithHidPass(benchmark::State& state) {
    Rig rig("mwb-rescan-bench");
    int n = 0;
    std::vector<double> us;
    for (auto _ : state) {
        state.PauseTiming();
        (void)rig.machine.usb_devices().add_device(rig.keyboard(n));
        state.ResumeTiming();
        const auto start = SteadyClock::now();
        refresh_usb_tree(rig.state, rig.ports, rig.access);
        us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
        state.PauseTiming();
        // Back to 500 devices for the next round.
        (void)rig.machine.usb_devices().remove_device("USB\\VID_1234&PID_5678\\KB" + std::to_string(n++));
        rig.state.pending_hid.clear();
        refresh_usb_tree(rig.state, rig.ports, rig.access);
        state.ResumeTiming();
    }
    if (rig.state.last_scan.size() != 500) state.SkipWithError("the bus is not 500 devices");
    report(state, us);
}
BENCHMARK(RescanWithHidPass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace mwb::app
