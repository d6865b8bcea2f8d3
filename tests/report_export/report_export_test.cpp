/*
 * Drives export_forensic_report through ReportFixture and checks what it writes, byte for byte and
 * by behaviour. A test writes a log with set_log, exports with the fixture's clock and installed
 * key, and reads the JSON file back. The tests cover: the whole text for intact, broken, empty and
 * missing logs; the break line compared with verify_chain's; the ranges of a retired and an
 * installed key; and the signed statement that closes the report. Other tests cover label
 * cleaning, the output folder, injected file faults and cancellation. ChangingLog wraps the
 * fixture's file system to extend or replace the log at a chosen open, showing that the report
 * covers the log as the first pass found it and that the export gives up when those bytes change.
 */
#include "report_export/report_export.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <utility>

#include "audit_log/verify_chain.hpp"
#include "common/json.hpp"
#include "report_fixture.hpp"
#include "base/hex.hpp"

namespace mwb::report::test {
namespace {

using audit::AuditEntry;
using audit::PanicLockdownEnabled;
using audit::SessionEnd;
using mwb::test::Fault;
using mwb::test::FileOp;

const std::string kZeros(audit::genesis_prev_hash);

// The pretty text of an entry of the two kinds these logs use, written out
// by hand: an entry inside the report's array.
std::string entry_json(const AuditEntry& e) {
    // The event's pretty text; session_end by default, with a source member for a panic event.
    // Indents of 6 and 8 spaces are what a two-space pretty writer gives members nested inside the
    // entries array.
    std::string event = "{\n        \"kind\": \"session_end\"\n      }";
    if (const auto* p = std::get_if<PanicLockdownEnabled>(&e.event.value())) {
        event = "{\n        \"kind\": \"panic_lockdown_enabled\",\n        \"source\": \"" + p->source + "\"\n      }";
    }
    // Members in the order the export writes them: sequence, timestamp, event, prev_hash, hash,
    // signature.
    return "{\n      \"sequence\": " + std::to_string(e.sequence) +
           ",\n      \"timestamp_unix_ms\": " + std::to_string(e.timestamp_unix_ms) + ",\n      \"event\": " + event +
           ",\n      \"prev_hash\": \"" + e.prev_hash + "\",\n      \"hash\": \"" + e.hash +
           "\",\n      \"signature\": \"" + e.signature + "\"\n    }";
}

// A path as a JSON string holds it (Windows paths have backslashes).
std::string escaped(std::string text) {
    // Doubles each backslash. The next search starts at at + 2 to step past the pair just made, so
    // "C:\a\b" becomes "C:\\a\\b" and no backslash is doubled twice.
    for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 2))
        text.insert(at, 1, '\\');
    return text;
}

class ReportExport : public ReportFixture {
protected:
    // The expected report up to the end of its entries. 1760000000123 is the fixture clock's time,
    // which also names the output files. The labels are those of export_labelled, cleaned: the
    // case label trimmed with its quotes escaped, the blank operator label replaced by its
    // default.
    std::string expected_json(const std::string& log_bytes, const std::string& intact_and_break,
                              const std::vector<AuditEntry>& entries) {
        std::string text =
            "{\n  \"version\": 1,\n  \"generated_at_unix_ms\": 1760000000123,\n"
            "  \"case_label\": \"CASE-7 \\\"north\\\"\",\n"
            "  \"operator_label\": \"(no operator label)\",\n"
            "  \"audit_log_path\": \"" +
            escaped(platform::path_to_utf8(log_path())) +
            "\",\n"
            "  \"audit_log_sha256\": \"" +
            crypto::sha256_hex(log_bytes) + "\",\n  \"audit_log_byte_length\": " + std::to_string(log_bytes.size()) +
            ",\n"
            "  \"audit_signing_public_key\": \"" +
            kPublicKey + "\",\n" + keys_json(signed_to) + intact_and_break + "  \"entries\": [";
        // The first entry follows "[" on a new line; each later one follows a comma.
        for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ",\n    " : "\n    ") + entry_json(entries[i]);
        // An empty list stays "[]" on one line, with no line break inside.
        return text + (entries.empty() ? "]" : "\n  ]");
    }
    // The one verifying key, signing sequences 1 to `last` (0: none).
    static std::string keys_json(std::uint64_t last) {
        // With last 0 the key signed nothing, so both first_sequence and last_sequence are null.
        const std::string range =
            last == 0 ? "null,\n      \"last_sequence\": null" : "1,\n      \"last_sequence\": " + std::to_string(last);
        return "  \"audit_verifying_keys\": [\n    {\n      \"public_key\": \"" + kPublicKey +
               "\",\n      \"fingerprint\": \"" + kFingerprint +
               "\",\n      \"retired_at_unix_ms\": null,\n      \"first_sequence\": " + range + "\n    }\n  ],\n";
    }
    // The report's text up to the end of its entries (the statement follows).
    std::string json_of(const ReportOutcome& outcome) {
        const std::string text = mwb::test::slurp(outcome.json_path);
        // Cuts at the comma before report_statement, leaving the statement and signature to
        // SignedStatementNamesTheEndOfTheLog.
        return text.substr(0, text.find(",\n  \"report_statement\": "));
    }
    // The last sequence the installed key signed, which keys_json lists as its run; tests set it
    // before exporting.
    std::uint64_t signed_to = 0;
    // Whitespace and a newline around the case label, and a blank operator label, so both labels
    // go through cleaning.
    ReportOutcome export_labelled() { return export_ok({out_dir(), " \tCASE-7 \"north\"\n", "  "}); }
};

