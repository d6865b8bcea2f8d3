// Checks a JSON report from the report alone, as a verifier outside the
// system would, with an independent Ed25519 implementation (libsodium):
//   - every entry's signature verifies under the listed verifying key whose
//     sequence range holds the entry's sequence, and the entries, written back
//     as audit lines, form one hash chain from sequence 1; the first entry
//     where either fails is the break;
//   - the report's verdict (chain_intact, chain_break_at as an entry of the
//     list) is the one this check finds;
//   - report_signature is the signature of report_statement's compact bytes
//     under audit_signing_public_key, and the statement names the report's
//     own verdict, entry count and last entry.
// Used by the program checks in CI.
//
//   report_json_check REPORT.json     exit 0 when the report checks out
//
// It prints "verdict PASS" or "verdict FAIL at sequence {}" as it found it.

#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "audit_log/audit_entry.hpp"
#include "audit_log/verify_chain.hpp"
#include "common/json.hpp"

namespace {

using mwb::json::Value;

int fail(const std::string& what) {
    std::fprintf(stderr, "report_json_check: %s\n", what.c_str());
    return 1;
}

bool unhex(const std::string& hex, unsigned char* out, std::size_t size) {
    return hex.size() == 2 * size && sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, nullptr, nullptr) == 0;
}

// report_statement in compact form, members in their fixed order.
std::string statement_bytes(const Value& st) {
    static const char* const names[] = {
        "audit_log_sha256", "audit_log_byte_length", "entry_count", "last_sequence",  "last_entry_hash", "case_label",
        "operator_label",   "generated_at_unix_ms",  "verdict",     "chain_break_at", "chain_break"};
    std::string out = "{";
    for (const char* name : names) {
        if (out.size() > 1) out += ',';
        out += std::string("\"") + name + "\":" + st.at(name).dump();
    }
    return out + "}";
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
    if (!r.contains("audit_verifying_keys") || !r["audit_verifying_keys"].is_array())
        return fail("no audit_verifying_keys");

    struct Key {
        unsigned char bytes[32];
        std::uint64_t first = 0, last = 0;
        bool signs = false;
    };
    std::vector<Key> keys;
    for (const auto& k : r["audit_verifying_keys"]) {
        Key key;
        if (!unhex(k.value("public_key", std::string()), key.bytes, 32)) return fail("a key is not 64 hex digits");
        key.signs = k["first_sequence"].is_number_unsigned();
        if (key.signs) {
            key.first = k["first_sequence"].get<std::uint64_t>();
            key.last = k["last_sequence"].get<std::uint64_t>();
        }
        keys.push_back(key);
    }

    // The first entry whose signature does not verify under its key.
    std::optional<std::uint64_t> bad_signature;
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("report-json-check-" + std::to_string(::getpid()) + ".jsonl");
    std::size_t count = 0;
    {
        std::ofstream out(log, std::ios::binary);
        for (const auto& member : r["entries"]) {
            auto entry = audit::parse_audit_entry(member.dump());
            if (!entry) return fail("entry " + std::to_string(count) + " does not read: " + entry.error().message());
            unsigned char sig[64];
            bool ok = false;
            for (const Key& k : keys) {
                if (k.signs && entry->sequence >= k.first && entry->sequence <= k.last) {
                    ok = unhex(entry->signature, sig, 64) &&
                         crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(entry->hash.data()),
                                                     entry->hash.size(), k.bytes) == 0;
                }
            }
            if (!ok && !bad_signature) bad_signature = count;
            out << *entry->serialize_compact() << '\n';
            ++count;
        }
    }
    auto files = platform::make_host_file_system();
    auto chain_break = audit::find_chain_break(*files, log);
    std::filesystem::remove(log);
    std::optional<std::uint64_t> first_break = chain_break;
    if (bad_signature && (!first_break || *bad_signature < *first_break)) first_break = bad_signature;

    const bool intact = r.value("chain_intact", false);
    if (intact && first_break) {
        return fail("the report says PASS but entry " + std::to_string(*first_break) + " does not verify");
    }
    if (!intact && !first_break) return fail("every entry verifies but the report says the chain is broken");

    // The statement and its signature.
    if (!r.contains("report_statement") || !r.contains("report_signature")) return fail("no signed statement");
    const Value& st = r["report_statement"];
    unsigned char key[32];
    unsigned char sig[64];
    if (!unhex(r.value("audit_signing_public_key", std::string()), key, 32))
        return fail("audit_signing_public_key is not 64 hex digits");
    if (!unhex(r["report_signature"].get<std::string>(), sig, 64))
        return fail("report_signature is not 128 hex digits");
    const std::string bytes = statement_bytes(st);
    if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key) != 0)
        return fail("report_signature does not verify over the statement");
    if (st["verdict"] != (intact ? "PASS" : "FAIL") || st["entry_count"] != count ||
        st["audit_log_sha256"] != r["audit_log_sha256"] || st["audit_log_byte_length"] != r["audit_log_byte_length"] ||
        st["chain_break_at"] != r["chain_break_at"]) {
        return fail("the signed statement does not name the report's verdict and log");
    }
    if (count > 0 && st["last_entry_hash"] != r["entries"].back()["hash"])
        return fail("the signed statement does not name the last entry");

    if (intact) {
        std::printf("report_json_check: %zu entries verify as one chain, every signature verifies; verdict PASS\n",
                    count);
    } else {
        std::printf("report_json_check: verdict FAIL at sequence %llu (entry %llu of the list), as the report says\n",
                    static_cast<unsigned long long>(
                        r["entries"][static_cast<std::size_t>(*first_break)]["sequence"].get<std::uint64_t>()),
                    static_cast<unsigned long long>(*first_break));
    }
    return 0;
}
