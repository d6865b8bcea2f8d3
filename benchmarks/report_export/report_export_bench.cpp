// The forensic report's speed and memory: ExportReport/<lib>/<entries>
// writes the JSON and PDF reports of a chained, signed audit log of 100,000
// and 300,000 entries (every kind of event, arrivals and blocks most often,
// as a working log holds them), checking every entry's signature with
// libsodium (lib 0, the program's) or libgcrypt (lib 1), with the process's
// peak resident memory and its growth during the export as counters, and
// the size of the log and of both reports. Beside it, in the same run, the
// export's floor: every entry's signature checked once with libsodium,
// spread over the cores, plus one read of the log (floor_s, the mean of a
// measure before and one after the export; ratio is the export's time over
// it), and the time of each part of the export (survey_s, verdict_s,
// timeline_s, front_pages_s, pdf_save_s, json_s).
// VerifyReportLog/<lib>/<entries> times the verdict's walk alone over the
// same logs.
//
//   build/linux/benchmarks/report_export/report_export_bench
//
// The log is made once in a folder under the system's temporary folder
// (MWB_BENCH_DIR overrides it) and removed at exit.

#include <benchmark/benchmark.h>

#include "support/bench_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "audit_log/audit_entry.hpp"
#include "audit_log/verify_chain.hpp"
#include "crypto/crypto.hpp"
#include "platform/clock.hpp"
#include "report_export/report_export.hpp"
#include "support/working_log_events.hpp"
#include "base/hex.hpp"

namespace mwb::report {
namespace {

namespace fs = std::filesystem;
using namespace audit;

bench::Workspace& workspace() {
    static bench::Workspace w("mwb-report-bench");
    return w;
}

const crypto::Ed25519Key& bench_key() {
    static const crypto::Ed25519Key key = crypto::Ed25519Key::from_seed(crypto::sha256("report bench key"));
    return key;
}

const fs::path& chained_log(std::uint64_t entries) {
    static std::map<std::uint64_t, fs::path> made;
    fs::path& path = made[entries];
    if (!path.empty()) return path;
    path = workspace().root() / ("audit-" + std::to_string(entries) + ".jsonl");
    std::ofstream out(path, std::ios::binary);
    std::string prev(genesis_prev_hash);
    for (std::uint64_t seq = 1; seq <= entries; ++seq) {
        AuditEntry e{seq, 1718000000000 + static_cast<std::int64_t>(seq), mwb::test::working_log_event(seq), prev, "",
                     ""};
        e.hash = crypto::sha256_hex(*audit_hash_input(e.sequence, e.timestamp_unix_ms, e.event, e.prev_hash));
        e.signature = hex::encode(*bench_key().sign(e.hash));
        out << *e.serialize_compact() << '\n';
        prev = e.hash;
    }
    return path;
}

// The export's floor: `entries` signature checks with libsodium spread over
// as many threads as cores (run, so that they meet the same load as the
// export), and one read of the log through the file port.
double floor_seconds(platform::FileSystem& files, const fs::path& log, std::uint64_t entries) {
    using Clock = std::chrono::steady_clock;
    const crypto::Ed25519PublicKey key = bench_key().public_key();
    const std::string hash = crypto::sha256_hex("a line of the log");
    const crypto::Ed25519Signature signature = *bench_key().sign(hash);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::uint64_t> verified{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cores; ++t) {
        threads.emplace_back([&, share = entries / cores + (t < entries % cores ? 1 : 0)] {
            std::uint64_t ok = 0;
            for (std::uint64_t i = 0; i < share; ++i) ok += crypto::ed25519_verify(key, hash, signature) ? 1u : 0u;
            verified += ok;
        });
    }
    for (auto& t : threads) t.join();
    auto file = files.open(log, platform::OpenMode::Read);
    if (!file || verified != entries) return 0.0;
    char buffer[8192];
    for (;;) {
        auto n = (*file)->read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

void ExportReport(benchmark::State& state) {
    const bool gcrypt = state.range(0) == 1;
    const auto entries = static_cast<std::uint64_t>(state.range(1));
    const fs::path& log = chained_log(entries);
    auto files = platform::make_host_file_system();
    platform::SystemClock clock;
    const ReportSource source{log, std::make_shared<const crypto::Ed25519Key>(bench_key().clone()), {}};
    crypto::detail::use_gcrypt_ed25519(gcrypt);
    state.SetLabel(gcrypt ? "libgcrypt" : "libsodium");
    const ReportRequest request{workspace().root() / "reports", "CASE-2026-0451", "J. Examiner"};
    fs::create_directories(request.output_dir);
    const double rss_before = bench::peak_rss_mib();
    ReportOutcome outcome;
    ExportPhases phases;
    ExportProgress progress;
    progress.phases = &phases;
    double floor = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        floor = floor_seconds(*files, log, entries);
        state.ResumeTiming();
        auto r = export_forensic_report(*files, clock, source, request, &progress);
        state.PauseTiming();
        floor = (floor + floor_seconds(*files, log, entries)) / 2;
        state.ResumeTiming();
        if (!r || r->entry_count != entries || !r->chain_intact) {
            state.SkipWithError(r ? "the report did not list every entry of an intact chain"
                                  : r.error().message().c_str());
            break;
        }
        outcome = *r;
    }
    crypto::detail::use_gcrypt_ed25519(false);
    state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
    state.counters["peak_rss_growth_MiB"] = bench::peak_rss_mib() - rss_before;
    state.counters["log_MiB"] = static_cast<double>(fs::file_size(log)) / (1 << 20);
    state.counters["floor_s"] = floor;
    if (floor > 0) state.counters["ratio"] = seconds(phases.total) / floor;
    state.counters["survey_s"] = seconds(phases.survey);
    state.counters["verdict_s"] = seconds(phases.verdict);
    state.counters["timeline_s"] = seconds(phases.timeline);
    state.counters["front_pages_s"] = seconds(phases.front_pages);
    state.counters["pdf_save_s"] = seconds(phases.pdf_save);
    state.counters["json_s"] = seconds(phases.json);
    if (!outcome.pdf_path.empty()) {
        state.counters["json_MiB"] = static_cast<double>(fs::file_size(outcome.json_path)) / (1 << 20);
        state.counters["pdf_MiB"] = static_cast<double>(fs::file_size(outcome.pdf_path)) / (1 << 20);
    }
}
BENCHMARK(ExportReport)
    ->ArgsProduct({{0, 1}, {100000, 300000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The export's verdict alone: the signed chain walk over the same logs, every
// signature checked, with either library.
void VerifyReportLog(benchmark::State& state) {
    const bool gcrypt = state.range(0) == 1;
    const auto entries = static_cast<std::uint64_t>(state.range(1));
    const fs::path& log = chained_log(entries);
    auto files = platform::make_host_file_system();
    const crypto::Ed25519PublicKey keys[] = {bench_key().public_key()};
    crypto::detail::use_gcrypt_ed25519(gcrypt);
    state.SetLabel(gcrypt ? "libgcrypt" : "libsodium");
    const double rss_before = bench::peak_rss_mib();
    for (auto _ : state) {
        audit::ChainVerdict v = audit::verify_signed_chain(*files, log, keys);
        if (!v.intact() || v.entries != entries) state.SkipWithError("the chain does not verify");
    }
    crypto::detail::use_gcrypt_ed25519(false);
    state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
    state.counters["peak_rss_growth_MiB"] = bench::peak_rss_mib() - rss_before;
}
BENCHMARK(VerifyReportLog)
    ->ArgsProduct({{0, 1}, {100000, 300000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace mwb::report