TEST_F(ReportExport, JsonReportOfAnIntactLog) {
    const auto entries = chain_of({PanicLockdownEnabled{"operator"}, SessionEnd{}});
    const std::string log = text_of(entries);
    set_log(log);
    // Both entries verify, so the installed key's run is 1 to 2.
    signed_to = 2;
    const ReportOutcome outcome = export_labelled();
    EXPECT_TRUE(outcome.chain_intact);
    EXPECT_EQ(outcome.chain_break_at, std::nullopt);
    EXPECT_EQ(outcome.entry_count, 2u);
    // File names are a fixed prefix plus the generated time.
    EXPECT_EQ(outcome.json_path, out_dir() / "marrowby-did-ezodizo-report-1760000000123.json");
    EXPECT_EQ(outcome.pdf_path, out_dir() / "marrowby-did-ezodizo-report-1760000000123.pdf");
    EXPECT_EQ(json_of(outcome),
              expected_json(log, "  \"chain_intact\": true,\n  \"chain_break_at\": null,\n", entries));
    EXPECT_EQ(mwb::test::slurp(log_path()), log) << "the log is never changed";
}

TEST_F(ReportExport, JsonReportOfALogBrokenInTheMiddle) {
    auto entries = chain_of({PanicLockdownEnabled{"operator"}, PanicLockdownEnabled{"operator"}, SessionEnd{}});
    entries[1].event = PanicLockdownEnabled{"tampered"};  // its stored hash no longer fits
    const std::string log = text_of(entries);
    set_log(log);
    // The key's run ends at sequence 1, the last entry before the break.
    signed_to = 1;
    const ReportOutcome outcome = export_labelled();
    EXPECT_FALSE(outcome.chain_intact);
    EXPECT_EQ(outcome.chain_break_at, 1u);
    EXPECT_EQ(outcome.entry_count, 3u) << "every entry that reads is listed, the break too";
    EXPECT_EQ(json_of(outcome), expected_json(log, "  \"chain_intact\": false,\n  \"chain_break_at\": 1,\n", entries));
}

TEST_F(ReportExport, JsonReportOfAMissingAndAnEmptyLog) {
    const std::string empty_json = expected_json("", "  \"chain_intact\": true,\n  \"chain_break_at\": null,\n", {});
    // No log has been set yet, so the log is missing; its report is the same as an empty log's,
    // with length 0 and no entries.
    EXPECT_EQ(json_of(export_labelled()), empty_json);
    std::filesystem::remove_all(out_dir());
    std::filesystem::create_directories(out_dir());
    set_log("");
    EXPECT_EQ(json_of(export_labelled()), empty_json) << "an empty log reads as a missing one";
}

