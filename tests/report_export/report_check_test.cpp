// The check of a report from the report alone, against reports that the
// export wrote and then edited as a holder of the report could: each edit
// must be refused, and for the reason that it is.

#include "report_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "report_fixture.hpp"

namespace mwb::report::test {
namespace {

using audit::PanicLockdownEnabled;
using audit::SessionEnd;
using audit::SessionStart;
using Json = nlohmann::ordered_json;

// check_report takes the expected fingerprint as 64 lowercase digits. kFingerprint goes through
// read_fingerprint to get that form, and the dereference relies on it reading, which the
// fingerprint test at the end of this file also asserts.
const std::string kExpected = *report_check::read_fingerprint(kFingerprint);

// Three sessions: every kind of event under a retired key, one session under
// the installed key with texts that need every kind of escape, and the
// retired key once more (its key file restored).
class ReportCheck : public ReportFixture {
protected:
    // The retired key. It signs the first and third sessions, and the installed key signs the
    // middle one.
    const crypto::Ed25519Key old_key = key_of_seed(9);
    std::vector<audit::AuditEntry> entries;

    // every_kind() gives the first 13 events (the tests name sequences 1 to 13 as the retired
    // key's first run). The six pushed here make 19: a second session at sequences 14 to 16 and a
    // third at 17 to 19.
    ReportCheck() {
        auto events = every_kind();
        events.push_back(SessionStart{"marrowby-did-ezodizo", "1.2.0"});
        // The device text and the second string hold quotes, backslashes, control bytes, DEL and
        // multi-byte characters. The export's JSON writer and the check's own writer must escape
        // them alike, or the entries will not read back as the log's bytes.
        events.push_back(audit::DeviceUnblocked{"Serial(\"\\\"Q\\\\\")", 4,
                                                "line\nbreak\ttab \x1b esc \x7f del / \xC3\xA9 \xE2\x82\xAC \x01"});
        events.push_back(SessionEnd{});
        events.push_back(SessionStart{"marrowby-did-ezodizo", "1.2.0"});
        events.push_back(PanicLockdownEnabled{"operator"});
        events.push_back(SessionEnd{});
        // chain_of links every entry and signs it under the installed key. The loop below re-signs
        // over the same hashes, so no hash link changes.
        entries = chain_of(events);
        // Indices 0 to 12 and 16 to 18 are sequences 1 to 13 and 17 to 19, the retired key's two
        // runs. Indices 13 to 15 keep the installed key's signatures.
        for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 16u, 17u, 18u}) {
            entries[i].signature = sign_hex(old_key, entries[i].hash);
        }
        // The export uses these to pick the key in force at each session start. Because the
        // retired key comes back, the report lists three ranges of keys.
        verifying_keys = {audit::VerifyingKey{old_key.public_key(), 1700000002500},
                          audit::VerifyingKey{installed_key().public_key(), std::nullopt}};
    }

    // Writes `log` as the audit log, runs the fixture's export and returns the JSON report exactly
    // as it lies on disk, before any parse.
    std::string report_text(const std::string& log) {
        set_log(log);
        const ReportOutcome outcome = export_ok();
        return mwb::test::slurp(outcome.json_path);
    }
    // The report of the same log, exported by an installation whose key is
    // `key` and that knows no other.
    std::string report_under(const crypto::Ed25519Key& key, const std::vector<audit::AuditEntry>& signed_entries) {
        // Builds its own source instead of the fixture's, so `key` also signs the report
        // statement; that signature is what the expected-fingerprint check looks at.
        set_log(text_of(signed_entries));
        auto outcome = export_forensic_report(
            files, machine.clock(),
            ReportSource{log_path(), std::make_shared<const crypto::Ed25519Key>(key.clone()), {}},
            ReportRequest{out_dir(), "", ""});
        EXPECT_TRUE(outcome) << outcome.error().message();
        return mwb::test::slurp(outcome->json_path);
    }
};

