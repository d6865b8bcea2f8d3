#include "views/view_texts.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace mwb::app::views {
namespace {

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n)
        if (!utf8::next(text, pos)) ++pos;
    return n;
}

// A serial is whole where it fits; else cut in the middle to what fits,
// half of what is kept at its end, so disks whose serials share a prefix still
// read apart; the cut counts characters, never splitting one.
TEST(SerialCellText, WholeWhereItFitsElseCutInTheMiddleOnCharacterBoundaries) {
    struct Case {
        std::string serial;
        std::size_t room;  // characters the cell holds
        std::string shown;
    } cases[] = {
        {"MANY0000000000000012", 20, "MANY0000000000000012"},  // fits: whole, however long
        {"MANY0000000000000012", 19, "MANY00000\u2026000000012"},
        {"MANY0000000000000012", 11, "MANY0\u202600012"},  // a batch's serials differ at the end
        {"MANY0000000000000013", 11, "MANY0\u202600013"},
        {"ABCDEFGHIJKLMNO", 2, "A\u2026"},
        {"ABCDEFGHIJKLMNO", 0, "\u2026"},                                      // nothing fits: the ellipsis alone
        {"  ABCDEFGHIJKLMN\t", 14, "ABCDEFGHIJKLMN"},                          // trimmed before measuring
        {"ABCDEFGHIJKL\xC3\xA9\xC3\xA9", 14, "ABCDEFGHIJKL\xC3\xA9\xC3\xA9"},  // 14 characters, 16 bytes: whole
        {"\xC3\xA9"
         "BCDE\xE2\x82\xAC"
         "GHIJ"
         "KL\xC3\xA9"
         "NO",
         9,
         "\xC3\xA9"
         "BCD\u2026"
         "L\xC3\xA9"
         "NO"},  // multi-byte characters at both cuts
        {"", 0, "(no serial)"},
        {" \t\u3000 ", 0, "(no serial)"},  // White_Space only
        {"AB\xFF"
         "CD",
         5,
         "AB\xEF\xBF\xBD"
         "CD"},  // ill-formed byte replaced
    };
    for (const Case& c : cases) {
        const auto fits = [&](std::string_view text) { return count_chars(text) <= c.room; };
        EXPECT_EQ(serial_cell_text(c.serial, fits), c.shown) << c.serial << " in " << c.room;
    }
}

// Labels, models and drives come from the device: control, format and
// line-separator characters are shown as escapes; quotes, bars and other
// characters as they are.
TEST(CellTexts, TextsFromTheDeviceShowTheirControlCharactersEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"EXAM\n2|E:|EXAM-OUT", "EXAM\\n2|E:|EXAM-OUT"},
        {"A\tB\rC", "A\\tB\\rC"},
        {std::string("A\0B", 3), "A\\0B"},
        {"\x1B[31mRED", "\\u{1b}[31mRED"},
        {"\xE2\x80\xAE"
         "exe.txt",
         "\\u{202e}exe.txt"},  // right-to-left override
        {"a\xE2\x80\xA8"
         "b",
         "a\\u{2028}b"},                // line separator
        {"m\xC2\x85id", "m\\u{85}id"},  // next line (C1 control)
        {"Caf\xC3\xA9 \"Q\" 'q' |bar|", "Caf\xC3\xA9 \"Q\" 'q' |bar|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model_cell_text(c.text), c.shown) << c.text;
        EXPECT_EQ(drive_cell_text(c.text, 1), c.shown) << c.text;
    }
}

TEST(CellTexts, DriveModelCountAndSeen) {
    EXPECT_EQ(drive_cell_text("E:", 3), "E:");
    EXPECT_EQ(drive_cell_text("", 7), "disk 7");
    EXPECT_EQ(drive_cell_text("", 4294967295u), "disk 4294967295");

    EXPECT_EQ(model_cell_text("  SanDisk Ultra \n"), "SanDisk Ultra");
    EXPECT_EQ(model_cell_text(""), "(unknown model)");
    EXPECT_EQ(model_cell_text("   "), "(unknown model)");

    EXPECT_EQ(device_count_text(0), "");
    EXPECT_EQ(device_count_text(1), "  \u00B7  1 USB device");
    EXPECT_EQ(device_count_text(2), "  \u00B7  2 USB devices");

    EXPECT_EQ(first_seen_text(1700000000, 3), "first seen: 1700000000\nseen: 3");
}

}  // namespace
}  // namespace mwb::app::views