// The line the report names is the line verify_chain names, counted over
// every physical line of the file.
TEST_F(ReportExport, BreakIndexMatchesTheChainVerification) {
    const auto entries =
        chain_of({PanicLockdownEnabled{"a"}, PanicLockdownEnabled{"b"}, PanicLockdownEnabled{"c"}, SessionEnd{}});
    // entries[1].hash appears in entries[2]'s line only as its prev_hash, so this changes that
    // link to 64 'f's.
    std::string wrong_prev = line_of(entries[2]);
    wrong_prev.replace(wrong_prev.find(entries[1].hash), 64, std::string(64, 'f'));
    std::string upper_prev = line_of(entries[2]);
    // The same 64 digits in upper case: equal as a number but different as text. The case below
    // expects a prev_hash mismatch, so links are compared as text.
    for (std::size_t at = upper_prev.find(entries[1].hash), i = at; i < at + 64; ++i)
        upper_prev[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_prev[i])));
    // A two-entry chain whose text ends in a line feed, for the last-line-cut-short case.
    const auto skipped = chain_of({PanicLockdownEnabled{"a"}, PanicLockdownEnabled{"b"}});
    std::string not_utf8 = line_of(entries[1]);
    // "\"source\":\"" is 10 characters, so in_source is the index of the value b, which is then
    // overwritten with a byte that is not UTF-8.
    const std::size_t in_source = not_utf8.find("\"source\":\"b\"") + 10;
    not_utf8[in_source] = '\xFF';
    std::string noted = line_of(entries[1]);
    // A member added before hash. The stored hash does not cover it, so the line is refused as not
    // an entry.
    noted.insert(noted.find(",\"hash\":"), R"(,"note":"disk was writable")");
    const std::string not_an_entry = "is not an entry as the program writes it";
    // index counts physical lines from 0, blank and non-entry lines included; entries counts only
    // the lines that read as entries.
    struct Case {
        const char* name;
        std::string log;
        std::uint64_t index;
        std::uint64_t entries;  // the lines that read as entries
        std::string message;    // the break's text, after "line {index} "
    } cases[] = {
        {"prev_hash wrong at the third line", line_of(entries[0]) + line_of(entries[1]) + wrong_prev, 2, 3,
         "prev_hash mismatch: expected " + entries[1].hash + ", got " + std::string(64, 'f')},
        {"a blank line between entries", line_of(entries[0]) + "\n" + line_of(entries[1]) + wrong_prev, 1, 3,
         not_an_entry},
        {"prev_hash in upper case", line_of(entries[0]) + line_of(entries[1]) + upper_prev, 2, 3, "prev_hash mismatch"},
        {"a line that is not JSON", line_of(entries[0]) + "not json\n" + line_of(entries[1]), 1, 2, not_an_entry},
        {"a line that is not UTF-8", line_of(entries[0]) + "\xFF\xFE not utf-8\n" + line_of(entries[1]), 1, 2,
         "is not UTF-8 at byte 0"},
        {"a byte that is not UTF-8 inside an entry's string",
         line_of(entries[0]) + not_utf8 + line_of(entries[2]) + line_of(entries[3]), 1, 3,
         "is not UTF-8 at byte " + std::to_string(in_source)},
        {"a member that no hash covers", line_of(entries[0]) + noted + line_of(entries[2]), 1, 3, not_an_entry},
        {"an entry left out", line_of(entries[0]) + line_of(entries[2]) + line_of(entries[3]), 1, 3,
         "prev_hash mismatch"},
        {"a first entry with sequence 2", line_of(chain_of({SessionEnd{}})[0]).replace(12, 1, "2"), 0, 1,
         "sequence mismatch: expected 1, got 2"},
        {"a last line cut short", text_of(skipped) + line_of(entries[2]).substr(0, 40), 2, 2, not_an_entry},
    };
    // verify_chain and the export read the same log, and the export's break text must be
    // verify_chain's message word for word.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_log(c.log);
        const std::string line = "line " + std::to_string(c.index) + " ";
        auto verified = audit::verify_chain(files, log_path());
        ASSERT_FALSE(verified);
        // Compares only "line {index} " and the expected start of the message; mismatch texts go
        // on with hashes.
        EXPECT_EQ(verified.error().message().substr(0, line.size() + c.message.size()), line + c.message);
        const ReportOutcome outcome = export_ok();
        EXPECT_FALSE(outcome.chain_intact);
        EXPECT_EQ(outcome.chain_break_at, c.index);
        EXPECT_EQ(outcome.chain_break, verified.error().message());
        EXPECT_EQ(outcome.entry_count, c.entries);
        const std::string json = mwb::test::slurp(outcome.json_path);
        // In the pretty report the break number is followed by a comma and a line feed, so the
        // match cannot hit a longer number.
        EXPECT_NE(json.find("\"chain_break_at\": " + std::to_string(c.index) + ",\n"), std::string::npos);
        EXPECT_NE(json.find("\"verdict\": \"FAIL\""), std::string::npos);
        // A failed verdict still yields a PDF.
        EXPECT_TRUE(std::filesystem::exists(outcome.pdf_path));
    }
}

