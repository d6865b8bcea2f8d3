/*
 * Tests the report's layout helpers and PDF writer. They cover word wrapping by character count or
 * by a caller's measure, and the formatting of millisecond timestamps and optional numbers. They
 * also cover shortening long footer paths, the label and field lines for each audit event kind,
 * and mapping text to one-byte WinAnsi. Text outside WinAnsi goes to an embedded Unicode font.
 * Most tests are tables of input and expected output.
 */
#include "report_export/pdf_layout.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "report_export/pdf_document.hpp"
#include "support/temp_dir.hpp"

namespace mwb::report {
namespace {

using Lines = std::vector<std::string>;

TEST(WrapText, WordsFillLinesUpToTheWidth) {
    struct Case {
        std::string text;
        // The width counts characters, not bytes.
        std::size_t width;
        Lines lines;
    } cases[] = {
        {"", 10, {}},
        {"  \n \n", 10, {}},
        {"one two three", 7, {"one two", "three"}},
        {"one two three", 13, {"one two three"}},
        {"  lead   and\ttrail  ", 20, {"lead and trail"}},
        {"first\n\nsecond line", 20, {"first", "second line"}},
        {std::string(100, 'a'), 70, {std::string(70, 'a'), std::string(30, 'a')}},
        {"ab " + std::string(14, 'c'), 7, {"ab", "ccccccc", "ccccccc"}},
        {"x " + std::string(9, 'c') + " y", 4, {"x", "cccc", "cccc", "c y"}},
        // Lengths count characters, not bytes; U+3000 is white space.
        {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xE3\x80\x80zz", 5, {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9", "zz"}},
    };
    // Blank input gives no lines, and runs of white space collapse to one space. A word longer
    // than the width is cut into width-sized pieces: 100 'a' at width 70 gives 70 and 30. A last
    // piece can share a line with the next word, as "c y" at width 4.
    for (const Case& c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.text;
}

// Lines cut where a measure says so: pieces of a long word are the longest
// that fit, and a word no piece of which fits still moves on by one.
TEST(WrapLines, TheMeasureDecidesWhereLinesBreak) {
    // Each "W" is three units wide, anything else one; ten units a line.
    auto fits = [](std::u32string_view line) {
        std::size_t units = 0;
        for (char32_t c : line) units += c == U'W' ? 3 : 1;
        return units <= 10;
    };
    // "aaaa WWW" would take 4 + 1 + 9 = 14 units, over ten, so WWW goes on its own line; "aaa W"
    // takes 3 + 1 + 3 = 7.
    EXPECT_EQ(wrap_lines("aaaa WWW aaa W", fits), (Lines{"aaaa", "WWW", "aaa W"}));
    // Eight W are 24 units; the longest piece that fits is three W (9 units), so the pieces are 3,
    // 3 and 2, and the last one takes " a" as well, 6 + 1 + 1 = 8.
    EXPECT_EQ(wrap_lines("WWWWWWWW a", fits), (Lines{"WWW", "WWW", "WW a"}));
    EXPECT_EQ(wrap_lines(std::string(23, 'a'), fits), (Lines{std::string(10, 'a'), std::string(10, 'a'), "aaa"}));
    // A measure that accepts nothing still yields one character per line, so wrapping always moves
    // forward.
    EXPECT_EQ(wrap_lines("abc", [](std::u32string_view line) { return line.empty(); }), (Lines{"a", "b", "c"}));
}

TEST(FormatUtcMs, CivilDateWithMilliseconds) {
    EXPECT_EQ(format_utc_ms(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(format_utc_ms(951782400000), "2000-02-29T00:00:00.000Z");
    EXPECT_EQ(format_utc_ms(951868799999), "2000-02-29T23:59:59.999Z");
    // The milliseconds keep all three digits, so a remainder of 17 prints as ".017".
    EXPECT_EQ(format_utc_ms(1700000002017), "2023-11-14T22:13:22.017Z");
    EXPECT_EQ(format_utc_ms(253402300800000), "10000-01-01T00:00:00.000Z");
    // Negative times are not formatted as dates; their raw value is shown.
    EXPECT_EQ(format_utc_ms(-1), "(pre-1970 ts -1)");
    // An absent number prints "(unknown)", and the largest u32 prints in full.
    EXPECT_EQ(u32_or_unknown(std::nullopt), "(unknown)");
    EXPECT_EQ(u32_or_unknown(4294967295u), "4294967295");
}

TEST(FooterPath, LongPathsKeepBothEnds) {
    const std::string ninety(90, 'p');
    // Up to 90 characters the path is kept whole.
    EXPECT_EQ(footer_path(ninety), ninety);
    const std::string ninety_one = std::string(43, 'a') + "12345" + std::string(43, 'z');
    // Past 90, 43 characters from each end are kept around " ... ", so the result is 43 + 5 + 43 =
    // 91 characters.
    EXPECT_EQ(footer_path(ninety_one), std::string(43, 'a') + " ... " + std::string(43, 'z'));
    const std::string wide = std::string(45, 'a') + "\xE2\x82\xAC" + std::string(45, 'z');  // 91 characters
    // Counting is by characters, so this 93-byte path is cut just like the plain one.
    EXPECT_EQ(footer_path(wide), std::string(43, 'a') + " ... " + std::string(43, 'z'));
}

TEST(TimelineLines, LabelAndFieldsOfEveryKind) {
    using namespace audit;
    struct Case {
        AuditEvent event;
        std::string_view label;
        Lines lines;
    } cases[] = {
        {SessionStart{"marrowby-did-ezodizo", "1.1.0"},
         "SESSION START",
         {"product_id: marrowby-did-ezodizo", "version: 1.1.0"}},
        {ArmedStateChanged{false}, "ARMED STATE CHANGED", {"new state: DISARMED"}},
        {ArmedStateChanged{true}, "ARMED STATE CHANGED", {"new state: ARMED"}},
        {DeviceArrived{"Serial(\"S1\")", 3, "\\\\?\\usb#1", 0x951, 0x1666, "Stick", "S1"},
         "DEVICE ARRIVED",
         {"device_key: Serial(\"S1\")", "disk_number: 3", "device_path: \\\\?\\usb#1", "vid: 0x0951", "pid: 0x1666",
          "model: Stick", "serial: S1"}},
        // A device's own text is printed escaped: no line feed splits a
        // line, no bidi control reorders it.
        {DeviceArrived{"Serial(\"S\u202E1\")", 3, "p", std::nullopt, std::nullopt, "Stick\nAPPROVED", "S\u202E1"},
         "DEVICE ARRIVED",
         {"device_key: Serial(\"S\\u{202e}1\")", "disk_number: 3", "device_path: p", "vid: (unknown)", "pid: (unknown)",
          "model: Stick\\nAPPROVED", "serial: S\\u{202e}1"}},
        {DeviceArrived{"path:x", std::nullopt, "x", std::nullopt, std::nullopt, "", ""},
         "DEVICE ARRIVED",
         {"device_key: path:x", "disk_number: (unknown)", "device_path: x", "vid: (unknown)", "pid: (unknown)",
          "model: ", "serial: "}},
        {DeviceBlocked{"k", 2, 0, 5, 17, -3, true},
         "DEVICE BLOCKED",
         {"device_key: k", "disk_number: 2", "arrived_at:   1970-01-01T00:00:00.000Z",
          "attempted_at: 1970-01-01T00:00:00.005Z", "completed_at: 1970-01-01T00:00:00.017Z",
          "race_window:  -3 ms (arrival to block completion)", "persistent: true"}},
        {DeviceUnblocked{"k", 0, "operator"},
         "DEVICE UNBLOCKED",
         {"device_key: k", "disk_number: 0", "reason: operator"}},
        {BlockFailed{"k", 4, "denied"}, "BLOCK FAILED", {"device_key: k", "disk_number: 4", "error: denied"}},
        {BlockFailed{"k", 4, "disk \"A\tB\u2066\" denied"},
         "BLOCK FAILED",
         {"device_key: k", "disk_number: 4", "error: disk \"A\\tB\\u{2066}\" denied"}},
        {DeviceRemoved{"k", std::nullopt}, "DEVICE REMOVED", {"device_key: k", "disk_number: (unknown)"}},
        {DeviceWhitelisted{"k", false}, "DEVICE WHITELISTED", {"device_key: k", "access: read-only"}},
        {DeviceWhitelisted{"k", true}, "DEVICE WHITELISTED", {"device_key: k", "access: read-write"}},
        // The USB topology's Enable and Disable of a device node.
        {DeviceWhitelisted{"enable:USB\\VID_046D&PID_C31C\\1", true},
         "DEVICE ENABLED",
         {"device_key: enable:USB\\VID_046D&PID_C31C\\1"}},
        {DeviceWhitelisted{"disable:USB\\X", false}, "DEVICE DISABLED", {"device_key: disable:USB\\X"}},
        // A whitelist whose save failed never applied: the entry says so.
        {DeviceWhitelisted{"whitelist-failed:Serial(\"S1\") (disk full)", false},
         "WHITELIST FAILED",
         {"device_key: whitelist-failed:Serial(\"S1\") (disk full)", "access asked, not granted: read-only"}},
        {PanicLockdownEnabled{"operator"}, "PANIC LOCKDOWN ENABLED", {"source: operator"}},
        {PanicLockdownDisabled{"auto"}, "PANIC LOCKDOWN DISABLED", {"source: auto"}},
        {SessionEnd{}, "SESSION END", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kind_label(c.event), c.label);
        EXPECT_EQ(timeline_field_lines(c.event), c.lines) << c.label;
    }
}

TEST(WinAnsi, TextsOutsideItAreNamed) {
    EXPECT_TRUE(fits_win_ansi("plain \xC3\xB6 \xE2\x82\xAC ? \x1B"));
    // Malformed bytes count as fitting: the last test shows to_win_ansi turning each into '?'.
    EXPECT_TRUE(fits_win_ansi("bad \xFF\xC3 end"));
    EXPECT_FALSE(fits_win_ansi("\xCE\xA9mega"));  // Greek
    EXPECT_FALSE(
        fits_win_ansi("\xC5\x81\xC3\xB3"
                      "d\xC5\xBA"));          // Polish
    EXPECT_FALSE(fits_win_ansi("\xD0\x96"));  // Cyrillic
}

// On every target the writer embeds the program's Unicode font for a text
// outside WinAnsi, and measures it in that font; others keep the standard one.
TEST(PdfDocumentFonts, TextOutsideWinAnsiUsesTheEmbeddedFont) {
    auto doc = PdfDocument::create("fonts");
    ASSERT_TRUE(doc);
    doc->add_page();
    const float latin = doc->text_width(PdfFont::Regular, 9.0f, "Omega");
    // Width in millimetres: the glyph widths summed in thousandths of an em, times the 9-point
    // size, divided by points_per_mm.
    EXPECT_NEAR(latin, (778 + 556 + 833 + 556 + 556) / 1000.0f * 9.0f / points_per_mm, 0.01f);  // Helvetica
    const float greek = doc->text_width(PdfFont::Regular, 9.0f, "\xCE\xA9mega");
    EXPECT_GT(greek, 0.0f);
    // The same letters with a first character outside WinAnsi are measured in the embedded font
    // and get a different width.
    EXPECT_NE(greek, latin);
    // Drawing text outside WinAnsi on the page is what puts the embedded font into the saved file.
    doc->text(PdfFont::Regular, 9.0f, pdf_grey(0.1f), 20.0f, 20.0f, "\xCE\xA9mega \xD0\x96");

    test::TempDir dir;
    sim::Machine machine{dir.path()};
    const platform::Path path = dir.path() / "fonts.pdf";
    {
        // The document is saved through the simulated machine's files into the temporary folder
        // and then read back as raw bytes.
        auto file = machine.files().open(path, platform::OpenMode::WriteTruncate);
        ASSERT_TRUE(file);
        auto saved = doc->save(**file);
        ASSERT_TRUE(saved) << saved.error().message();
    }
    const std::string pdf = test::slurp(path);
    // The embedded font shows up as a base font with a six-letter subset tag and a FontFile2
    // stream.
    EXPECT_NE(pdf.find("/BaseFont /MWBAAA+DejaVuSans"), std::string::npos);
    EXPECT_NE(pdf.find("/FontFile2"), std::string::npos) << "embedded";
}

TEST(WinAnsi, OneByteForEveryCharacter) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"plain (text) \\ 100%", "plain (text) \\ 100%"},
        {"tab\there\nnl\x1B\x7F", "tab here nl  "},
        {"\xC2\x85\xC2\x9F\xC2\xA0\xC3\xBF", "  \xA0\xFF"},
        {"\xE2\x82\xAC \xE2\x80\x94 \xC5\xA0 \xE2\x84\xA2", "\x80 \x97 \x8A \x99"},
        {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x92 \xD0\x96", "?? ? ?"},
        {"bad \xFF\xC3 end", "bad ?? end"},
    };
    // Control characters, tab and newline included, become a space; characters with a WinAnsi code
    // take that byte; any other character, and each malformed byte, becomes '?'.
    for (const Case& c : cases) EXPECT_EQ(to_win_ansi(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace mwb::report
