// The PDF report read back with Debian's tools: qpdf checks its structure,
// pdffonts its fonts, pdftotext -bbox its texts and their positions.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "common/json.hpp"
#include "report_export/pdf_document.hpp"
#include "report_export/pdf_layout.hpp"
#include "report_fixture.hpp"

namespace mwb::report::test {
namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs `command` (arguments are paths of the test's own folder) through the
// shell and collects its standard output.
ToolRun run(const std::string& command) {
    ToolRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

std::string quoted(const platform::Path& p) { return "'" + p.string() + "'"; }

constexpr float kMm = 2.834646f;

// One line of text as pdftotext places it: its words joined by spaces, the
// left edge of its first word and the bottom of its boxes, in points from
// the top-left corner.
struct Line {
    std::size_t page = 0;  // from 1
    std::string text;
    double x = 0;
    double bottom = 0;
    double right = 0;  // the right edge of its last word
};

std::string unescape(std::string s) {
    const std::pair<std::string, std::string> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
    }
    return s;
}

class PdfReport : public ReportFixture {
protected:
    ReportOutcome outcome;
    std::vector<Line> lines;
    std::size_t pages = 0;
    int kept_ = 0;

    void export_and_read(ReportRequest request = {}) {
        outcome = export_ok(std::move(request));
        // MWB_KEEP_REPORTS=folder keeps a copy of every PDF for a look.
        if (const char* keep = std::getenv("MWB_KEEP_REPORTS")) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            std::filesystem::copy_file(
                outcome.pdf_path,
                std::filesystem::path(keep) / (std::string(test->name()) + "-" + std::to_string(++kept_) + ".pdf"),
                std::filesystem::copy_options::overwrite_existing);
        }
        const ToolRun check = run("qpdf --check " + quoted(outcome.pdf_path) + " 2>&1");
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;
        const ToolRun text = run("pdftotext -bbox " + quoted(outcome.pdf_path) + " -");
        ASSERT_EQ(text.status, 0);
        read_words(text.out);
    }

    void read_words(const std::string& html) {
        static const std::regex item(
            R"re(<page width|<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
        lines.clear();
        pages = 0;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), item); it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            if (!m[1].matched) {
                ++pages;
                continue;
            }
            const double x = std::stod(m[1]);
            const double right = std::stod(m[3]);
            const double bottom = std::stod(m[4]);
            // Words a space apart on one baseline make a line; a row's label
            // and its value stand apart.
            Line* last = lines.empty() ? nullptr : &lines.back();
            if (last && last->page == pages && std::abs(last->bottom - bottom) < 1.0 && x > last->right &&
                x - last->right < 6.0) {
                last->text += " " + unescape(m[5]);
                last->right = right;
            } else {
                lines.push_back({pages, unescape(m[5]), x, bottom, right});
            }
        }
    }

    const Line* find(std::string_view text, std::size_t page = 0) const {
        for (const Line& l : lines)
            if (l.text == text && (page == 0 || l.page == page)) return &l;
        return nullptr;
    }
    std::vector<const Line*> starting(std::string_view text) const {
        std::vector<const Line*> out;
        for (const Line& l : lines)
            if (l.text.rfind(text, 0) == 0) out.push_back(&l);
        return out;
    }
    std::string page_texts(std::size_t page) const {
        std::string out;
        for (const Line& l : lines)
            if (l.page == page) out += "[" + l.text + "] ";
        return out;
    }

    // Expects `text` on `page` with its left edge at x mm and its baseline at
    // y mm (the bottom of a box lies a little below the baseline).
    void expect_at(std::string_view text, std::size_t page, float x_mm, float y_mm) const {
        const Line* l = find(text, page);
        ASSERT_NE(l, nullptr) << text << " on page " << page << ": " << page_texts(page);
        EXPECT_NEAR(l->x, x_mm * kMm, 0.6) << text;
        const double baseline = 792.0 - y_mm * kMm;
        EXPECT_GE(l->bottom, baseline - 0.5) << text;
        EXPECT_LE(l->bottom, baseline + 3.5) << text;
    }
};