TEST_F(ReportCheck, ReportsAsTheExportWritesThemCheckOut) {
    // The summary is compared whole: 19 entries, the log's length and SHA-256, and three ranges of
    // keys (retired, installed, retired again).
    auto checked = report_check::check_report(report_text(text_of(entries)), kExpected);
    ASSERT_TRUE(checked) << checked.error().message();
    const std::string log = text_of(entries);
    EXPECT_EQ(*checked, "signed by the expected key " + kFingerprint +
                            "; 19 entries, written back as log lines, are the " + std::to_string(log.size()) +
                            " bytes with the SHA-256 " + crypto::sha256_hex(log) +
                            "; verdict PASS: every hash link from sequence 1 to 19 and every signature under the key "
                            "in force (3 ranges of keys) verify");

    // A key that signs in the middle of another's session breaks the chain;
    // the report that says so checks out with its break.
    auto forged = entries;
    // Index 14 is sequence 15, inside the installed key's session. Signed by the retired key it
    // breaks the chain there, and the check accepts the report because it finds the same break the
    // statement records.
    forged[14].signature = sign_hex(old_key, forged[14].hash);
    checked = report_check::check_report(report_text(text_of(forged)), kExpected);
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_NE(
        checked->find("; verdict FAIL at sequence 15, as the report says: line 14 signature mismatch: sequence 15 "
                      "does not verify under the verifying key in force (" +
                      kPublicKey + ")"),
        std::string::npos)
        << *checked;

    // The last line without its line feed yet (a write under way when the
    // export began): the report covers it as it stood.
    const std::string log_so_far = log.substr(0, log.size() - 1);
    // Without the final line feed the log still reads as 19 entries but is one byte shorter. Both
    // the statement and the check's summary name log_so_far's length and digest, not those of log.
    checked = report_check::check_report(report_text(log_so_far), kExpected);
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_NE(checked->find("19 entries, written back as log lines, are the " + std::to_string(log_so_far.size()) +
                            " bytes with the SHA-256 " + crypto::sha256_hex(log_so_far)),
              std::string::npos)
        << *checked;

    // An empty log.
    checked = report_check::check_report(report_text(""), kExpected);
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_NE(checked->find("0 entries, written back as log lines, are the 0 bytes"), std::string::npos) << *checked;
}

