// The audit log's speed and memory:
//   VerifyChain        verify_chain over a 1 GB log, in bytes per second;
//   VerifySignedChain  the same log with every entry's signature checked
//                      (libsodium), with the peak resident memory;
//   Ed25519Verify/<lib>, Ed25519Sign/<lib>, Sha256/<lib>
//                      one operation, lib 0 libsodium, lib 1 libgcrypt: the
//                      side-by-side measure behind the choice of library;
//   OpensslSha256      `openssl dgst -sha256` over the same file, for the ratio
//                      (run both in one run: --benchmark_filter='VerifyChain|Openssl');
//   OpenLog/<MB>       AuditLog::open of a log of that size (100 MB, 1 GB), with
//                      the process's peak resident memory as a counter;
//   Append             entries per second, each flushed to disk.
// Logs are made once per run in a folder under the system's temporary folder
// (MWB_BENCH_DIR overrides it) and removed at exit.
//
//   build/linux/benchmarks/audit_log/audit_log_bench --benchmark_filter=OpenLog/1024

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "support/bench_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "audit_log/audit_log.hpp"
#include "audit_log/verify_chain.hpp"
#include "crypto/crypto.hpp"
#include "platform/sim/machine.hpp"
#include "support/process_memory.hpp"
#include "base/hex.hpp"