constexpr float kLeft = 17.638899f;
constexpr float kValue = 72.638901f;
constexpr float kIndent = 23.638899f;
constexpr float kTop = 261.761292f;

TEST_F(PdfReport, TitleVerdictAndTimelinePagesOfAnIntactLog) {
    std::vector<audit::AuditEvent> events;
    for (int i = 0; i < 61; ++i) events.push_back(every_kind()[static_cast<std::size_t>(i) % every_kind().size()]);
    const auto entries = chain_of(events);
    set_log(text_of(entries));
    export_and_read({out_dir(), "CASE-2026-0451", "J. Examiner"});

    // Page 1.
    expect_at("Marrowby Zavurovir USB Write Blocker - Forensic Action Report", 1, kLeft, kTop);
    expect_at("Report metadata", 1, kLeft, kTop - 7.644448f - 4.0f);
    const float first_row = kTop - 7.644448f - 4.0f - 5.380558f;
    expect_at("Case label:", 1, kLeft, first_row);
    expect_at("CASE-2026-0451", 1, kValue, first_row);
    expect_at("Operator:", 1, kLeft, first_row - 4.875002f);
    expect_at("J. Examiner", 1, kValue, first_row - 4.875002f);
    expect_at("2025-10-09T08:53:20.123Z", 1, kValue, first_row - 2 * 4.875002f);
    expect_at("1.1.0", 1, kValue, first_row - 3 * 4.875002f);
    ASSERT_NE(find(crypto::sha256_hex(text_of(entries)), 1), nullptr) << page_texts(1);
    ASSERT_NE(find(kPublicKey, 1), nullptr) << page_texts(1);
    ASSERT_NE(find("Ed25519 public key:", 1), nullptr);
    ASSERT_NE(find("61", 1), nullptr);
    ASSERT_NE(find("About this report", 1), nullptr);
    // Every physical page carries the footer, numbered among all pages.
    ASSERT_GT(pages, 4u);
    for (std::size_t p = 1; p <= pages; ++p) {
        const std::string number = "Page " + std::to_string(p) + " of " + std::to_string(pages);
        expect_at(number, p, 168.261230f, 13.201395f);
        expect_at("Generated by Marrowby USB Write Blocker v1.1.0", p, kLeft, 13.201395f);
        ASSERT_NE(find("Audit log: " + footer_path(log_path().string()), p), nullptr) << page_texts(p);
    }
    EXPECT_EQ(starting("Page ").size(), pages);

    // Page 2.
    expect_at("Chain integrity", 2, kLeft, kTop);
    ASSERT_NE(find("Verification result: PASS", 2), nullptr) << page_texts(2);
    ASSERT_NE(find(entries.back().hash, 2), nullptr) << page_texts(2);
    ASSERT_NE(find("Last sequence:", 2), nullptr);

    // The timeline: one title on its first page, then the entries over as
    // many pages as they need, numbered by the footer alone.
    expect_at("Action timeline", 3, kLeft, kTop);
    EXPECT_EQ(starting("Action timeline").size(), 1u);
    for (const Line& l : lines) EXPECT_EQ(l.text.find("(page "), std::string::npos) << l.text;
    expect_at("#1 2023-11-14T22:13:20.000Z SESSION START", 3, kLeft, kTop - 7.644448f - 3.0f - 1.5f);
    expect_at("product_id: marrowby-did-ezodizo", 3, kIndent, kTop - 7.644448f - 3.0f - 1.5f - 4.375002f);
    const Line* last_head = find("#61 2023-11-14T22:14:20.000Z " + std::string(kind_label(events.back())));
    ASSERT_NE(last_head, nullptr);
    EXPECT_EQ(last_head->page, pages);
    expect_at("#2 2023-11-14T22:13:21.000Z ARMED STATE CHANGED", 3, kLeft,
              kTop - 7.644448f - 3.0f - 3.0f - 3 * 4.375002f);
    ASSERT_NE(find("vid: 0x0951"), nullptr);
    ASSERT_NE(find("disk_number: (unknown)"), nullptr);
    ASSERT_NE(find("race_window: 17 ms (arrival to block completion)"), nullptr);

    const ToolRun fonts = run("pdffonts " + quoted(outcome.pdf_path));
    ASSERT_EQ(fonts.status, 0);
    for (const char* font : {"Helvetica ", "Helvetica-Bold ", "Courier "}) {
        static const std::regex ws(" +");
        bool found = false;
        std::size_t at = 0;
        for (std::size_t nl; (nl = fonts.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string row = std::regex_replace(fonts.out.substr(at, nl - at), ws, " ");
            if (row.rfind(font, 0) == 0) found = row.find(" Type 1 WinAnsi no no no") != std::string::npos;
            if (found) break;
        }
        EXPECT_TRUE(found) << font << "\n" << fonts.out;
    }
    EXPECT_EQ(fonts.out.find("DejaVu"), std::string::npos) << "no Unicode font where WinAnsi holds every text";
    const ToolRun info = run("pdfinfo " + quoted(outcome.pdf_path));
    EXPECT_NE(info.out.find("Marrowby USB Write Blocker Forensic Action Report"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("PDF version:     1.3"), std::string::npos) << info.out;
}

TEST_F(PdfReport, EmptyAndBrokenLogs) {
    export_and_read();
    EXPECT_EQ(pages, 3u);
    ASSERT_NE(find("(no case label)", 1), nullptr) << page_texts(1);
    ASSERT_NE(find("(no operator label)", 1), nullptr);
    ASSERT_NE(find("(empty chain - no entries on disk)", 2), nullptr) << page_texts(2);
    EXPECT_EQ(find("Last sequence:"), nullptr);
    expect_at("Action timeline", 3, kLeft, kTop);
    expect_at("(no entries recorded in this audit log)", 3, kLeft, kTop - 7.644448f - 3.0f);
    expect_at("Page 3 of 3", 3, 168.261230f, 13.201395f);

    auto entries = chain_of({audit::SessionStart{"p", "v"}, audit::PanicLockdownEnabled{"a"},
                             audit::PanicLockdownEnabled{"b"}, audit::SessionEnd{}});
    entries[3].prev_hash = std::string(64, '1');
    set_log(line_of(entries[0]) + line_of(entries[1]) + line_of(entries[2]) + line_of(entries[3]));
    export_and_read();
    ASSERT_NE(find("Verification result: FAIL", 2), nullptr) << page_texts(2);
    const float row = kTop - 7.644448f - 4.0f - 5.380558f - 4 * 4.575002f - 1.5f;
    expect_at("First break at line (zero-based):", 2, kLeft, row);
    expect_at("3", 2, kValue, row);
    // The break's own message follows, wrapped at 70 characters.
    expect_at("Break:", 2, kLeft, row - 4.875002f);
    expect_at("line 3 prev_hash mismatch: expected", 2, kValue, row - 4.875002f);
    ASSERT_NE(find(entries[2].hash + ", got", 2), nullptr) << page_texts(2);
    ASSERT_NE(find("Entries listed below despite break:", 2), nullptr) << page_texts(2);
    ASSERT_NE(find("Last sequence in the log:", 2), nullptr) << page_texts(2);
    EXPECT_EQ(find("Verification result: PASS"), nullptr);
}

// After a break every entry at or after it carries UNVERIFIED beside its
// number, in the danger colour, and every page that holds such an entry says
// so at its top; the entries before it, and their pages, are drawn as
// verified. The JSON's entries stay as they are.
TEST_F(PdfReport, EntriesFromTheBreakOnAreMarkedUnverified) {
    std::vector<audit::AuditEvent> events;
    for (int i = 0; i < 40; ++i) events.push_back(every_kind()[static_cast<std::size_t>(i) % every_kind().size()]);
    auto entries = chain_of(events);
    entries[14].event = audit::PanicLockdownEnabled{"tampered"};  // sequence 15 no longer fits its hash
    set_log(text_of(entries));
    export_and_read();
    ASSERT_FALSE(outcome.chain_intact);
    ASSERT_EQ(outcome.chain_break_at, 14u);

    const std::string header = "Entries on this page follow the break at sequence 15: they are not verified.";
    std::set<std::size_t> unverified_pages;
    for (const audit::AuditEntry& e : entries) {
        const std::string number = "#" + std::to_string(e.sequence) + " ";
        const auto heads = starting(number);
        ASSERT_EQ(heads.size(), 1u) << number;
        const bool after_break = e.sequence >= 15;
        EXPECT_EQ(heads[0]->text.rfind(number + "UNVERIFIED " + format_utc_ms(e.timestamp_unix_ms), 0) == 0,
                  after_break)
            << heads[0]->text;
        if (after_break) unverified_pages.insert(heads[0]->page);
    }
    ASSERT_GE(unverified_pages.size(), 2u) << "the marked entries span pages";
    for (std::size_t p = 3; p <= pages; ++p) {
        const Line* top = find(header, p);
        if (unverified_pages.count(p)) {
            ASSERT_NE(top, nullptr) << page_texts(p);
            expect_at(header, p, kLeft, 270.0f);
        } else {
            EXPECT_EQ(top, nullptr) << page_texts(p);
        }
    }
    EXPECT_EQ(starting("Entries on this page").size(), unverified_pages.size());

    // The marks are drawn in the danger colour, and only the marks and the
    // headers are.
    const platform::Path plain = dir.path() / "plain.pdf";
    ASSERT_EQ(run("qpdf --qdf --object-streams=disable " + quoted(outcome.pdf_path) + " " + quoted(plain)).status, 0);
    const std::string content = mwb::test::slurp(plain);
    static const std::regex shown(
        R"re((\d\.?\d* \d\.?\d* \d\.?\d*) rg|\((UNVERIFIED|Entries on this page[^)]*|[^)]*)\) Tj)re");
    const std::string kDanger = "0.89804 0.28235 0.30196";  // #E5484D
    std::string fill;
    std::size_t marks = 0;
    std::size_t danger_texts = 0;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), shown); it != std::sregex_iterator(); ++it) {
        if ((*it)[1].matched) {
            fill = (*it)[1];
            continue;
        }
        const bool mark = (*it)[2] == "UNVERIFIED" || (*it)[2].str().rfind("Entries on this page", 0) == 0;
        marks += (*it)[2] == "UNVERIFIED";
        danger_texts += fill == kDanger;
        EXPECT_EQ(fill == kDanger, mark) << (*it)[2] << " drawn in " << fill;
    }
    EXPECT_EQ(marks, 26u);
    EXPECT_EQ(danger_texts, 26u + unverified_pages.size());

    const std::string json = mwb::test::slurp(outcome.json_path);
    EXPECT_EQ(json.find("UNVERIFIED"), std::string::npos);
    auto report = json::parse_strict(json);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["entries"].size(), 40u);
}