TEST(ReportLabels, CleanedAsTheReportShowsThem) {
    const std::string two_hundred(200, 'x');
    struct Case {
        std::string label;
        std::string cleaned;
    } cases[] = {
        {"", "(no case label)"},
        {" \t\r\n\u3000", "(no case label)"},
        {"  CASE-2026-0451  ", "CASE-2026-0451"},
        {two_hundred, two_hundred},
        {two_hundred + "y", two_hundred + "...(truncated)"},
        {std::string(199, 'x') + "\xC3\xA9\xC3\xA9", std::string(199, 'x') + "\xC3\xA9...(truncated)"},
        {"two\nlines\tand tab", "twolinesand tab"},
        {"\x01\x02\x7F\xC2\x85", ""},  // control characters that are not white space: not blank, cleaned to nothing
        {"bell\x07 esc\x1B[31m", "bell esc[31m"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC"},
    };
    // A label is trimmed, replaced by the default when it is empty or all white space, stripped of
    // control characters, and cut to 200 characters plus "...(truncated)". The limit counts
    // characters, not bytes: 199 x's and two two-byte characters make 201 characters, cut after
    // the first of the two.
    for (const Case& c : cases) EXPECT_EQ(label_or_default(c.label, "(no case label)"), c.cleaned) << c.label;
    // \x1F goes, and so does the two-byte \xC2\x9F, but \xC2\xA0 stays: stripping decides by the
    // whole character, not by its first byte.
    EXPECT_EQ(strip_control_chars("a\x1F"
                                  "b\xC2\x9F"
                                  "c\xC2\xA0"
                                  "d"),
              "abc\xC2\xA0"
              "d");
    EXPECT_EQ(report_sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(ReportExport, OutputFolderMustBeAnExistingFolder) {
    // A plain file in the output folder, to be passed as the folder below.
    mwb::test::spit(out_dir() / "a-file", "x");
    for (const platform::Path& folder : {out_dir() / "missing", out_dir() / "a-file"}) {
        auto outcome = export_report({folder, "", ""});
        ASSERT_FALSE(outcome);
        // A missing path and a path that is a file give the same NotFound error and message.
        EXPECT_EQ(outcome.error().kind(), ErrorKind::NotFound);
        EXPECT_EQ(outcome.error().message(),
                  "output folder does not exist or is not a directory: " + platform::path_to_utf8(folder));
    }
    // Neither attempt wrote anything beside the planted file.
    EXPECT_EQ(report_files(), std::vector<std::string>{"a-file"});
}

TEST_F(ReportExport, FailuresOfTheLogAndOfTheReportFiles) {
    set_log(text_of(chain_of({SessionEnd{}})));
    // A read fault on the log makes the export fail with the file system's message passed through
    // unchanged.
    files.add(Fault{FileOp::Read, "audit.jsonl"});
    auto unreadable = export_report();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "Access is denied. (os error 5)");
    EXPECT_TRUE(report_files().empty()) << "nothing is written before the log is read";

    // A PDF that cannot be written leaves the whole JSON report behind.
    // A PDF that cannot be written leaves the whole JSON report behind, and
    // nothing of the PDF.
    files.add(Fault{FileOp::Write, ".pdf.partial"});
    auto no_pdf = export_report();
    ASSERT_FALSE(no_pdf);
    EXPECT_EQ(no_pdf.error().message(), "Access is denied. (os error 5)");
    const std::string json = mwb::test::slurp(out_dir() / "marrowby-did-ezodizo-report-1760000000123.json");
    EXPECT_EQ(json.substr(json.size() - 3), "\"\n}");
    // No .partial file of either report remains.
    EXPECT_EQ(report_files(), std::vector<std::string>{"marrowby-did-ezodizo-report-1760000000123.json"});

    // A flush failure on the JSON's partial file ends the export with that exact error.
    files.add(Fault{FileOp::Flush, ".json.partial", Error::os(112, "There is not enough space on the disk.")});
    auto unsynced = export_report();
    ASSERT_FALSE(unsynced);
    EXPECT_EQ(unsynced.error().message(), "There is not enough space on the disk. (os error 112)");
}

// Removing an entry and renumbering and re-hashing the rest gives a chain
// whose hash links all hold; without the key the old signatures stay, and the
// first renumbered entry's no longer verifies.
TEST_F(ReportExport, ForgedLogFailsAtTheFirstSignatureThatDoesNotVerify) {
    using audit::SessionStart;
    // Five entries; the entry at index 2 is removed below.
    auto entries = chain_of({SessionStart{"marrowby-did-ezodizo", "1.1.0"}, PanicLockdownEnabled{"a"},
                             PanicLockdownEnabled{"b"}, PanicLockdownEnabled{"c"}, SessionEnd{}});
    entries.erase(entries.begin() + 2);
    std::string prev = entries[1].hash;
    // Each later entry gets sequence i + 1, the previous hash as prev_hash and a fresh hash from
    // audit_hash_input, so every link holds. The signatures stay those made over the old hashes.
    for (std::size_t i = 2; i < entries.size(); ++i) {
        AuditEntry& e = entries[i];
        e.sequence = i + 1;
        e.prev_hash = prev;
        e.hash = crypto::sha256_hex(*audit::audit_hash_input(e.sequence, e.timestamp_unix_ms, e.event, prev));
        prev = e.hash;
    }
    set_log(text_of(entries));
    ASSERT_TRUE(audit::verify_chain(files, log_path())) << "the hash links alone hold";
    const ReportOutcome outcome = export_ok();
    EXPECT_FALSE(outcome.chain_intact);
    EXPECT_EQ(outcome.chain_break_at, 2u);
    EXPECT_EQ(
        outcome.chain_break,
        "line 2 signature mismatch: sequence 3 does not verify under the verifying key in force (" + kPublicKey + ")");
    const std::string json = mwb::test::slurp(outcome.json_path);
    EXPECT_NE(json.find("\"chain_intact\": false,\n  \"chain_break_at\": 2,\n"), std::string::npos);
    EXPECT_NE(json.find("\"verdict\": \"FAIL\""), std::string::npos);
}

TEST_F(ReportExport, ALogSignedByNoKnownKeyFails) {
    const crypto::Ed25519Key stranger = key_of_seed(7);
    set_log(text_of(
        chain_of({audit::SessionStart{"marrowby-did-ezodizo", "1.1.0"}, SessionEnd{}}, 1700000000000, stranger)));
    const ReportOutcome outcome = export_ok();
    EXPECT_FALSE(outcome.chain_intact);
    EXPECT_EQ(outcome.chain_break_at, 0u);
    EXPECT_EQ(outcome.chain_break, "line 0 unknown signing key: sequence 1 verifies under no known verifying key");
    EXPECT_NE(mwb::test::slurp(outcome.json_path).find("\"first_sequence\": null"), std::string::npos);
}

// Entries 1 to 3 signed by a key retired before the session of entry 4.
class KeyChange : public ReportExport {
protected:
    const crypto::Ed25519Key old_key = key_of_seed(9);
    std::vector<AuditEntry> entries;

    KeyChange() {
        using audit::SessionStart;
        // Two sessions of three entries each.
        const auto first =
            chain_of({SessionStart{"marrowby-did-ezodizo", "1.1.0"}, PanicLockdownEnabled{"a"}, SessionEnd{},
                      SessionStart{"marrowby-did-ezodizo", "1.1.0"}, PanicLockdownEnabled{"b"}, SessionEnd{}});
        entries = first;
        // The first session, sequences 1 to 3, re-signed by the retired key; the second keeps the
        // installed key's signatures.
        for (std::size_t i = 0; i < 3; ++i) entries[i].signature = sign_hex(old_key, entries[i].hash);
        verifying_keys = {audit::VerifyingKey{old_key.public_key(), 1700000002500},
                          audit::VerifyingKey{installed_key().public_key(), std::nullopt}};
    }
};

TEST_F(KeyChange, EveryEntryVerifiesFromTheReportAlone) {
    set_log(text_of(entries));
    const ReportOutcome outcome = export_ok();
    ASSERT_TRUE(outcome.chain_intact) << outcome.chain_break.value_or("");
    auto report = json::parse_strict(mwb::test::slurp(outcome.json_path));
    ASSERT_TRUE(report);
    const auto& keys = (*report)["audit_verifying_keys"];
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["public_key"], hex::encode(old_key.public_key()));
    EXPECT_EQ(keys[0]["retired_at_unix_ms"], 1700000002500);
    EXPECT_EQ(keys[0]["first_sequence"], 1);
    EXPECT_EQ(keys[0]["last_sequence"], 3);
    EXPECT_EQ(keys[1]["public_key"], kPublicKey);
    EXPECT_EQ(keys[1]["first_sequence"], 4);
    EXPECT_EQ(keys[1]["last_sequence"], 6);
    // A verifier with the report alone: each entry under the key whose range
    // holds its sequence.
    std::size_t checked = 0;
    // Each entry is verified under every key item whose range holds its sequence. The two ranges
    // do not overlap, so six entries give checked == 6 only if each falls in exactly one range.
    for (const auto& member : (*report)["entries"]) {
        auto e = audit::parse_audit_entry(member.dump());
        ASSERT_TRUE(e);
        for (const auto& k : keys) {
            if (k["first_sequence"].is_null() || e->sequence < k["first_sequence"].get<std::uint64_t>() ||
                e->sequence > k["last_sequence"].get<std::uint64_t>()) {
                continue;
            }
            crypto::Ed25519PublicKey pub{};
            crypto::Ed25519Signature sig{};
            const std::string key_hex = k["public_key"];
            // Hex pairs to bytes: 32 for the public key, 64 below for the signature.
            for (std::size_t i = 0; i < 32; ++i)
                pub[i] = static_cast<std::uint8_t>(std::stoi(key_hex.substr(2 * i, 2), nullptr, 16));
            for (std::size_t i = 0; i < 64; ++i)
                sig[i] = static_cast<std::uint8_t>(std::stoi(e->signature.substr(2 * i, 2), nullptr, 16));
            // The signature is over the hash's hex text, as stored in the entry.
            EXPECT_TRUE(crypto::ed25519_verify(pub, e->hash, sig)) << e->sequence;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6u);
}

// The retired key installed again for a third session: it is listed once
// for each range it signed, the installed key between them.
TEST_F(KeyChange, AKeyThatComesBackIsListedForEachRange) {
    using audit::SessionStart;
    auto longer = chain_of({SessionStart{"marrowby-did-ezodizo", "1.1.0"}, PanicLockdownEnabled{"a"}, SessionEnd{},
                            SessionStart{"marrowby-did-ezodizo", "1.1.0"}, PanicLockdownEnabled{"b"}, SessionEnd{},
                            SessionStart{"marrowby-did-ezodizo", "1.1.0"}, PanicLockdownEnabled{"c"}, SessionEnd{}});
    // Sessions one and three (indices 0 to 2 and 6 to 8) under the retired key; session two keeps
    // the installed key.
    for (std::size_t i : {0u, 1u, 2u, 6u, 7u, 8u}) longer[i].signature = sign_hex(old_key, longer[i].hash);
    set_log(text_of(longer));
    const ReportOutcome outcome = export_ok();
    ASSERT_TRUE(outcome.chain_intact) << outcome.chain_break.value_or("");
    const std::string old_hex = hex::encode(old_key.public_key());
    const std::string old_fp = crypto::key_fingerprint(old_key.public_key());
    auto listing = [](const std::string& key, const std::string& fp, const std::string& retired, int first, int last) {
        return "\n    {\n      \"public_key\": \"" + key + "\",\n      \"fingerprint\": \"" + fp +
               "\",\n      \"retired_at_unix_ms\": " + retired +
               ",\n      \"first_sequence\": " + std::to_string(first) +
               ",\n      \"last_sequence\": " + std::to_string(last) + "\n    }";
    };
    // Three items in sequence order: the retired key twice, with the same retirement time, and the
    // installed key between.
    const std::string expected = "\"audit_verifying_keys\": [" + listing(old_hex, old_fp, "1700000002500", 1, 3) + "," +
                                 listing(kPublicKey, kFingerprint, "null", 4, 6) + "," +
                                 listing(old_hex, old_fp, "1700000002500", 7, 9) + "\n  ],";
    EXPECT_NE(mwb::test::slurp(outcome.json_path).find(expected), std::string::npos)
        << mwb::test::slurp(outcome.json_path).substr(0, 2000);
}

TEST_F(KeyChange, AKeyTakesOverOnlyAtASessionStart) {
    struct Case {
        const char* name;
        std::size_t entry;
        bool old_signs;  // true: the retired key signs it; false: the installed key
        std::string message;
    } cases[] = {
        {"the installed key before its session", 2, false,
         "line 2 signature mismatch: sequence 3 does not verify under the verifying key in force ("},
        {"the retired key after the change", 4, true,
         "line 4 signature mismatch: sequence 5 does not verify under the verifying key in force (" + kPublicKey + ")"},
    };
    for (const Case& c : cases) {
        auto changed = entries;
        // The signature is replaced by a valid one from the other key, so only which key is in
        // force decides the result.
        changed[c.entry].signature = sign_hex(c.old_signs ? old_key : installed_key(), changed[c.entry].hash);
        set_log(text_of(changed));
        const ReportOutcome outcome = export_ok();
        EXPECT_FALSE(outcome.chain_intact) << c.name;
        EXPECT_EQ(outcome.chain_break_at, c.entry) << c.name;
        // The first case's message is compared up to "(", leaving out the retired key's hex.
        EXPECT_EQ(outcome.chain_break.value_or("").substr(0, c.message.size()), c.message) << c.name;
    }
    // Without the retired key, the log's start is signed by no known key.
    verifying_keys.clear();
    set_log(text_of(entries));
    EXPECT_EQ(export_ok().chain_break, "line 0 unknown signing key: sequence 1 verifies under no known verifying key");
}

// The statement's bytes, exactly, and its signature under the installation's
// key; a log cut short is visibly shorter in it, and is no pass about what
// the log once held.
TEST_F(ReportExport, SignedStatementNamesTheEndOfTheLog) {
    const auto entries = chain_of({PanicLockdownEnabled{"operator"}, PanicLockdownEnabled{"x"}, SessionEnd{}});
    // The log without its last entry; what remains still holds as a chain.
    const std::string cut = line_of(entries[0]) + line_of(entries[1]);  // the last entry removed
    set_log(cut);
    // A case label with quotes and non-ASCII UTF-8; the statement holds it with only the quotes
    // escaped.
    const ReportOutcome outcome = export_ok({out_dir(), "CASE \"7\" \xC5\x81\xC3\xB3\x64\xC5\xBA", ""});
    EXPECT_TRUE(outcome.chain_intact);
    EXPECT_EQ(outcome.last_sequence, 2u);
    EXPECT_EQ(outcome.last_entry_hash, entries[1].hash);
    // The exact bytes that are signed: compact JSON with the members in this order. A verifier
    // rebuilds them from the statement's values.
    const std::string bytes = "{\"audit_log_sha256\":\"" + crypto::sha256_hex(cut) +
                              "\",\"audit_log_byte_length\":" + std::to_string(cut.size()) +
                              ",\"entry_count\":2,\"last_sequence\":2,\"last_entry_hash\":\"" + entries[1].hash +
                              "\",\"case_label\":\"CASE \\\"7\\\" \xC5\x81\xC3\xB3\x64\xC5\xBA\","
                              "\"operator_label\":\"(no operator label)\",\"generated_at_unix_ms\":1760000000123,"
                              "\"verdict\":\"PASS\",\"chain_break_at\":null,\"chain_break\":null}";
    const std::string json = mwb::test::slurp(outcome.json_path);
    // Ed25519 signatures are deterministic, so signing the same bytes under the same key gives the
    // report's own signature.
    const std::string signature = sign_hex(installed_key(), bytes);
    const std::string tail =
        ",\n  \"report_statement\": {\n    \"audit_log_sha256\": \"" + crypto::sha256_hex(cut) +
        "\",\n    \"audit_log_byte_length\": " + std::to_string(cut.size()) +
        ",\n    \"entry_count\": 2,\n    \"last_sequence\": 2,\n    \"last_entry_hash\": \"" + entries[1].hash +
        "\",\n    \"case_label\": \"CASE \\\"7\\\" \xC5\x81\xC3\xB3\x64\xC5\xBA\",\n    \"operator_label\": \"(no "
        "operator label)\",\n    \"generated_at_unix_ms\": 1760000000123,\n    \"verdict\": \"PASS\",\n    "
        "\"chain_break_at\": null,\n    \"chain_break\": null\n  },\n  \"report_signature\": \"" +
        signature + "\"\n}";
    ASSERT_GE(json.size(), tail.size());
    // The report ends with the pretty-printed statement, then the signature and the closing brace.
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
    // Checked as a verifier would, with the public key alone.
    crypto::Ed25519Signature sig{};
    for (std::size_t i = 0; i < 64; ++i)
        sig[i] = static_cast<std::uint8_t>(std::stoi(signature.substr(2 * i, 2), nullptr, 16));
    EXPECT_TRUE(crypto::ed25519_verify(installed_key().public_key(), bytes, sig));
    // One extra byte fails, so the signature covers exactly these bytes.
    EXPECT_FALSE(crypto::ed25519_verify(installed_key().public_key(), bytes + " ", sig));
}

TEST_F(ReportExport, ACancelledExportLeavesNoFile) {
    set_log(text_of(chain_of({PanicLockdownEnabled{"operator"}, SessionEnd{}})));
    // The export reads this through the fixture's progress pointer: it stops when cancel is set
    // and counts permille as it goes.
    ExportProgress control;
    control.cancel = true;
    progress = &control;
    auto outcome = export_report();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "the export was cancelled");
    // The cancelled export leaves neither report nor any partial file.
    EXPECT_TRUE(report_files().empty());
    // Run to its end, the export reports all of its work done.
    control.cancel = false;
    ASSERT_TRUE(export_report());
    // A run to its end leaves permille at 1000.
    EXPECT_EQ(control.permille.load(), 1000u);
    EXPECT_EQ(report_files().size(), 2u);
}

// Calls `on_open` with the number of the log's opens so far, each time the
// log is opened (the survey opens it first), and `on_first_end` when the
// first reader of the log first meets its end: the log changes while the
// report is written.
class ChangingLog final : public platform::FileSystem {
public:
    ChangingLog(platform::FileSystem& inner, platform::Path log, std::function<void(int)> on_open,
                std::function<void()> on_first_end = {})
        : inner_(inner), log_(std::move(log)), on_open_(std::move(on_open)), on_first_end_(std::move(on_first_end)) {}
    // Only opens of the log are counted. The callback runs before the inner open, so a change it
    // makes is what that open reads.
    Result<std::unique_ptr<platform::File>> open(const platform::Path& path, platform::OpenMode mode) override {
        if (path != log_) return inner_.open(path, mode);
        // Counting and the callback share one lock, so on_open never runs twice at once and each
        // call sees its own count.
        std::lock_guard lock(mutex_);
        on_open_(++opens_);
        auto file = inner_.open(path, mode);
        // Only the first open, the survey, gets the end hook; a failed open passes through
        // unwrapped.
        if (!file || opens_ > 1 || !on_first_end_) return file;
        return std::unique_ptr<platform::File>(std::make_unique<EndHook>(std::move(*file), on_first_end_));
    }
    Result<void> create_directories(const platform::Path& p) override { return inner_.create_directories(p); }
    Result<void> remove_file(const platform::Path& p) override { return inner_.remove_file(p); }
    Result<void> rename_replace(const platform::Path& a, const platform::Path& b) override {
        return inner_.rename_replace(a, b);
    }
    Result<void> rename_no_replace(const platform::Path& a, const platform::Path& b) override {
        return inner_.rename_no_replace(a, b);
    }
    Result<void> flush_folder(const platform::Path& p) override { return inner_.flush_folder(p); }
    Result<platform::FileOwner> owner(const platform::Path& p) override { return inner_.owner(p); }
    int opens() const { return opens_; }
    Result<std::unique_ptr<platform::OutputFolder>> hold_output_folder(const platform::Path& p) override {
        return inner_.hold_output_folder(p);
    }

private:
    class EndHook final : public platform::File {
    public:
        EndHook(std::unique_ptr<platform::File> inner, std::function<void()> at_end)
            : inner_(std::move(inner)), at_end_(std::move(at_end)) {}
        Result<std::size_t> read(char* buffer, std::size_t size) override {
            auto n = inner_->read(buffer, size);
            // A read of zero bytes is the end. exchange clears at_end_ before the call, so the
            // hook fires once however often the end is read.
            if (n && *n == 0 && at_end_) std::exchange(at_end_, nullptr)();
            return n;
        }
        Result<std::size_t> write(const char* d, std::size_t n) override { return inner_->write(d, n); }
        Result<std::uint64_t> size() override { return inner_->size(); }
        Result<void> seek(std::uint64_t at) override { return inner_->seek(at); }
        Result<void> flush() override { return inner_->flush(); }
        Result<void> truncate(std::uint64_t n) override { return inner_->truncate(n); }

    private:
        std::unique_ptr<platform::File> inner_;
        std::function<void()> at_end_;
    };

    platform::FileSystem& inner_;
    platform::Path log_;
    std::function<void(int)> on_open_;
    std::function<void()> on_first_end_;
    std::mutex mutex_;
    int opens_ = 0;
};

// The program goes on appending while the report is made: each pass after
// the survey finds more entries, and the report covers the log as the
// survey found it.
TEST_F(ReportExport, EntriesAppendedDuringTheExportAreNotPartOfIt) {
    const auto entries = chain_of({audit::SessionStart{"marrowby-did-ezodizo", "1.1.0"}, PanicLockdownEnabled{"a"},
                                   PanicLockdownEnabled{"b"}, PanicLockdownEnabled{"c"}, PanicLockdownEnabled{"d"},
                                   PanicLockdownEnabled{"e"}, SessionEnd{}});
    const std::string prefix = line_of(entries[0]) + line_of(entries[1]);
    set_log(prefix);
    std::size_t appended = 2;
    // From the second open on, each open appends the next entry before reading, so every pass
    // after the survey finds a longer log.
    ChangingLog growing(files, log_path(), [&](int open) {
        if (open > 1 && appended < entries.size())
            std::ofstream(log_path(), std::ios::binary | std::ios::app) << line_of(entries[appended++]);
    });
    auto outcome = export_forensic_report(growing, machine.clock(), source(), {out_dir(), "", ""});
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_GE(growing.opens(), 3) << "the verdict and both reports read the log again";
    // One entry appended for each open after the first.
    EXPECT_EQ(appended, 2u + static_cast<std::size_t>(growing.opens() - 1));
    EXPECT_TRUE(outcome->chain_intact) << outcome->chain_break.value_or("");
    // The report holds the two entries the survey found, not the ones appended later.
    EXPECT_EQ(outcome->entry_count, 2u);
    EXPECT_EQ(outcome->last_sequence, 2u);
    EXPECT_EQ(outcome->last_entry_hash, entries[1].hash);

    auto report = json::parse_strict(mwb::test::slurp(outcome->json_path));
    ASSERT_TRUE(report);
    const auto& statement = (*report)["report_statement"];
    EXPECT_EQ(statement["audit_log_sha256"], crypto::sha256_hex(prefix));
    EXPECT_EQ(statement["audit_log_byte_length"], prefix.size());
    EXPECT_EQ(statement["last_sequence"], 2);
    EXPECT_EQ(statement["verdict"], "PASS");
    EXPECT_EQ((*report)["audit_log_sha256"], crypto::sha256_hex(prefix));
    EXPECT_EQ((*report)["audit_log_byte_length"], prefix.size());
    ASSERT_EQ((*report)["entries"].size(), 2u);
    EXPECT_EQ((*report)["entries"][1]["hash"], entries[1].hash);
    // The installed key's run also stops at sequence 2.
    EXPECT_EQ((*report)["audit_verifying_keys"][0]["last_sequence"], 2);
}

// The last line may be under way when the survey reaches the log's end: it
// is waited for, and taken whole.
TEST_F(ReportExport, ALineBeingWrittenAtTheSurveyIsWaitedFor) {
    const auto entries = chain_of({PanicLockdownEnabled{"a"}, PanicLockdownEnabled{"b"}, SessionEnd{}});
    const std::string last = line_of(entries[2]);
    // The third line only partly written: its first 50 bytes, without the line feed.
    set_log(line_of(entries[0]) + line_of(entries[1]) + last.substr(0, 50));
    // The writer ends the line just after the survey first reaches the end.
    ChangingLog writing(
        files, log_path(), [](int) {},
        [&] { std::ofstream(log_path(), std::ios::binary | std::ios::app) << last.substr(50); });
    // The rest of the line is appended when the survey first reads the end; the export waits and
    // takes the whole line.
    auto outcome = export_forensic_report(writing, machine.clock(), source(), {out_dir(), "", ""});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->chain_intact) << outcome->chain_break.value_or("");
    EXPECT_EQ(outcome->entry_count, 3u);
    auto report = json::parse_strict(mwb::test::slurp(outcome->json_path));
    ASSERT_TRUE(report);
    // The covered length is that of all three full lines.
    EXPECT_EQ((*report)["report_statement"]["audit_log_byte_length"], text_of(entries).size());
}

