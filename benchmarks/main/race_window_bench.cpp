// The race window end to end, as the running program has it: a disk arrives
// on the simulated machine, the real PnP listener thread hears it and wakes
// the host's frame loop, whose frame takes the arrival in and switches the
// disk read-only. Measured from the arrival to the read-only request's
// completion, armed, with a device history of 0, 20,000 and 100,000 records.
//
//   RaceWindow/<records>   p50_ms, p90_ms, max_ms of the arrivals measured;
//                          audited_p50_ms: the median race_window_ms that the
//                          audit log records for them.
//   IdleFrames             frames the idle program draws per minute with two
//                          disks attached and none blocked (the loop runs on
//                          a headless window for six seconds).
//
// The machine's files live in a folder under the system's temporary folder
// (MWB_BENCH_DIR overrides it).
//
//   build/linux/benchmarks/main/race_window_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/sim_machine_access.hpp"
#include "audit_log/audit_entry.hpp"
#include "host/frame_loop.hpp"
#include "platform/sim/machine.hpp"
#include "records/history.hpp"
#include "support/stamping_device_io.hpp"

namespace mwb::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::StampingDeviceIo;

// A window without a screen: waits for pokes or the timeout, draws nothing,
// counts frames.
class HeadlessWindow final : public ui_kit::host_detail::NativeWindow {
public:
    bool wait_events(std::optional<std::chrono::milliseconds> timeout) override {
        std::unique_lock lock(mutex_);
        auto woken = [&] { return poked_ || closing_; };
        if (timeout) {
            cv_.wait_for(lock, *timeout, woken);
        } else {
            cv_.wait(lock, woken);
        }
        poked_ = false;
        return false;
    }
    void poke() override {
        std::lock_guard lock(mutex_);
        poked_ = true;
        cv_.notify_all();
    }
    bool close_requested() const override { return closing_; }
    void close() {
        closing_ = true;
        poke();
    }
    void begin_frame() override {}
    void end_frame() override { ++frames; }
    bool input_pending() const override { return false; }
    void set_modal_tick(std::function<void(bool)>) override {}
    float screen_height() const override { return 740; }
    float content_scale() const override { return 1; }
    std::expected<void, std::string> launch_browser(const std::string&) override { return {}; }
    ui_kit::FolderPick pick_folder(const std::string&) override { return std::optional<std::string>(); }

    std::atomic<std::uint64_t> frames{0};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool poked_ = false;
    std::atomic<bool> closing_{false};
};

// The frame's own work, as the program's frame does it before drawing; an
// arming asked for from outside is done in the frame, as a click would be.
class LoopApp final : public ui_kit::App {
public:
    LoopApp(app::App& app, std::atomic<bool>& arm) : app_(app), arm_(arm) {}
    void update(ui_kit::Host& host) override {
        if (arm_.exchange(false)) app_.toggle_armed();
        if (auto next = app_.take_in_frame()) host.request_repaint_after(*next);
    }
    void on_exit(ui_kit::Host&) override {}

private:
    app::App& app_;
    std::atomic<bool>& arm_;
};

fs::path bench_root(const std::string& name) {
    const char* base = std::getenv("MWB_BENCH_DIR");
    fs::path root = fs::path(base ? base : fs::temp_directory_path().string()) /
                    ("mwb-race-bench-" + std::to_string(::getpid())) / name;
    fs::remove_all(root);
    return root;
}

sim::SimDisk usb_disk(std::uint32_t number) {
    sim::SimDisk d;
    d.number = number;
    d.interface_path = sim::SimDisk::usbstor_path("RACE" + std::to_string(number));
    d.descriptor = sim::SimDisk::descriptor_with_serial("RACE" + std::to_string(number));
    d.model = "Flash Disk";
    d.volumes.push_back({'E', "EVIDENCE", "exFAT", 1u << 30, 1u << 20});
    return d;
}

void seed_history(sim::Machine& machine, std::size_t records) {
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    auto path = records::data_file_path(ctx, "history.json");
    if (!path) return;
    records::HistoryStore store{*path, {}, std::nullopt};
    for (std::size_t i = 0; i < records; ++i) {
        DeviceKey key = DeviceKey::serial("SEEN" + std::to_string(1000000 + i));
        store.records.emplace(key, records::new_history_record(key, "", "", "S", 1718000000));
    }
    (void)records::save_history(ctx, store);
}