// What the report says it checked, and whose key: the verifying keys with
// their fingerprints and ranges on page 1, the last sequence and hash and the
// statement's key on page 2, and no claim about truncation.
TEST_F(PdfReport, SaysWhatWasCheckedAndByWhichKeys) {
    const auto entries =
        chain_of({audit::SessionStart{"p", "v"}, audit::PanicLockdownEnabled{"a"}, audit::SessionEnd{}});
    set_log(text_of(entries));
    export_and_read();
    ASSERT_NE(find("Verifying keys", 1), nullptr) << page_texts(1);
    ASSERT_NE(find("Key 1:", 1), nullptr) << page_texts(1);
    ASSERT_NE(find("sequences 1 to 3; installed now", 1), nullptr) << page_texts(1);
    EXPECT_EQ(starting(kFingerprint.substr(0, 39)).size(), 3u)
        << "the installation's key, the listed key and the statement's key: " << page_texts(1) << page_texts(2);
    ASSERT_NE(
        find("Every entry from sequence 1 to sequence 3 was checked: each line is, byte for byte, an entry as", 2),
        nullptr)
        << page_texts(2);
    ASSERT_NE(find("Signatures verified:", 2), nullptr);
    ASSERT_NE(find(entries.back().hash, 2), nullptr);
    ASSERT_NE(find("Signed statement", 2), nullptr);
    for (const Line& l : lines) EXPECT_EQ(l.text.find("truncation was detected"), std::string::npos) << l.text;
}

