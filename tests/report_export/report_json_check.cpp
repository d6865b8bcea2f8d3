// Checks a JSON report from the report alone, as a verifier outside the
// system would: its entries, written back as audit lines, must verify as
// one hash chain from sequence 1 (and so give the verdict the report
// states), and every entry's signature must verify under the report's
// audit_signing_public_key with an independent Ed25519 implementation
// (libsodium). Used by the program check in CI.
//
//   report_json_check REPORT.json     exit 0 when the report checks out

#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "audit_log/audit_entry.hpp"
#include "audit_log/verify_chain.hpp"
#include "common/json.hpp"

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "report_json_check: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mwb;
    if (argc != 2) return fail("usage: report_json_check REPORT.json");
    if (sodium_init() < 0) return fail("libsodium could not start");
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto report = json::parse_strict(text.str());
    if (!report || !report->is_object()) return fail("the report is not a JSON object");
    const auto& r = *report;
    if (!r.contains("entries") || !r["entries"].is_array()) return fail("no entries array");
    const std::string key_hex = r.value("audit_signing_public_key", std::string());
    unsigned char key[32];
    if (key_hex.size() != 64 ||
        sodium_hex2bin(key, sizeof key, key_hex.data(), key_hex.size(), nullptr, nullptr, nullptr) != 0) {
        return fail("audit_signing_public_key is not 64 hex digits");
    }

    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("report-json-check-" + std::to_string(::getpid()) + ".jsonl");
    std::size_t count = 0;
    {
        std::ofstream out(log, std::ios::binary);
        for (const auto& member : r["entries"]) {
            auto entry = audit::parse_audit_entry(member.dump());
            if (!entry) return fail("entry " + std::to_string(count) + " does not read: " + entry.error().message());
            unsigned char sig[64];
            if (entry->signature.size() != 128 ||
                sodium_hex2bin(sig, sizeof sig, entry->signature.data(), 128, nullptr, nullptr, nullptr) != 0 ||
                crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(entry->hash.data()),
                                            entry->hash.size(), key) != 0) {
                return fail("the signature of entry " + std::to_string(entry->sequence) + " does not verify");
            }
            out << *entry->serialize_compact() << '\n';
            ++count;
        }
    }
    auto files = platform::make_host_file_system();
    auto verified = audit::verify_chain(*files, log);
    std::filesystem::remove(log);
    const bool intact = r.value("chain_intact", false);
    if (!verified) return fail("the entries do not form one chain: " + verified.error().message());
    if (!intact) return fail("the entries verify but the report says the chain is broken");
    if (*verified != count) return fail("verified " + std::to_string(*verified) + " of " + std::to_string(count));
    std::printf("report_json_check: %zu entries verify as one chain, every signature verifies\n", count);
    return 0;
}
