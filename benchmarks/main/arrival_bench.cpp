// How long a USB disk stays writable after its arrival reaches the
// application: from the frame that takes the DiskArrived event from the PnP
// channel and hands it to the disk guard to the moment the guard's read-only
// request is sent to the disk, for an armed blocker on the simulated
// machine. The guard keys the disk (serial query), decides and blocks; the
// row, the audit entries and the history's sighting follow once its outcome
// is taken in.
//
// Reported: the median (p50_us) and 90th percentile (p90_us) of every
// arrival measured, besides Google Benchmark's own manual-time figures.
// The machine's files live in a folder under the system's temporary folder
// (MWB_BENCH_DIR overrides it).
//
//   build/linux/benchmarks/main/arrival_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/sim_machine_access.hpp"
#include "platform/sim/machine.hpp"
#include "support/stamping_device_io.hpp"

namespace mwb::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::StampingDeviceIo;

// Only the disk guard and its lanes run: the disk-list refresh that every arrival asks
// for stays "in flight", so no worker thread runs beside the measurement.
// The store loader runs at once, so the log and the history are there.
class NoThreads final : public ThreadStarter {
public:
    ~NoThreads() override {
        for (auto& t : guard_) t.join();
    }
    void start(ThreadRole role, std::function<void()> body) override {
        if (role == ThreadRole::DiskGuard || role == ThreadRole::DiskLane) guard_.emplace_back(std::move(body));
        if (role == ThreadRole::StoreLoader) body();
    }

private:
    std::vector<std::thread> guard_;
};

void BM_ArrivalToReadOnlyRequest(benchmark::State& state) {
    const char* base = std::getenv("MWB_BENCH_DIR");
    const fs::path root = fs::path(base ? base : fs::temp_directory_path().string()) /
                          ("mwb-arrival-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    {
        sim::Machine machine(root);
        sim::SimDisk disk;
        disk.number = 2;
        disk.interface_path = sim::SimDisk::usbstor_path("BENCH");
        disk.descriptor = sim::SimDisk::descriptor_with_serial("BENCH0001");
        machine.disks().add(disk);
        StampingDeviceIo io(machine.disks());
        NoThreads threads;
        App app(sim_machine_access(machine, threads, SimPortOverrides{.device_io = &io}));
        app.take_in_frame();  // the stores
        app.toggle_armed();
        auto [tx, rx] = Channel<PnpEvent>::make();
        app.inbox.pnp.emplace(std::move(rx));

        std::vector<double> samples;
        for (auto _ : state) {
            tx.send(DiskArrived{disk.interface_path, 2, unix_millis(machine.now()), std::nullopt, std::nullopt});
            const auto taken = Clock::now();
            app.take_in_frame();
            Clock::time_point completed;
            if (!io.wait_completed(taken, completed)) {
                state.SkipWithError("never switched read-only");
                break;
            }
            const double seconds = std::chrono::duration<double>(io.sent() - taken).count();
            app.settle_disk_guard(std::chrono::seconds(5));
            state.SetIterationTime(seconds);
            samples.push_back(seconds * 1e6);
        }
        if (app.disks.rows.begin()->second.state != DiskRowState::Blocked) state.SkipWithError("not blocked");
        std::sort(samples.begin(), samples.end());
        if (!samples.empty()) {
            state.counters["p50_us"] = samples[samples.size() / 2];
            state.counters["p90_us"] = samples[samples.size() * 9 / 10];
        }
    }
    fs::remove_all(root);
}
BENCHMARK(BM_ArrivalToReadOnlyRequest)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace mwb::app