// Texts that would close a PDF string or operator, control characters and
// text outside WinAnsiEncoding are drawn as text; the document stays sound.
TEST_F(PdfReport, HostileTextsStayText) {
    const std::string nasty = ") Tj ET BT /F1 99 Tf (x) Tj \\) \\\\ (";
    set_log(text_of(chain_of({
        audit::BlockFailed{"Serial(\"A\\\\B\")", 1, nasty + "\r\nendstream endobj %%EOF"},
        audit::PanicLockdownEnabled{
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xD0\x96\xD1\x83\xD0\xBA \xF0\x9F\x94\x92 \xE2\x82\xAC"},
        audit::DeviceUnblocked{"k", 1, std::string("nul\0byte\x1B[2J\x7F", 14)},
        audit::BlockFailed{"k", 2, std::string(70000, 'w')},  // longer than a PDF string may be
    })));
    export_and_read({out_dir(), "Case (1) \\ <2>",
                     "Op\x07"
                     "erator \xC3\xB6"});
    ASSERT_NE(find("Case (1) \\ <2>", 1), nullptr) << page_texts(1);
    ASSERT_NE(find("Operator \xC3\xB6", 1), nullptr) << page_texts(1);
    // Control characters are printed in their escaped form, as DEVICES shows them.
    ASSERT_NE(find("error: " + nasty + "\\r\\nendstream endobj %%EOF"), nullptr) << page_texts(3);
    ASSERT_NE(find("reason: nul\\0byte\\u{1b}[2J\\u{7f}\\0"), nullptr) << page_texts(3);
    // Outside WinAnsi: drawn as written in the Unicode font; the character
    // beyond the Basic Multilingual Plane as U+FFFD.
    ASSERT_NE(find("source: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xD0\x96\xD1\x83\xD0\xBA \xEF\xBF\xBD \xE2\x82\xAC"),
              nullptr)
        << page_texts(3);
    // The long line is wrapped whole, each piece inside the margins.
    ASSERT_NE(find("error:"), nullptr) << "the word before the long one stands alone";
    std::size_t ws = 0;
    for (const Line& l : lines) {
        if (l.text.find_first_not_of('w') != std::string::npos) continue;
        ws += l.text.size();
        EXPECT_NEAR(l.x, kIndent * kMm, 0.6);
        EXPECT_LE(l.right, (215.9 - kLeft) * kMm + 0.5);
    }
    EXPECT_EQ(ws, 70000u);
    // The JSON report keeps the exact texts.
    const std::string json = mwb::test::slurp(outcome.json_path);
    EXPECT_NE(json.find("\"source\": \"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), std::string::npos);
    EXPECT_NE(json.find("nul\\u0000byte\\u001b[2J\x7F"), std::string::npos);
    EXPECT_NE(json.find("\"error\": \"" + std::string(70000, 'w') + "\""), std::string::npos);
}

// Labels and fields in Greek, Polish and Cyrillic print as written, in the
// embedded Unicode font at the layout's positions; lines too long for the
// page are wrapped inside the margins.
TEST_F(PdfReport, UnicodeTextsPrintAsWrittenAndLongLinesWrap) {
    const std::string cyrillic_model =
        "\xD0\xA4\xD0\xBB\xD0\xB5\xD1\x88\xD0\xBA\xD0\xB0 "
        "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xB3\xD1\x81\xD1\x82\xD0\xBE\xD0\xBD";
    std::string long_model;
    for (int i = 0; long_model.size() < 300; ++i) long_model += "Stick" + std::to_string(i) + " ";
    long_model.pop_back();
    set_log(text_of(chain_of({
        audit::DeviceArrived{"Serial(\"S1\")", 1, "p", 0x951, 0x1666, cyrillic_model, "\xD0\x96-01"},
        audit::DeviceArrived{"Serial(\"S2\")", 2, "p", 0x951, 0x1666, long_model, "S2"},
    })));
    const std::string wide_case(60, 'W');
    export_and_read({out_dir(),
                     "CASE-2026-0451 \xCE\xA9mega \xC5\x81\xC3\xB3"
                     "d\xC5\xBA",
                     "Zo\xC3\xAB \xCE\x91\xCE\xBD\xCE\xB4\xCF\x81\xCE\xAD\xCE\xB1\xCF\x82"});
    const float first_row = kTop - 7.644448f - 4.0f - 5.380558f;
    expect_at(
        "CASE-2026-0451 \xCE\xA9mega \xC5\x81\xC3\xB3"
        "d\xC5\xBA",
        1, kValue, first_row);
    expect_at("Zo\xC3\xAB \xCE\x91\xCE\xBD\xCE\xB4\xCF\x81\xCE\xAD\xCE\xB1\xCF\x82", 1, kValue, first_row - 4.875002f);
    ASSERT_NE(find("model: " + cyrillic_model, 3), nullptr) << page_texts(3);
    ASSERT_NE(find("serial: \xD0\x96-01", 3), nullptr) << page_texts(3);

    // The 300-character model: its pieces at the indent, inside the margin,
    // and together the model.
    const auto first = starting("model: Stick0 ");
    ASSERT_EQ(first.size(), 1u);
    std::string joined;
    for (auto it = lines.begin() + (first[0] - lines.data()); it != lines.end() && it->text != "serial: S2"; ++it) {
        joined += (joined.empty() ? "" : " ") + it->text;
        EXPECT_NEAR(it->x, kIndent * kMm, 0.6) << it->text;
        EXPECT_LE(it->right, (215.9 - kLeft) * kMm + 0.5) << it->text;
    }
    EXPECT_EQ(joined, "model: " + long_model);
    EXPECT_GT(joined.size(), first[0]->text.size());

    const ToolRun fonts = run("pdffonts " + quoted(outcome.pdf_path));
    static const std::regex embedded_font(R"(\n[A-Z]{6}\+DejaVuSans\S* +CID TrueType +Identity-H +yes +yes +yes)");
    EXPECT_TRUE(std::regex_search(fonts.out, embedded_font)) << fonts.out;
    const ToolRun warnings = run("pdftotext " + quoted(outcome.pdf_path) + " /dev/null 2>&1");
    EXPECT_EQ(warnings.out, "") << "the font's map back to Unicode reads without a complaint";

    // A value wider than its column is wrapped inside the margin, although
    // it is shorter than 70 characters.
    export_and_read({out_dir(), wide_case, "op"});
    const auto pieces = starting("WWW");
    ASSERT_EQ(pieces.size(), 2u) << page_texts(1);
    EXPECT_EQ(pieces[0]->text + pieces[1]->text, wide_case);
    for (const Line* piece : pieces) EXPECT_LE(piece->right, (215.9 - kLeft) * kMm + 0.5);
    expect_at(pieces[1]->text, 1, kValue, first_row - 4.375002f);
    expect_at("op", 1, kValue, first_row - 4.375002f - 4.875002f);
}

// The page tree holds more pages than one PDF array may (32,767).
TEST(PdfPages, ADocumentOfMorePagesThanOneArrayHolds) {
    mwb::test::TempDir dir;
    sim::Machine machine{dir.path()};
    auto doc = PdfDocument::create("pages");
    ASSERT_TRUE(doc);
    constexpr std::size_t count = 32'800;
    for (std::size_t i = 1; i <= count; ++i) {
        doc->add_page();
        doc->text(PdfFont::Regular, 8.0f, pdf_grey(0.45f), 20.0f, 20.0f, "page " + std::to_string(i));
    }
    EXPECT_EQ(doc->page_count(), count);
    const platform::Path path = dir.path() / "pages.pdf";
    {
        auto file = machine.files().open(path, platform::OpenMode::WriteTruncate);
        ASSERT_TRUE(file);
        auto saved = doc->save(**file);
        ASSERT_TRUE(saved) << saved.error().message();
    }
    const ToolRun info = run("pdfinfo " + quoted(path));
    EXPECT_TRUE(std::regex_search(info.out, std::regex("\nPages: +32800\n"))) << info.out;
    const ToolRun last = run("pdftotext -f 32800 -l 32800 " + quoted(path) + " -");
    EXPECT_EQ(last.out, "page 32800\n\n\f");
    const ToolRun check = run("qpdf --check " + quoted(path) + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
}  // namespace mwb::report::test
