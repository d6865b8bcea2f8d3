// Appends signed, chained entries to the audit log of a simulated machine,
// as the program would have written them over many sessions: the chain goes
// on from the log's last entry, and every entry is signed with the
// installation's key. Used by the program checks in CI to give the program a
// large, genuine log.
//
//   fill_audit_log SIM_ROOT COUNT     exit 0 when COUNT entries were appended

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "audit_log/audit_entry.hpp"
#include "audit_log/audit_log.hpp"
#include "base/hex.hpp"
#include "crypto/crypto.hpp"
#include "platform/sim/machine.hpp"
#include "records/store_file.hpp"
#include "support/working_log_events.hpp"

namespace {

using namespace mwb::audit;

int fail(const std::string& what) {
    std::fprintf(stderr, "fill_audit_log: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: fill_audit_log SIM_ROOT COUNT");
    const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    mwb::sim::Machine machine(argv[1]);
    const mwb::records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    std::string path;
    std::uint64_t sequence = 0;
    std::string prev;
    std::optional<mwb::crypto::Ed25519Key> key;
    {
        // Opening resumes the chain from the log's last entry and installs
        // the installation's key; the entries go in with one write each.
        auto log = AuditLog::open(ctx, machine.secrets());
        if (!log) return fail("the audit log does not open: " + log.error().message());
        path = log->path().string();
        sequence = log->seq();
        prev = log->prev_hash();
        key.emplace(log->clone_signing_key());
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch() - std::chrono::hours(24 * 30))
                     .count();
    for (std::uint64_t n = 0; n < count; ++n) {
        AuditEntry e{++sequence, stamp++, mwb::test::working_log_event(n), prev, "", ""};
        auto input = audit_hash_input(e.sequence, e.timestamp_unix_ms, e.event, e.prev_hash);
        if (!input) return fail(input.error().message());
        e.hash = mwb::crypto::sha256_hex(*input);
        auto signature = key->sign(e.hash);
        if (!signature) return fail(signature.error().message());
        e.signature = mwb::hex::encode(*signature);
        auto line = e.serialize_compact();
        if (!line) return fail(line.error().message());
        out << *line << '\n';
        prev = e.hash;
    }
    out.flush();
    if (!out) return fail("the audit log could not be written: " + path);
    std::printf("fill_audit_log: %llu entries appended, the chain ends at sequence %llu\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(sequence));
    return 0;
}
