/*
 * Builds signed, hash-chained audit logs and a test fixture that runs the forensic report export
 * against them. chain_of starts from the genesis previous-hash and links each entry to the one
 * before through prev_hash. It hashes each entry and signs the hash with the installed key.
 * text_of turns the entries into the line-per-entry text that set_log writes at the log path
 * inside the temporary folder. ReportFixture sets the simulated clock and creates the Reports
 * folder when it is constructed. export_report then hands the faulty-file layer, the clock, a
 * source built from the log path and key, and the request to export_forensic_report.
 */
#pragma once
// Audit logs written by hand for the report's tests: entries chained with
// their real hashes and signed with a fixed key, in a simulated machine's
// data folder, and a report export into a folder of the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audit_log/audit_entry.hpp"
#include "crypto/crypto.hpp"
#include "platform/sim/machine.hpp"
#include "report_export/report_export.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"
#include "base/hex.hpp"

namespace mwb::report::test {

// RFC 8032's second test key: the installation's key of these tests.
inline const std::string kPublicKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
inline const std::string kFingerprint =
    "39f7 13d0 a644 253f 0452 9421 b9f5 1b9b 0897 9d08 2959 59c4 f399 0ee6 17f5 139f";

// A first_byte of 0 gives the fixed seed, read two hex digits per byte. Any other value fills
// every byte of the seed with itself, so each nonzero byte gives a different but repeatable key.
inline crypto::Ed25519Key key_of_seed(std::uint8_t first_byte) {
    crypto::Ed25519Seed seed{};
    if (first_byte == 0) {
        const char* hex = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    } else {
        seed.fill(first_byte);
    }
    return crypto::Ed25519Key::from_seed(seed);
}
// The key is built once, on the first call, and then shared by reference. A function-local static
// makes that first construction thread-safe.
inline const crypto::Ed25519Key& installed_key() {
    static const crypto::Ed25519Key key = key_of_seed(0);
    return key;
}

// Returns the signature as hex text, the form an entry's signature field holds.
inline std::string sign_hex(const crypto::Ed25519Key& key, std::string_view message) {
    return hex::encode(*key.sign(message));
}

// Entries chained from sequence 1, stamped 1000 ms apart from `first_ms`,
// each signed with `key`.
inline std::vector<audit::AuditEntry> chain_of(const std::vector<audit::AuditEvent>& events,
                                               std::int64_t first_ms = 1700000000000,
                                               const crypto::Ed25519Key& key = installed_key()) {
    std::vector<audit::AuditEntry> out;
    std::string prev(audit::genesis_prev_hash);
    for (std::size_t i = 0; i < events.size(); ++i) {
        audit::AuditEntry e;
        // Sequences start at 1 while the stamps start at first_ms. For example, the third event (i
        // = 2) gets sequence 3 and time first_ms + 2000.
        e.sequence = i + 1;
        e.timestamp_unix_ms = first_ms + static_cast<std::int64_t>(i) * 1000;
        e.event = events[i];
        e.prev_hash = prev;
        // The hash covers the sequence, the time, the event and the previous hash, so altering any
        // earlier entry breaks every later link. The signature is made over the hex hash text, not
        // over the entry itself.
        e.hash = crypto::sha256_hex(*audit::audit_hash_input(e.sequence, e.timestamp_unix_ms, e.event, prev));
        e.signature = sign_hex(key, e.hash);
        prev = e.hash;
        out.push_back(std::move(e));
    }
    return out;
}

// Each entry becomes one compact line ending in a newline, so joining them gives the log's
// line-per-entry text.
inline std::string line_of(const audit::AuditEntry& e) { return *e.serialize_compact() + "\n"; }

inline std::string text_of(const std::vector<audit::AuditEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += line_of(e);
    return out;
}

class ReportFixture : public ::testing::Test {
protected:
    mwb::test::TempDir dir;
    sim::Machine machine{dir.path()};
    mwb::test::FaultyFiles files{machine.files()};
    std::vector<audit::VerifyingKey> verifying_keys;  // empty: the installed key alone
    // Stays null unless a test sets it, and is passed as it stands to the export.
    ExportProgress* progress = nullptr;

    // Reports must exist before export_report points there by default. The fixed clock makes
    // report names and stamps repeatable across runs.
    ReportFixture() {
        std::filesystem::create_directories(out_dir());
        machine.set_time(SystemTime(std::chrono::milliseconds(1760000000123)));
    }

    platform::Path log_path() const { return dir.path() / "ProgramData" / "audit.jsonl"; }
    platform::Path out_dir() const { return dir.path() / "Reports"; }
    void set_log(const std::string& text) {
        std::filesystem::create_directories(log_path().parent_path());
        mwb::test::spit(log_path(), text);
    }

    Result<ReportOutcome> export_report(ReportRequest request = {}) {
        // An empty output_dir falls back to the fixture's Reports folder; a test can pass another
        // folder to aim the export elsewhere.
        if (request.output_dir.empty()) request.output_dir = out_dir();
        return export_forensic_report(files, machine.clock(), source(), request, progress);
    }
    ReportSource source() const {
        // Each call makes a fresh clone of the installed key and holds it in a shared pointer.
        return ReportSource{log_path(), std::make_shared<const crypto::Ed25519Key>(installed_key().clone()),
                            verifying_keys};
    }
    ReportOutcome export_ok(ReportRequest request = {}) {
        auto outcome = export_report(std::move(request));
        // A failed export is recorded as a test failure, but the method still returns a default
        // outcome so the test keeps running.
        if (!outcome) {
            ADD_FAILURE() << "export: " << outcome.error().message();
            return {};
        }
        return *outcome;
    }
    std::vector<std::string> report_files() const {
        std::vector<std::string> names;
        // Only the file names are kept, and they are sorted, so comparisons do not depend on the
        // order the directory lists them in.
        for (const auto& e : std::filesystem::directory_iterator(out_dir()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A mix of every kind of event, with optional fields both present and absent.
inline std::vector<audit::AuditEvent> every_kind() {
    using namespace audit;
    return {SessionStart{"marrowby-did-ezodizo", "1.1.0"},
            ArmedStateChanged{true},
            DeviceArrived{"Serial(\"AA11\")", 2, "\\\\?\\usbstor#disk&ven_acme", 0x0951, 0x1666, "Acme Stick", "AA11"},
            DeviceBlocked{"Serial(\"AA11\")", 2, 1700000002000, 1700000002005, 1700000002017, 17, false},
            DeviceUnblocked{"Serial(\"AA11\")", 2, "operator"},
            BlockFailed{"Composite {vid: 2385, pid: 5734, disk_number: 3 }", 3, "Access is denied. (os error 5)"},
            DeviceRemoved{"Serial(\"AA11\")", std::nullopt},
            DeviceWhitelisted{"Serial(\"AA11\")", true},
            PanicLockdownEnabled{"operator"},
            PanicLockdownDisabled{"operator"},
            DeviceArrived{"path:\\\\?\\hid#x", std::nullopt, "\\\\?\\hid#x", std::nullopt, std::nullopt, "", ""},
            ArmedStateChanged{false},
            SessionEnd{}};
}

}  // namespace mwb::report::test
