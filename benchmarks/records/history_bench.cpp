// The device history's save and load with many records:
//   HistorySave/<n>       save_history of n records (text, temporary file,
//                         flush, rename);
//   WriteSameBytes/<n>    the same bytes written to a file with one flush, for
//                         the ratio (run both in one run);
//   HistoryText/<n>       the file's text alone, built in memory (the part of
//                         the save that is not the file system's);
//   HistoryLoad/<n>       load_history of n records, with the file's size and
//                         the growth of the process's peak resident memory
//                         while loading (the peak is reset first).
// The machine's files live in a folder under the system's temporary folder
// (MWB_BENCH_DIR overrides it).
//
//   build/linux/benchmarks/records/history_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/sim/machine.hpp"
#include "records/history.hpp"
#include "support/process_memory.hpp"

namespace mwb::records {
namespace {

namespace fs = std::filesystem;

fs::path bench_root() {
    static const fs::path root = [] {
        const char* base = std::getenv("MWB_BENCH_DIR");
        fs::path r = fs::path(base ? base : fs::temp_directory_path().string()) /
                     ("mwb-history-bench-" + std::to_string(::getpid()));
        fs::create_directories(r);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(bench_root(), ec);
        });
        return r;
    }();
    return root;
}

// A store of `n` records like those an examiner's machine collects.
HistoryStore store_of(std::size_t n, const Path& path) {
    HistoryStore store{path, {}, std::nullopt};
    for (std::size_t i = 0; i < n; ++i) {
        DeviceKey key = i % 4 == 3 ? DeviceKey::composite(static_cast<std::uint16_t>(0x0781 + (i >> 16)),
                                                          static_cast<std::uint16_t>(i & 0xFFFF),
                                                          static_cast<std::uint32_t>(i % 16))
                                   : DeviceKey::serial("4C5300012311221150" + std::to_string(100000 + i));
        HistoryRecord r = new_history_record(key, "SanDisk Ultra USB Device", "SanDisk", "4C530001231122115043",
                                             1718000000 + static_cast<std::int64_t>(i));
        r.policy = static_cast<Policy>(i % 4);
        r.times_seen = static_cast<std::uint32_t>(i % 97 + 1);
        store.records.insert_or_assign(std::move(key), std::move(r));
    }
    return store;
}

using bench::current_rss_mib;
using bench::peak_rss_mib;
using bench::reset_peak_rss;

struct Fixture {
    explicit Fixture(std::size_t n)
        : machine(bench_root() / ("m" + std::to_string(n))),
          ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()} {}
    sim::Machine machine;
    StoreContext ctx;
};

void HistorySave(benchmark::State& state) {
    auto n = static_cast<std::size_t>(state.range(0));
    Fixture f(n);
    auto path = data_file_path(f.ctx, "history.json");
    if (!path) return state.SkipWithError(path.error().message().c_str());
    HistoryStore store = store_of(n, *path);
    for (auto _ : state) {
        if (auto saved = save_history(f.ctx, store); !saved) state.SkipWithError(saved.error().message().c_str());
    }
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(*path)) / (1 << 20);
}
BENCHMARK(HistorySave)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void WriteSameBytes(benchmark::State& state) {
    auto n = static_cast<std::size_t>(state.range(0));
    Fixture f(n);
    auto path = data_file_path(f.ctx, "plain.json");
    if (!path) return state.SkipWithError(path.error().message().c_str());
    const std::string bytes = history_file_text(store_of(n, *path));
    for (auto _ : state) {
        auto file = f.machine.files().open(*path, platform::OpenMode::WriteTruncate);
        if (!file) return state.SkipWithError(file.error().message().c_str());
        if (auto w = platform::write_all(**file, bytes); !w) state.SkipWithError(w.error().message().c_str());
        if (auto fl = (*file)->flush(); !fl) state.SkipWithError(fl.error().message().c_str());
    }
    state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}
BENCHMARK(WriteSameBytes)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void HistoryText(benchmark::State& state) {
    auto n = static_cast<std::size_t>(state.range(0));
    const HistoryStore store = store_of(n, Path("history.json"));
    for (auto _ : state) benchmark::DoNotOptimize(history_file_text(store));
}
BENCHMARK(HistoryText)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void HistoryLoad(benchmark::State& state) {
    auto n = static_cast<std::size_t>(state.range(0));
    Fixture f(n);
    auto path = data_file_path(f.ctx, "history.json");
    if (!path) return state.SkipWithError(path.error().message().c_str());
    if (auto saved = save_history(f.ctx, store_of(n, *path)); !saved) {
        return state.SkipWithError(saved.error().message().c_str());
    }
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak_rss();
        const double before = current_rss_mib();
        state.ResumeTiming();
        auto loaded = load_history(f.ctx);
        if (!loaded || loaded->records.size() != n || loaded->quarantined_to) {
            return state.SkipWithError("the history did not load whole");
        }
        growth = std::max(growth, peak_rss_mib() - before);
    }
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(*path)) / (1 << 20);
    state.counters["peak_rss_growth_MiB"] = growth;
}
BENCHMARK(HistoryLoad)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mwb::records
