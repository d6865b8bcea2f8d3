// The race window end to end, as the running program has it: a disk arrives
// on the simulated machine, the real PnP listener thread hears it and hands
// it to the disk guard's thread, which switches the disk read-only; the
// host's frame loop takes the outcome in and audits it. Measured from the
// arrival to the read-only request's completion, armed, with a device
// history of 0, 20,000 and 100,000 records.
//
//   RaceWindow/<records>   p50_ms, p90_ms, p99_ms, max_ms of the arrivals
//                          measured; audited_p50_ms, audited_p99_ms,
//                          audited_max_ms: the race_window_ms that the audit
//                          log records for them.
//   BackToBack/<disks>     that many disks arrive at once, again and again;
//                          each disk measured from its arrival to its own
//                          read-only request's return, and its audited window.
//   DuringHistorySave      a disk arrives while the history save of the
//                          previous arrival (100,000 records) is running.
//   BusyWindow             a disk arrives while the window's thread is busy
//                          for 2 s.
//   BesideAStalledDisk     a disk arrives 1 s after another whose every
//                          request (serial query, switch) answers only after
//                          10 s; only the second disk counts.
//   IdleFrames             frames the idle program draws per minute with two
//                          disks attached and none blocked (the loop runs on
//                          a headless window for six seconds).
//   IdleBlockedDisks/<n>   the idle program with n disks blocked, counters
//                          on: frames a second, the CPU it takes and the
//                          disk requests it makes a second.
//
// The machine's files live in a folder under the system's temporary folder
// (MWB_BENCH_DIR overrides it).
//
//   build/linux/benchmarks/main/race_window_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>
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
#include "device_control/storage_policy.hpp"
#include "host/frame_loop.hpp"
#include "platform/sim/machine.hpp"
#include "records/history.hpp"
#include "support/seeded_history.hpp"
#include "support/stamping_device_io.hpp"

namespace mwb::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::seed_history;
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
    LoopApp(app::App& app, std::atomic<bool>& arm, std::atomic<bool>& armed, std::atomic<int>& busy_ms)
        : app_(app), arm_(arm), armed_(armed), busy_ms_(busy_ms) {}
    void update(ui_kit::Host& host) override {
        if (arm_.exchange(false)) {
            app_.toggle_armed();
            armed_.store(app_.protection.armed);
        }
        // A frame that holds the window's thread (an export, a mount).
        if (int busy = busy_ms_.exchange(0); busy > 0) std::this_thread::sleep_for(std::chrono::milliseconds(busy));
        if (auto next = app_.take_in_frame()) host.request_repaint_after(*next);
    }
    void on_exit(ui_kit::Host&) override {}

private:
    app::App& app_;
    std::atomic<bool>& arm_;
    std::atomic<bool>& armed_;
    std::atomic<int>& busy_ms_;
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
                    return std::make_unique<LoopApp>(*app, arm, armed, busy_ms);
                },
                wake);
            app.reset();
        });
        while (!ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RunningProgram() {
        window.close();
        loop_.join();
        // As the program's end does: the listener's loop and the waits for
        // slow disks end before the threads are joined.
        machine_.notifications().close();
        machine_.disks().end_waits();
        threads_.join_all();
    }

    // Arms the blocker in the loop's next frame.
    void arm_in_frame() {
        arm.store(true);
        window.poke();
    }
    // Holds the loop's next frame for `ms`.
    void busy_frame(int ms) {
        busy_ms.store(ms);
        window.poke();
    }

    HeadlessWindow window;
    std::unique_ptr<App> app;  // used on the loop's thread only
    std::atomic<bool> arm{false};
    std::atomic<bool> armed{false};  // as the last arming frame left it
    std::atomic<int> busy_ms{0};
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

struct AuditedWindow {
    std::uint32_t disk_number = 0;
    double ms = 0;
};

// The disk number and race_window_ms of every DeviceBlocked in the machine's
// audit log, in the log's order.
std::vector<AuditedWindow> audited_blocks(sim::Machine& machine, const fs::path& root) {
    std::vector<AuditedWindow> audited;
    auto file = machine.files().open(root / "ProgramData" / "Marrowby" / "did-ezodizo" / "audit.jsonl",
                                     platform::OpenMode::Read);
    if (!file) return audited;
    auto text = platform::read_to_end(**file);
    if (!text) return audited;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t lf = text->find('\n', start);
        if (lf == std::string::npos) lf = text->size();
        auto e = audit::parse_audit_entry(std::string_view(*text).substr(start, lf - start));
        if (e) {
            if (const auto* b = std::get_if<audit::DeviceBlocked>(&e->event.value())) {
                audited.push_back({b->disk_number, static_cast<double>(b->race_window_ms)});
            }
        }
        start = lf + 1;
    }
    return audited;
}

// The race_window_ms of every DeviceBlocked in the machine's audit log.
std::vector<double> audited_windows(sim::Machine& machine, const fs::path& root) {
    std::vector<double> windows;
    for (const auto& a : audited_blocks(machine, root)) windows.push_back(a.ms);
    return windows;
}