// Each edit of a report that the export wrote, with the reason it is refused.
TEST_F(ReportCheck, EditedReportsAreRefused) {
    // Every case below starts again from this unedited PASS report of the three-session log.
    const std::string original = report_text(text_of(entries));
    // A key that neither the export nor the check knows; used to forge signatures and key items.
    const crypto::Ed25519Key stranger = key_of_seed(5);
    const std::string stranger_hex = hex::encode(stranger.public_key());
    const std::string old_hex = hex::encode(old_key.public_key());
    // Each case pairs an edit of the parsed report with the start of the reason it must be refused
    // for; the loop compares only that prefix.
    const struct {
        const char* name;
        std::function<void(Json&)> edit;
        std::string refusal;  // the start of the reason
    } cases[] = {
        // What the check let pass before.
        {"case label outside the statement", [](Json& r) { r["case_label"] = "CASE-8"; },
         "case_label differs from report_statement's"},
        {"operator label outside the statement", [](Json& r) { r["operator_label"] = "someone else"; },
         "operator_label differs from report_statement's"},
        {"a member added to an entry", [](Json& r) { r["entries"][3]["note"] = "seen"; },
         "entry 3 holds the member note, which a report does not have"},
        {"a member added to an event",
         [](Json& r) {
             // The refusal names the member, so any value will do here.
             r["entries"][3]["event"]["note"] = Json::array({1, {}});
         },
         "entry 3's event holds the member note, which a report does not have"},
        {"a member added to the report", [](Json& r) { r["reviewed_by"] = "x"; },
         "the report holds the member reviewed_by, which a report does not have"},
        {"a member added to a key", [](Json& r) { r["audit_verifying_keys"][0]["trusted"] = true; },
         "audit_verifying_keys item 0 holds the member trusted"},
        {"a member added to the statement", [](Json& r) { r["report_statement"]["note"] = "x"; },
         "report_statement holds the member note"},
        {"a key's fingerprint text", [&](Json& r) { r["audit_verifying_keys"][0]["fingerprint"] = kFingerprint; },
         "audit_verifying_keys item 0's fingerprint \"" + kFingerprint + "\" is not the SHA-256 of its public_key"},
        {"generated time outside the statement", [](Json& r) { r["generated_at_unix_ms"] = 1760000000124u; },
         "generated_at_unix_ms differs from report_statement's"},
        {"log digest outside the statement", [](Json& r) { r["audit_log_sha256"] = std::string(64, 'a'); },
         "audit_log_sha256 differs from report_statement's"},
        {"log length outside the statement", [](Json& r) { r["audit_log_byte_length"] = 1; },
         "audit_log_byte_length differs from report_statement's"},
        {"chain_break_at outside the statement", [](Json& r) { r["chain_break_at"] = 3; },
         "chain_break_at differs from report_statement's"},
        {"a key listed with two retirement times",
         [](Json& r) { r["audit_verifying_keys"][2]["retired_at_unix_ms"] = 1700000009999u; },
         "audit_verifying_keys lists " + old_hex + " with two retirement times"},
        {"a returning key's signatures made up under a key of its own",
         [&](Json& r) {
             // Entries 16 to 18 are the retired key's second run. They are re-signed by the
             // stranger and the third key item is rewritten to match, so ranges and signatures
             // agree. But each signature is part of its log line, so the written-back entries no
             // longer give the statement's length and SHA-256.
             for (std::size_t i : {16u, 17u, 18u}) {
                 r["entries"][i]["signature"] = sign_hex(stranger, r["entries"][i]["hash"].get<std::string>());
             }
             r["audit_verifying_keys"][2]["public_key"] = stranger_hex;
             r["audit_verifying_keys"][2]["fingerprint"] = crypto::key_fingerprint(stranger.public_key());
             r["audit_verifying_keys"][2]["retired_at_unix_ms"] = 1700000009999u;
         },
         "the entries written back as log lines are not the bytes whose length and SHA-256 the statement names"},
        {"a range moved", [](Json& r) { r["audit_verifying_keys"][0]["last_sequence"] = 12; },
         "audit_verifying_keys item 0 is not the key that signed sequences 1 to 13 (" + old_hex + ")"},
        {"a range removed", [](Json& r) { r["audit_verifying_keys"].erase(2); },
         "audit_verifying_keys lists fewer ranges than the entries give (3)"},
        {"the installed key marked retired", [](Json& r) { r["audit_verifying_keys"][1]["retired_at_unix_ms"] = 5; },
         "audit_verifying_keys: retired_at_unix_ms must be null for the installed key"},
        // What the check refused before too.
        {"the verdict outside the statement", [](Json& r) { r["chain_intact"] = false; },
         "chain_intact (as the verdict) differs from report_statement's"},
        {"the statement", [](Json& r) { r["report_statement"]["entry_count"] = 18; },
         "report_signature does not verify over report_statement under audit_signing_public_key"},
        {"the statement's signature",
         [](Json& r) {
             // Flips the first hex digit between '0' and '1'. The text stays hex; only the
             // signature's bytes differ.
             std::string s = r["report_signature"];
             s[0] = s[0] == '0' ? '1' : '0';
             r["report_signature"] = s;
         },
         "report_signature does not verify"},
        {"the signing key", [&](Json& r) { r["audit_signing_public_key"] = old_hex; },
         "the report is signed by the key with the fingerprint " + crypto::key_fingerprint(old_key.public_key()) +
             ", not by the expected " + kFingerprint},
        {"an event's value", [](Json& r) { r["entries"][17]["event"]["source"] = "auto-on-startup"; },
         "the report says PASS but line 17 hash mismatch: stored"},
        {"an entry's signature",
         [&](Json& r) {
             // Sequence 6 lies in the retired key's first run. A valid installed-key signature
             // there is still a mismatch under the key in force.
             r["entries"][5]["signature"] = sign_hex(installed_key(), r["entries"][5]["hash"].get<std::string>());
         },
         "the report says PASS but line 5 signature mismatch: sequence 6 does not verify under the verifying key in "
         "force (" +
             old_hex + ")"},
        {"the last entry removed", [](Json& r) { r["entries"].erase(18); },
         "the number of entries differs from report_statement's"},
        {"a sequence written as text", [](Json& r) { r["entries"][0]["sequence"] = "1"; },
         "entry 0's sequence is not an integer from 0 to 18446744073709551615"},
    };
    // Each case parses the original afresh, so no edit carries into the next. dump(2) rewrites the
    // whole report with two-space indents, which must not change the check's answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json report = Json::parse(original);
        c.edit(report);
        auto checked = report_check::check_report(report.dump(2), kExpected);
        ASSERT_FALSE(checked) << *checked;
        EXPECT_EQ(checked.error().message().substr(0, c.refusal.size()), c.refusal) << checked.error().message();
    }

    // A member given twice.
    std::string twice = original;
    // ordered_json holds one value per member name, so the duplicate goes into the text itself. 13
    // is the length of "\"version\": 1,", so the copy lands right after the first member.
    twice.insert(twice.find("\"version\": 1,") + 13, "\n  \"version\": 1,");
    auto checked = report_check::check_report(twice, kExpected);
    ASSERT_FALSE(checked);
    // The first 33 characters reach the "du" of the reason, which is enough to tell a duplicate
    // member from other strict-JSON refusals.
    EXPECT_EQ(checked.error().message().substr(0, 33), "the report is not strict JSON: du")
        << checked.error().message();
}