// A change inside the bytes the report covers, made while a later pass
// reads them, leaves no file under the report's names.
TEST_F(ReportExport, AChangeInsideTheCoveredLogFailsTheExport) {
    const auto entries = chain_of({PanicLockdownEnabled{"operator"}, PanicLockdownEnabled{"x"}, SessionEnd{}});
    const std::string log = line_of(entries[0]) + line_of(entries[1]);
    std::string changed = log;
    // A value of the same length but different text, so the stored hash no longer fits.
    changed.replace(changed.find("\"x\""), 3, "\"y\"");
    struct Case {
        const char* name;
        std::string replaced_by;
    } cases[] = {
        {"an entry's text changed", changed + line_of(entries[2])},
        {"the log cut short", line_of(entries[0])},
        {"the log replaced by another chain",
         text_of(chain_of({PanicLockdownEnabled{"operator"}, PanicLockdownEnabled{"x"}, SessionEnd{}}, 5))},
    };
    for (const Case& c : cases) {
        // Opens 2 to 4 are the passes after the survey, and each case changes the log at one of
        // them in turn.
        for (int at = 2; at <= 4; ++at) {
            set_log(log);
            // spit replaces the whole log at that open.
            ChangingLog changing(files, log_path(), [&](int open) {
                if (open == at) mwb::test::spit(log_path(), c.replaced_by);
            });
            auto outcome = export_forensic_report(changing, machine.clock(), source(), {out_dir(), "", ""});
            ASSERT_FALSE(outcome) << c.name << " at open " << at;
            // A changed entry, a shorter log and a different chain are all caught the same way.
            EXPECT_EQ(outcome.error().message(), "the audit log changed while the report was written; export again")
                << c.name << " at open " << at;
            // No file is left under the report's names.
            EXPECT_TRUE(report_files().empty()) << c.name << " at open " << at;
        }
    }
}

}  // namespace
}  // namespace mwb::report::test