void report(benchmark::State& state, const std::vector<double>& samples, const std::vector<double>& audited) {
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p90_ms"] = percentile(samples, 0.9);
    state.counters["p99_ms"] = percentile(samples, 0.99);
    state.counters["max_ms"] = percentile(samples, 1.0);
    state.counters["audited_p50_ms"] = percentile(audited, 0.5);
    state.counters["audited_p99_ms"] = percentile(audited, 0.99);
    state.counters["audited_max_ms"] = percentile(audited, 1.0);
    state.counters["audited_n"] = static_cast<double>(audited.size());
}

// The program's first disk list comes in for `settle_ms`; then it is armed.
void arm_when_settled(RunningProgram& program, int settle_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    program.arm_in_frame();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!program.armed.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Disk `number` arrives now; its time to the read-only request's completion
// becomes the iteration's time and a sample. False (the benchmark skipped)
// when it never comes.
bool measured_arrival(benchmark::State& state, sim::Machine& machine, StampingDeviceIo& io, std::uint32_t number,
                      std::vector<double>& samples) {
    const auto arrived = Clock::now();
    machine.disks().arrive(usb_disk(number));
    Clock::time_point completed;
    if (!io.wait_completed(number, arrived, completed)) {
        state.SkipWithError("the disk was never switched read-only");
        return false;
    }
    const double seconds = std::chrono::duration<double>(completed - arrived).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e3);
    return true;
}