// What the README leaves to the reader of a report, row by row: whether a
// checker written from it accepts the report, and the check agrees.
TEST_F(ReportCheck, TheCheckAnswersAsTheReadmeSays) {
    // A key retired before the others that never signed, placed first in verifying_keys. The
    // report lists it as a key item with null sequences after the three runs, at index 3 in the
    // rows below.
    const crypto::Ed25519Key unused = key_of_seed(7);
    const crypto::Ed25519Key stranger = key_of_seed(5);
    verifying_keys.insert(verifying_keys.begin(), audit::VerifyingKey{unused.public_key(), 1700000001500});
    const std::string original = report_text(text_of(entries));
    auto forged = entries;  // the retired key signs in the middle of the installed key's session
    forged[14].signature = sign_hex(old_key, forged[14].hash);
    std::filesystem::remove_all(out_dir());
    std::filesystem::create_directories(out_dir());
    const std::string failing = report_text(text_of(forged));
    // The statement signed again after an edit, as only the installation could.
    auto resign = [](Json& r) {
        std::string statement = r["report_statement"].dump();
        r["report_signature"] = sign_hex(installed_key(), statement);
    };
    // A key item with no run, as the export lists a key that signed nothing: first and last
    // sequence null.
    auto key_item = [](const crypto::Ed25519Key& key, Json retired) {
        return Json{{"public_key", hex::encode(key.public_key())},
                    {"fingerprint", crypto::key_fingerprint(key.public_key())},
                    {"retired_at_unix_ms", retired},
                    {"first_sequence", nullptr},
                    {"last_sequence", nullptr}};
    };
    // Sets the same time in the report and in its statement and re-signs. The rows then test only
    // the value's form, not agreement or signature.
    auto generated_at = [&](Json value) {
        return [=](Json& r) {
            r["generated_at_unix_ms"] = value;
            r["report_statement"]["generated_at_unix_ms"] = value;
            resign(r);
        };
    };
    // ordered_json keeps insertion order, so rebuilding from the reversed names makes dump write
    // the members reversed. The rows that use this expect acceptance: the check requires no member
    // order, and it verifies the statement without relying on the order it is given in.
    auto reversed = [](const Json& object) {
        std::vector<std::string> names;
        for (const auto& member : object.items()) names.insert(names.begin(), member.key());
        Json out = Json::object();
        for (const auto& name : names) out[name] = object[name];
        return out;
    };
    const struct {
        const char* name;
        const std::string* report;
        std::function<void(Json&)> edit;
        // Written over the dumped report: {from, to}, or nothing.
        std::pair<std::string, std::string> text;
        bool checks_out;  // what the README says
    } rows[] = {
        {"as written", &original, nullptr, {}, true},
        {"the report's members in reverse order", &original, [&](Json& r) { r = reversed(r); }, {}, true},
        {"an entry's and an event's members in reverse order",
         &original,
         [&](Json& r) {
             // The event is reversed first, then the entry that now holds the reversed event.
             r["entries"][4]["event"] = reversed(r["entries"][4]["event"]);
             r["entries"][4] = reversed(r["entries"][4]);
         },
         {},
         true},
        {"the statement's members in reverse order",
         &original,
         [&](Json& r) { r["report_statement"] = reversed(r["report_statement"]); },
         {},
         true},
        {"generated_at_unix_ms 0, signed", &original, generated_at(0), {}, true},
        {"generated_at_unix_ms -0",
         &original,
         generated_at(0),
         {"\"generated_at_unix_ms\":0", "\"generated_at_unix_ms\":-0"},
         false},
        {"generated_at_unix_ms 0.0",
         &original,
         generated_at(0),
         {"\"generated_at_unix_ms\":0", "\"generated_at_unix_ms\":0.0"},
         false},
        {"generated_at_unix_ms 0e0",
         &original,
         generated_at(0),
         {"\"generated_at_unix_ms\":0", "\"generated_at_unix_ms\":0e0"},
         false},
        {"generated_at_unix_ms negative, signed", &original, generated_at(-5), {}, false},
        {"generated_at_unix_ms 2^64, signed as text",
         &original,
         generated_at(0),
         {"\"generated_at_unix_ms\":0", "\"generated_at_unix_ms\":18446744073709551616"},
         false},
        {"version 1.0", &original, nullptr, {"\"version\":1", "\"version\":1.0"}, false},
        {"a retirement time of -1",
         &original,
         [](Json& r) {
             // Only retired items get -1; the installed key's null stays.
             for (auto& item : r["audit_verifying_keys"]) {
                 if (!item["retired_at_unix_ms"].is_null()) item["retired_at_unix_ms"] = -1;
             }
         },
         {},
         false},
        {"a key item without a run added (a key the installation never had)",
         &original,
         [&](Json& r) { r["audit_verifying_keys"].push_back(key_item(stranger, 1700000000001u)); },
         {},
         true},
        {"a key item without a run removed (a real key that signed nothing)",
         &original,
         [](Json& r) { r["audit_verifying_keys"].erase(3); },
         {},
         true},
        {"a key item without a run added for a key that has a run",
         &original,
         [&](Json& r) { r["audit_verifying_keys"].push_back(key_item(old_key, 1700000002500u)); },
         {},
         false},
        {"a key item without a run listed twice",
         &original,
         [&](Json& r) { r["audit_verifying_keys"].push_back(r["audit_verifying_keys"][3]); },
         {},
         false},
        {"a FAIL report as written", &failing, nullptr, {}, true},
        {"a FAIL report whose runs go on past the break",
         &failing,
         [](Json& r) { r["audit_verifying_keys"][1]["last_sequence"] = 19; },
         {},
         false},
        {"a FAIL report with the break entry's own key as a run",
         &failing,
         [&](Json& r) {
             // The retired key listed as a run over sequence 15 alone, the break entry. The row
             // expects refusal: a run covering the break entry is not what the entries give.
             Json run = key_item(old_key, 1700000002500u);
             run["first_sequence"] = 15;
             run["last_sequence"] = 15;
             r["audit_verifying_keys"].insert(r["audit_verifying_keys"].begin() + 2, run);
         },
         {},
         false},
        {"a FAIL report whose break is a line that is no entry",
         &original,
         [&](Json& r) {
             r["chain_intact"] = false;
             r["chain_break_at"] = 3;
             r["report_statement"]["verdict"] = "FAIL";
             r["report_statement"]["chain_break_at"] = 3;
             r["report_statement"]["chain_break"] = "line 3 is not an entry as the program writes it";
             resign(r);
         },
         {},
         false},
    };
    // Each row edits the parsed report, dumps it compact and then may overwrite the first
    // occurrence of a text. In that dump, the top-level version and generated_at_unix_ms come
    // before report_statement, so the top-level member is the one overwritten.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json report = Json::parse(*row.report);
        if (row.edit) row.edit(report);
        // dump() with no indent writes no spaces after colons, which the replacement texts assume.
        std::string text = report.dump();
        if (!row.text.first.empty()) {
            const std::size_t at = text.find(row.text.first);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, row.text.first.size(), row.text.second);
        }
        auto checked = report_check::check_report(text, kExpected);
        // Only acceptance is compared; the message is printed to show why a row went the other
        // way.
        EXPECT_EQ(checked.has_value(), row.checks_out) << (checked ? *checked : checked.error().message());
    }
}

