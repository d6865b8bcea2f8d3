#include "report_export/report_export.hpp"

#include <gtest/gtest.h>

#include "audit_log/verify_chain.hpp"
#include "report_fixture.hpp"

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
    std::string event = "{\n        \"kind\": \"session_end\"\n      }";
    if (const auto* p = std::get_if<PanicLockdownEnabled>(&e.event.value())) {
        event = "{\n        \"kind\": \"panic_lockdown_enabled\",\n        \"source\": \"" + p->source + "\"\n      }";
    }
    return "{\n      \"sequence\": " + std::to_string(e.sequence) +
           ",\n      \"timestamp_unix_ms\": " + std::to_string(e.timestamp_unix_ms) + ",\n      \"event\": " + event +
           ",\n      \"prev_hash\": \"" + e.prev_hash + "\",\n      \"hash\": \"" + e.hash +
           "\",\n      \"signature\": \"" + e.signature + "\"\n    }";
}

// A path as a JSON string holds it (Windows paths have backslashes).
std::string escaped(std::string text) {
    for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 2))
        text.insert(at, 1, '\\');
    return text;
}

class ReportExport : public ReportFixture {
protected:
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
            crypto::sha256_hex(log_bytes) +
            "\",\n"
            "  \"audit_signing_public_key\": \"" +
            kPublicKey + "\",\n" + intact_and_break + "  \"entries\": [";
        for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ",\n    " : "\n    ") + entry_json(entries[i]);
        return text + (entries.empty() ? "]\n}" : "\n  ]\n}");
    }
    std::string json_of(const ReportOutcome& outcome) { return mwb::test::slurp(outcome.json_path); }
    ReportOutcome export_labelled() { return export_ok({out_dir(), " \tCASE-7 \"north\"\n", "  "}); }
};

TEST_F(ReportExport, JsonReportOfAnIntactLog) {
    const auto entries = chain_of({PanicLockdownEnabled{"operator"}, SessionEnd{}});
    const std::string log = "\n" + text_of(entries);  // a blank line first
    set_log(log);
    const ReportOutcome outcome = export_labelled();
    EXPECT_TRUE(outcome.chain_intact);
    EXPECT_EQ(outcome.chain_break_at, std::nullopt);
    EXPECT_EQ(outcome.entry_count, 2u);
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
    const ReportOutcome outcome = export_labelled();
    EXPECT_FALSE(outcome.chain_intact);
    EXPECT_EQ(outcome.chain_break_at, 1u);
    EXPECT_EQ(outcome.entry_count, 3u) << "every entry that reads is listed, the break too";
    EXPECT_EQ(json_of(outcome), expected_json(log, "  \"chain_intact\": false,\n  \"chain_break_at\": 1,\n", entries));
}

TEST_F(ReportExport, JsonReportOfAMissingAndAnEmptyLog) {
    const std::string empty_json = expected_json("", "  \"chain_intact\": true,\n  \"chain_break_at\": null,\n", {});
    EXPECT_EQ(json_of(export_labelled()), empty_json);
    set_log("");
    EXPECT_EQ(json_of(export_labelled()), empty_json) << "the second export replaces the first";
    EXPECT_EQ(report_files(), (std::vector<std::string>{"marrowby-did-ezodizo-report-1760000000123.json",
                                                        "marrowby-did-ezodizo-report-1760000000123.pdf"}));
}