void RaceWindow(benchmark::State& state) {
    const fs::path root = bench_root("race-" + std::to_string(state.range(0)));
    {
        sim::Machine machine(root);
        seed_history(machine, static_cast<std::size_t>(state.range(0)));
        StampingDeviceIo io(machine.disks());
        RunningProgram program(machine, io);
        arm_when_settled(program, 200);
        std::vector<double> samples;
        std::uint32_t number = 2;
        for (auto _ : state) {
            if (!measured_arrival(state, machine, io, number++, samples)) break;
            // The audit entries follow the block in the window's next frame and
            // the sighting's history save runs on a worker; the next disk
            // arrives once they are done.
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + state.range(0) / 200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        report(state, samples, audited_windows(machine, root));
        state.counters["history_records"] = static_cast<double>(state.range(0));
    }
    fs::remove_all(root);
}
BENCHMARK(RaceWindow)->Arg(0)->Arg(20000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Waits until disks `first` to `first + count - 1` are all read-only.
bool wait_blocked(sim::Machine& machine, std::uint32_t first, std::uint32_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::uint32_t blocked = 0;
        for (std::uint32_t n = first; n < first + count; ++n) {
            if (auto d = machine.disks().disk(n); d && d->read_only) ++blocked;
        }
        if (blocked == count) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// `range(0)` disks arrive at once, armed, over and over (each batch on new
// numbers); each disk counts, measured from its own arrival to its own
// read-only request's return, and so does each audited race window.
void BackToBack(benchmark::State& state) {
    const auto disks = static_cast<std::uint32_t>(state.range(0));
    const fs::path root = bench_root("back-to-back-" + std::to_string(disks));
    {
        sim::Machine machine(root);
        StampingDeviceIo io(machine.disks());
        RunningProgram program(machine, io);
        arm_when_settled(program, 200);
        std::uint32_t number = 2;
        std::vector<double> samples;
        for (auto _ : state) {
            const auto first = Clock::now();
            std::vector<Clock::time_point> arrived;
            for (std::uint32_t i = 0; i < disks; ++i) {
                arrived.push_back(Clock::now());
                machine.disks().arrive(usb_disk(number + i));
            }
            Clock::time_point last = first;
            bool all = true;
            for (std::uint32_t i = 0; i < disks; ++i) {
                Clock::time_point completed;
                all = io.wait_completed(number + i, arrived[i], completed);
                if (!all) break;
                samples.push_back(std::chrono::duration<double, std::milli>(completed - arrived[i]).count());
                last = std::max(last, completed);
            }
            if (!all) {
                state.SkipWithError("a disk was never switched read-only");
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(last - first).count());
            number += disks;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        report(state, samples, audited_windows(machine, root));
    }
    fs::remove_all(root);
}
BENCHMARK(BackToBack)->Arg(2)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A disk arrives 5 ms after another, whose sighting starts a save of a
// 100,000-record history on a worker; only the second disk's window counts.
void DuringHistorySave(benchmark::State& state) {
    const fs::path root = bench_root("during-save");
    {
        sim::Machine machine(root);
        seed_history(machine, 100000);
        StampingDeviceIo io(machine.disks());
        RunningProgram program(machine, io);
        arm_when_settled(program, 500);
        std::uint32_t number = 2;
        std::vector<double> samples;
        for (auto _ : state) {
            machine.disks().arrive(usb_disk(number));
            if (!wait_blocked(machine, number, 1)) {
                state.SkipWithError("the first disk was never switched read-only");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // its save is under way
            if (!measured_arrival(state, machine, io, number + 1, samples)) break;
            number += 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the saves end
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto audited = audited_windows(machine, root);
        // Every second entry is a disk that arrived during a save.
        std::vector<double> during;
        for (std::size_t i = 1; i < audited.size(); i += 2) during.push_back(audited[i]);
        report(state, samples, during);
    }
    fs::remove_all(root);
}
BENCHMARK(DuringHistorySave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A disk arrives while a frame holds the window's thread for 2 s.
void BusyWindow(benchmark::State& state) {
    const fs::path root = bench_root("busy-window");
    {
        sim::Machine machine(root);
        seed_history(machine, 100000);
        StampingDeviceIo io(machine.disks());
        RunningProgram program(machine, io);
        arm_when_settled(program, 500);
        std::uint32_t number = 2;
        std::vector<double> samples;
        for (auto _ : state) {
            program.busy_frame(2000);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the frame is under way
            if (!measured_arrival(state, machine, io, number++, samples)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // the busy frame ends
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        report(state, samples, audited_windows(machine, root));
    }
    fs::remove_all(root);
}
BENCHMARK(BusyWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A disk arrives 1 s after another whose every request answers only after
// 10 s (its serial query and its switch are in hand); only the second disk's
// window counts. The stalled disks stay stalled until the program ends.
void BesideAStalledDisk(benchmark::State& state) {
    const fs::path root = bench_root("beside-a-stalled-disk");
    {
        sim::Machine machine(root);
        StampingDeviceIo io(machine.disks());
        RunningProgram program(machine, io);
        arm_when_settled(program, 200);
        std::uint32_t number = 2;
        std::vector<double> samples;
        std::vector<std::uint32_t> measured;
        for (auto _ : state) {
            sim::SimDisk stalled = usb_disk(number);
            stalled.answer_after = std::chrono::seconds(10);
            machine.disks().arrive(stalled);
            std::this_thread::sleep_for(std::chrono::seconds(1));  // its requests are in hand
            if (!measured_arrival(state, machine, io, number + 1, samples)) break;
            measured.push_back(number + 1);
            number += 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<double> audited;
        for (const auto& a : audited_blocks(machine, root)) {
            if (std::find(measured.begin(), measured.end(), a.disk_number) != measured.end()) audited.push_back(a.ms);
        }
        report(state, samples, audited);
    }
    fs::remove_all(root);
}
BENCHMARK(BesideAStalledDisk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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

// A device port that counts the handles opened on physical drives (each
// request to a disk opens one).
class CountingDeviceIo final : public platform::DeviceIo {
public:
    explicit CountingDeviceIo(platform::DeviceIo& inner) : inner_(inner) {}
    Result<std::unique_ptr<platform::Device>> open(std::string_view path, platform::DeviceAccess access) override {
        if (path.starts_with("\\\\.\\PhysicalDrive")) ++opens;
        return inner_.open(path, access);
    }
    std::atomic<std::uint64_t> opens{0};

private:
    platform::DeviceIo& inner_;
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The idle program, counters on, with that many disks blocked: frames a
// second, the CPU it takes (share of one core) and the disk requests it
// makes a second (counter samples) over six seconds.
void IdleBlockedDisks(benchmark::State& state) {
    const auto disks = static_cast<std::uint32_t>(state.range(0));
    const fs::path root = bench_root("idle-blocked-" + std::to_string(disks));
    {
        sim::Machine machine(root);
        machine.registry().set(partmgr_parameters_key, enable_counter_for_ioctl_value,
                               {platform::reg_dword, std::string("\1\0\0\0", 4)});
        CountingDeviceIo counting(machine.disks());
        StampingDeviceIo io(counting);
        RunningProgram program(machine, io);
        arm_when_settled(program, 200);
        for (std::uint32_t i = 0; i < disks; ++i) machine.disks().arrive(usb_disk(2 + i));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        auto all_blocked = [&] {
            for (std::uint32_t i = 0; i < disks; ++i) {
                auto d = machine.disks().disk(2 + i);
                if (!d || !d->read_only) return false;
            }
            return true;
        };
        while (!all_blocked() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the audit entries and the history save
        for (auto _ : state) {
            const std::uint64_t frames = program.window.frames.load();
            const std::uint64_t opens = counting.opens.load();
            const double cpu = cpu_seconds();
            std::this_thread::sleep_for(std::chrono::seconds(6));
            state.counters["frames_per_s"] = static_cast<double>(program.window.frames.load() - frames) / 6;
            state.counters["cpu_share_of_a_core"] = (cpu_seconds() - cpu) / 6;
            state.counters["disk_requests_per_s"] = static_cast<double>(counting.opens.load() - opens) / 6;
        }
    }
    fs::remove_all(root);
}
BENCHMARK(IdleBlockedDisks)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace mwb::app