// A log forged and re-signed under a key of the forger's own, exported by a
// program holding that key: whatever its texts say, the report is not signed
// by the expected key.
TEST_F(ReportCheck, AReportUnderAnotherKeyIsRefused) {
    // The forger's own key, which the fixture neither installs nor lists as retired.
    const crypto::Ed25519Key forger = key_of_seed(6);
    auto events = every_kind();
    // With the fourth event gone, chain_of builds a consistent chain, every entry signed by the
    // forger.
    events.erase(events.begin() + 3);  // the block is gone
    const std::string report = report_under(forger, chain_of(events, 1700000000000, forger));
    const std::string forger_fingerprint = crypto::key_fingerprint(forger.public_key());

    auto checked = report_check::check_report(report, kExpected);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "the report is signed by the key with the fingerprint " + forger_fingerprint +
                                             ", not by the expected " + kFingerprint);
    // The expected fingerprint's text put where the report shows its key
    // changes nothing; and checked against the forger's own fingerprint, the
    // text does not name the key.
    std::string kept = report;
    // Replaces every occurrence of the forger's fingerprint text. The check computes the
    // fingerprint from audit_signing_public_key, so the refusal still names the forger's.
    for (std::size_t at = kept.find(forger_fingerprint); at != std::string::npos; at = kept.find(forger_fingerprint)) {
        kept.replace(at, forger_fingerprint.size(), kFingerprint);
    }
    checked = report_check::check_report(kept, kExpected);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "the report is signed by the key with the fingerprint " + forger_fingerprint +
                                             ", not by the expected " + kFingerprint);
    const std::string forgers = *report_check::read_fingerprint(forger_fingerprint);
    // Expecting the forger's fingerprint, the signing key passes, and key item 0's now-wrong
    // fingerprint text is what fails.
    checked = report_check::check_report(kept, forgers);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "audit_verifying_keys item 0's fingerprint \"" + kFingerprint +
                                             "\" is not the SHA-256 of its public_key (" + forger_fingerprint + ")");
    // Unchanged and against the forger's fingerprint it checks out: only the
    // expected key tells the two apart.
    EXPECT_TRUE(report_check::check_report(report, forgers));
}