// The program's loop on its own thread, over an App on `machine`.
struct RunningProgram {
    RunningProgram(sim::Machine& machine, platform::DeviceIo& io) : machine_(machine), io_(io) {
        loop_ = std::thread([this] {
            auto wake = std::make_shared<ui_kit::WakeSignal>();
            (void)ui_kit::host_detail::run_frame_loop(
                window,
                [&](ui_kit::Host& host) -> std::unique_ptr<ui_kit::App> {
                    app = std::make_unique<App>(
                        sim_machine_access(machine_, threads_, SimPortOverrides{.device_io = &io_}),
                        [handle = host.repaint_handle()] { handle.request_repaint(); });
                    ready.store(true);
                    return std::make_unique<LoopApp>(*app, arm);
                },
                wake);
            app.reset();
        });
        while (!ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RunningProgram() {
        window.close();
        loop_.join();
        machine_.notifications().close();
        threads_.join_all();
    }

    // Arms the blocker in the loop's next frame.
    void arm_in_frame() {
        arm.store(true);
        window.poke();
    }

    HeadlessWindow window;
    std::unique_ptr<App> app;  // used on the loop's thread only
    std::atomic<bool> arm{false};
    std::atomic<bool> ready{false};

private:
    sim::Machine& machine_;
    platform::DeviceIo& io_;
    KeptThreads threads_;
    std::thread loop_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void RaceWindow(benchmark::State& state) {
    const fs::path root = bench_root("race-" + std::to_string(state.range(0)));
    {
        sim::Machine machine(root);
        seed_history(machine, static_cast<std::size_t>(state.range(0)));
        StampingDeviceIo io(machine.disks());
        RunningProgram program(machine, io);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first disk list comes in
        program.arm_in_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        std::vector<double> samples;
        std::uint32_t number = 2;
        for (auto _ : state) {
            const auto arrived = Clock::now();
            machine.disks().arrive(usb_disk(number++));
            Clock::time_point completed;
            if (!io.wait_completed(arrived, completed)) {
                state.SkipWithError("the disk was never switched read-only");
                break;
            }
            const double seconds = std::chrono::duration<double>(completed - arrived).count();
            state.SetIterationTime(seconds);
            samples.push_back(seconds * 1e3);
            // The sighting's history save and the audit entries follow the
            // block in the same frame; the next disk arrives once they are done.
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + state.range(0) / 200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<double> audited;
        if (auto text = platform::read_to_end(**machine.files().open(
                root / "ProgramData" / "Marrowby" / "did-ezodizo" / "audit.jsonl", platform::OpenMode::Read))) {
            std::size_t start = 0;
            while (start < text->size()) {
                std::size_t lf = text->find('\n', start);
                if (lf == std::string::npos) lf = text->size();
                auto e = audit::parse_audit_entry(std::string_view(*text).substr(start, lf - start));
                if (e) {
                    if (const auto* b = std::get_if<audit::DeviceBlocked>(&e->event.value())) {
                        audited.push_back(static_cast<double>(b->race_window_ms));
                    }
                }
                start = lf + 1;
            }
        }
        state.counters["p50_ms"] = percentile(samples, 0.5);
        state.counters["p90_ms"] = percentile(samples, 0.9);
        state.counters["max_ms"] = percentile(samples, 1.0);
        state.counters["audited_p50_ms"] = percentile(audited, 0.5);
        state.counters["history_records"] = static_cast<double>(state.range(0));
    }
    fs::remove_all(root);
}
BENCHMARK(RaceWindow)->Arg(0)->Arg(20000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void IdleFrames(benchmark::State& state) {
    const fs::path root = bench_root("idle");
    {
        sim::Machine machine(root);
        machine.disks().add(usb_disk(2));
        machine.disks().add(usb_disk(3));
        StampingDeviceIo io(machine.disks());
        RunningProgram program(machine, io);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first disk list comes in
        for (auto _ : state) {
            const std::uint64_t before = program.window.frames.load();
            std::this_thread::sleep_for(std::chrono::seconds(6));
            state.counters["frames_per_minute"] = static_cast<double>(program.window.frames.load() - before) * 10;
        }
    }
    fs::remove_all(root);
}
BENCHMARK(IdleFrames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace mwb::app