namespace mwb::audit {
namespace {

namespace fs = std::filesystem;

// Created on first use and shared by every benchmark in the run.
bench::Workspace& workspace() {
    static bench::Workspace w("mwb-audit-bench");
    return w;
}

const crypto::Ed25519Key& bench_key() {
    // Derived from a fixed seed, so every run signs with the same key.
    static const crypto::Ed25519Key key = crypto::Ed25519Key::from_seed(crypto::sha256("audit bench key"));
    return key;
}

// A valid chain of assorted signed entries, about `bytes` long.
const fs::path& chained_log(std::uint64_t bytes) {
    // Caches one log per size for the whole run. An empty path means that size has not been
    // written yet.
    static std::map<std::uint64_t, fs::path> made;
    auto& path = made[bytes];
    if (!path.empty()) return path;
    // For example, 1ull << 30 gives the name chain-1073741824.jsonl.
    path = workspace().root() / ("chain-" + std::to_string(bytes) + ".jsonl");
    std::ofstream out(path, std::ios::binary);
    std::string prev(genesis_prev_hash);
    std::uint64_t written = 0;
    for (std::uint64_t seq = 1; written < bytes; ++seq) {
        AuditEvent ev =
            seq % 2 ? AuditEvent(DeviceArrived{"Serial(\"4C530001231122115043\")", 3,
                                               "\\\\?\\usbstor#disk&ven_sandisk&prod_ultra#4c53&0#{53f5}", 0x0781,
                                               0x5581, "SanDisk Ultra USB Device", "4C530001231122115043"})
                    : AuditEvent(DeviceBlocked{"Serial(\"4C530001231122115043\")", 3, 1718000000000, 1718000000004,
                                               1718000000011, 11, false});
        AuditEntry e{seq, 1718000000000 + static_cast<std::int64_t>(seq), ev, prev, "", ""};
        // The hash covers sequence, time, event and the previous hash. The signature is made over
        // the hash text.
        e.hash = crypto::sha256_hex(*audit_hash_input(e.sequence, e.timestamp_unix_ms, e.event, e.prev_hash));
        e.signature = hex::encode(*bench_key().sign(e.hash));
        std::string line = *e.serialize_compact() + "\n";
        out << line;
        written += line.size();
        // Each entry's hash becomes the next entry's previous hash.
        prev = e.hash;
    }
    // Writing stops once `bytes` is reached, so the file runs over by at most one line.
    return path;
}

// Arg 0: the default helper threads; arg 1: everything on the caller's thread.
void VerifyChain(benchmark::State& state) {
    const auto& path = chained_log(1ull << 30);
    auto files = platform::make_host_file_system();
    auto options = detail::default_chain_walk_options();
    // With workers set to 0, the walk uses no helper threads.
    if (state.range(0) == 1) options.workers = 0;
    std::uint64_t count = 0;
    for (auto _ : state) {
        auto r = detail::verify_chain(*files, path, options);
        if (!r) state.SkipWithError(r.error().message().c_str());
        // The entry count from the last iteration, reported as a counter below.
        count = r.value_or(0);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * fs::file_size(path)));
    state.counters["entries"] = static_cast<double>(count);
    state.counters["helper_threads"] = options.workers;
}
// Reports wall-clock time, the measure that includes the helper threads' work.
BENCHMARK(VerifyChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void VerifySignedChain(benchmark::State& state) {
    const auto& path = chained_log(1ull << 30);
    auto files = platform::make_host_file_system();
    // The list of public keys verify_signed_chain accepts. Here it holds only the signing key.
    const crypto::Ed25519PublicKey keys[] = {bench_key().public_key()};
    const double rss_before = bench::peak_rss_mib();
    std::uint64_t count = 0;
    for (auto _ : state) {
        ChainVerdict v = verify_signed_chain(*files, path, keys);
        // A verdict that is not intact and has no error is reported as cancelled.
        if (!v.intact()) state.SkipWithError(v.error ? v.error->message().c_str() : "cancelled");
        count = v.entries;
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * fs::file_size(path)));
    state.counters["entries"] = static_cast<double>(count);
    state.counters["helper_threads"] = detail::signed_chain_walk_options().workers;
    state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
    // How far this run raised the process's peak resident memory since just before the loop.
    state.counters["peak_rss_growth_MiB"] = bench::peak_rss_mib() - rss_before;
}
// One iteration is enough for the peak memory figure and keeps a whole pass over the 1 GiB log to
// a single run.
BENCHMARK(VerifySignedChain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A hash text, the message every audit signature covers.
const std::string& sample_hash() {
    static const std::string hash = crypto::sha256_hex("sample entry");
    return hash;
}

void Ed25519Verify(benchmark::State& state) {
    const bool gcrypt = state.range(0) == 1;
    // Signed once with libsodium. Both libraries then verify that same signature, so the libgcrypt
    // arm checks a signature libsodium made.
    const auto sig = *bench_key().sign(sample_hash());
    for (auto _ : state) {
        const bool ok = gcrypt ? crypto::gcrypt_ed25519_verify(bench_key().public_key(), sample_hash(), sig)
                               : crypto::ed25519_verify(bench_key().public_key(), sample_hash(), sig);
        // A signature that fails to verify marks the whole benchmark as failed.
        if (!ok) state.SkipWithError("the signature does not verify");
    }
    state.SetLabel(gcrypt ? "libgcrypt" : "libsodium");
}
BENCHMARK(Ed25519Verify)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void Ed25519Sign(benchmark::State& state) {
    const bool gcrypt = state.range(0) == 1;
    for (auto _ : state) {
        auto sig = gcrypt ? crypto::gcrypt_ed25519_sign(bench_key(), sample_hash()) : bench_key().sign(sample_hash());
        benchmark::DoNotOptimize(sig);
    }
    state.SetLabel(gcrypt ? "libgcrypt" : "libsodium");
}
BENCHMARK(Ed25519Sign)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// SHA-256 of a 1 MiB buffer.
void Sha256(benchmark::State& state) {
    const bool gcrypt = state.range(0) == 1;
    const std::string data(1 << 20, 'x');
    // Reused by every libsodium iteration.
    unsigned char out[crypto_hash_sha256_BYTES];
    for (auto _ : state) {
        if (gcrypt) {
            // This arm goes through crypto::sha256 and is reported under the libgcrypt label.
            benchmark::DoNotOptimize(crypto::sha256(data));
        } else {
            crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
            benchmark::DoNotOptimize(out);
        }
    }
    // 1 MiB, that is 1,048,576 bytes, per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
    state.SetLabel(gcrypt ? "libgcrypt" : "libsodium");
}
BENCHMARK(Sha256)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void OpensslSha256(benchmark::State& state) {
    const auto& path = chained_log(1ull << 30);
    // Output is thrown away, so only the hashing is timed.
    const std::string command = "openssl dgst -sha256 '" + path.string() + "' > /dev/null";
    for (auto _ : state) {
        // A non-zero exit status from the shell marks the benchmark as failed.
        if (std::system(command.c_str()) != 0) state.SkipWithError("openssl failed");
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * fs::file_size(path)));
}
// The work happens in a child process, so wall-clock time is what covers it.
BENCHMARK(OpensslSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

// A log of `bytes` whose lines are all the same entry but the last, which is
// what opening finds.
struct BigLog {
    // Folder the sim::Machine is rooted at. The log lies at the path below it that the store
    // expects.
    fs::path root;
    // The entry open must report as last: its sequence and its hash are checked.
    AuditEntry last;
};

const BigLog& big_log(std::uint64_t bytes) {
    static std::map<std::uint64_t, BigLog> made;
    // Cached per size, like chained_log.
    auto& log = made[bytes];
    if (!log.root.empty()) return log;
    log.root = workspace().root() / ("open-" + std::to_string(bytes));
    fs::path folder = log.root / "ProgramData" / "Marrowby" / "did-ezodizo";
    fs::create_directories(folder);
    std::ofstream out(folder / "audit.jsonl", std::ios::binary);
    AuditEntry filler{1,
                      1718000000000,
                      PanicLockdownEnabled{"operator"},
                      std::string(64, 'b'),
                      std::string(64, 'c'),
                      std::string(128, 'd')};
    const std::string line = *filler.serialize_compact() + "\n";
    // Filler lines are gathered into a block of at least 1 MiB, so the file is written in large
    // pieces.
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    // Blocks are written only while one more still keeps the total below `bytes`. The last entry
    // and its newlines come on top of that.
    for (std::uint64_t written = 0; written + block.size() < bytes; written += block.size()) out << block;
    log.last = AuditEntry{
        987654321, 1718000000001, SessionEnd{}, std::string(64, 'e'), std::string(64, 'f'), std::string(128, '0')};
    // The log ends with an empty line after the last entry, which opening has to pass over.
    out << *log.last.serialize_compact() << "\n\n";
    return log;
}

void OpenLog(benchmark::State& state) {
    // The argument is in MiB: 100 gives 104,857,600 bytes.
    const auto& log = big_log(static_cast<std::uint64_t>(state.range(0)) << 20);
    sim::Machine machine(log.root);
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    const double rss_before = bench::peak_rss_mib();
    for (auto _ : state) {
        // The whole open is timed: finding the last entry of the log.
        auto opened = AuditLog::open(ctx, machine.secrets());
        if (!opened) {
            state.SkipWithError(opened.error().message().c_str());
            // Leaves the loop at once after the failure is recorded.
            break;
        }
        // Opening must resume after the last entry: its seq() and prev_hash() must equal that
        // entry's sequence and hash.
        if (opened->seq() != log.last.sequence || opened->prev_hash() != log.last.hash) {
            state.SkipWithError("opening found another last entry");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (state.range(0) << 20)));
    state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
    state.counters["peak_rss_growth_MiB"] = bench::peak_rss_mib() - rss_before;
}
BENCHMARK(OpenLog)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void Append(benchmark::State& state) {
    fs::path root = workspace().root() / "append";
    // The benchmark function can be called several times in one run. Removing the folder makes
    // each call start from an empty log.
    fs::remove_all(root);
    sim::Machine machine(root);
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    auto log = AuditLog::open(ctx, machine.secrets());
    if (!log) {
        state.SkipWithError(log.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        // Each call appends the same block event, so every iteration writes an entry of the same
        // shape.
        auto e = log->append(DeviceBlocked{"Serial(\"4C530001231122115043\")", 3, 1718000000000, 1718000000004,
                                           1718000000011, 11, false});
        if (!e) state.SkipWithError(e.error().message().c_str());
    }
    // Reported as entries appended per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(Append)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace mwb::audit