// The line the report names is the line verify_chain names, counted over
// every physical line of the file.
TEST_F(ReportExport, BreakIndexMatchesTheChainVerification) {
    const auto entries =
        chain_of({PanicLockdownEnabled{"a"}, PanicLockdownEnabled{"b"}, PanicLockdownEnabled{"c"}, SessionEnd{}});
    std::string wrong_prev = line_of(entries[2]);
    wrong_prev.replace(wrong_prev.find(entries[1].hash), 64, std::string(64, 'f'));
    std::string upper_prev = line_of(entries[2]);
    for (std::size_t at = upper_prev.find(entries[1].hash), i = at; i < at + 64; ++i)
        upper_prev[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_prev[i])));
    const auto skipped = chain_of({PanicLockdownEnabled{"a"}, PanicLockdownEnabled{"b"}});
    struct Case {
        const char* name;
        std::string log;
        std::uint64_t index;
        std::uint64_t entries;
    } cases[] = {
        {"prev_hash wrong at the third line", line_of(entries[0]) + line_of(entries[1]) + wrong_prev, 2, 3},
        {"the same with a blank line before it", line_of(entries[0]) + "\n" + line_of(entries[1]) + wrong_prev, 3, 3},
        {"prev_hash in upper case", line_of(entries[0]) + line_of(entries[1]) + upper_prev, 2, 3},
        {"a line that is not JSON", line_of(entries[0]) + "not json\n" + line_of(entries[1]), 1, 2},
        {"an entry left out", line_of(entries[0]) + line_of(entries[2]) + line_of(entries[3]), 1, 3},
        {"a first entry with sequence 2", line_of(chain_of({SessionEnd{}})[0]).replace(12, 1, "2"), 0, 1},
        {"a last line cut short", text_of(skipped) + line_of(entries[2]).substr(0, 40), 2, 2},
    };
    for (const Case& c : cases) {
        set_log(c.log);
        auto verified = audit::verify_chain(files, log_path());
        ASSERT_FALSE(verified) << c.name;
        const std::string prefix = "line " + std::to_string(c.index) + " ";
        EXPECT_EQ(verified.error().message().substr(0, prefix.size()), prefix) << c.name;
        const ReportOutcome outcome = export_ok();
        EXPECT_FALSE(outcome.chain_intact) << c.name;
        EXPECT_EQ(outcome.chain_break_at, c.index) << c.name;
        EXPECT_EQ(outcome.entry_count, c.entries) << c.name;
        EXPECT_NE(json_of(outcome).find("\"chain_break_at\": " + std::to_string(c.index) + ",\n"), std::string::npos)
            << c.name;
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
    for (const Case& c : cases) EXPECT_EQ(label_or_default(c.label, "(no case label)"), c.cleaned) << c.label;
    EXPECT_EQ(strip_control_chars("a\x1F"
                                  "b\xC2\x9F"
                                  "c\xC2\xA0"
                                  "d"),
              "abc\xC2\xA0"
              "d");
    EXPECT_EQ(report_sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(ReportExport, OutputFolderMustBeAnExistingFolder) {
    mwb::test::spit(out_dir() / "a-file", "x");
    for (const platform::Path& folder : {out_dir() / "missing", out_dir() / "a-file"}) {
        auto outcome = export_report({folder, "", ""});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), ErrorKind::NotFound);
        EXPECT_EQ(outcome.error().message(),
                  "output folder does not exist or is not a directory: " + platform::path_to_utf8(folder));
    }
    EXPECT_EQ(report_files(), std::vector<std::string>{"a-file"});
}

TEST_F(ReportExport, ALogThatIsNotTextWritesNothing) {
    set_log(line_of(chain_of({SessionEnd{}})[0]) + "\xFF\xFE\n");
    auto outcome = export_report();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "stream did not contain valid UTF-8");
    EXPECT_TRUE(report_files().empty());
}

TEST_F(ReportExport, FailuresOfTheLogAndOfTheReportFiles) {
    set_log(text_of(chain_of({SessionEnd{}})));
    files.add(Fault{FileOp::Read, "audit.jsonl"});
    auto unreadable = export_report();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "Access is denied. (os error 5)");
    EXPECT_TRUE(report_files().empty()) << "nothing is written before the log is read";

    // A PDF that cannot be written leaves the whole JSON report behind.
    files.add(Fault{FileOp::Write, ".pdf"});
    auto no_pdf = export_report();
    ASSERT_FALSE(no_pdf);
    EXPECT_EQ(no_pdf.error().message(), "Access is denied. (os error 5)");
    const std::string json = mwb::test::slurp(out_dir() / "marrowby-did-ezodizo-report-1760000000123.json");
    EXPECT_EQ(json.substr(json.size() - 6), "\n  ]\n}");

    files.add(Fault{FileOp::Flush, ".json", Error::os(112, "There is not enough space on the disk.")});
    auto unsynced = export_report();
    ASSERT_FALSE(unsynced);
    EXPECT_EQ(unsynced.error().message(), "There is not enough space on the disk. (os error 112)");
}

}  // namespace
}  // namespace mwb::report::test