// A log with a line that is no entry (here a blank one) fails at that line,
// which the report does not hold: the report alone cannot show that the
// signatures are the log's, and the check says to look at the log.
TEST_F(ReportCheck, ALogWithLinesThatAreNoEntriesIsLeftToTheLog) {
    const std::string log = text_of(entries);
    const std::string report = report_text(log.substr(0, log.find('\n') + 1) + "\n" + log.substr(log.find('\n') + 1));
    // The export records its break at that blank line; the check then declines to judge the
    // entries from the report alone.
    ASSERT_NE(report.find("\"chain_break_at\": 1,"), std::string::npos);
    auto checked = report_check::check_report(report, kExpected);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              "the statement's break is a line of the log that is not an entry (line 1 is not an entry as the program "
              "writes it): the report alone cannot show that its entries are the log's; check audit_log_sha256 "
              "against the log itself");
}

TEST(ReportCheckFingerprint, AsThePostureWindowPrintsItOrInOnePiece) {
    const std::string plain = "39f713d0a644253f04529421b9f51b9b08979d08295959c4f3990ee617f5139f";
    // The test constant reads back as this one-piece form.
    EXPECT_EQ(report_check::read_fingerprint(kFingerprint), plain);
    EXPECT_EQ(report_check::read_fingerprint(plain), plain);
    // Upper-case digits in groups of four read back to the same lowercase text.
    EXPECT_EQ(report_check::read_fingerprint("39F7 13D0 A644 253F 0452 9421 B9F5 1B9B 0897 9D08 2959 59C4 F399 0EE6 "
                                             "17F5 139F"),
              plain);
    // One digit short, one digit too many, a non-hex digit, and empty text are each rejected.
    for (const std::string& bad : {plain.substr(1), plain + "0", "g" + plain.substr(1), std::string()}) {
        EXPECT_FALSE(report_check::read_fingerprint(bad)) << bad;
    }
    // An expected fingerprint of 63 digits makes check_report refuse.
    EXPECT_FALSE(report_check::check_report("{}", plain.substr(1)));
}

}  // namespace
}  // namespace mwb::report::test
