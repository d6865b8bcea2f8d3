#include "views/view_texts.hpp"

#include <gtest/gtest.h>

namespace mwb::app::views {
namespace {

// Long serials are cut in the middle, so disks whose serials share a prefix
// still read apart; the cut counts characters, never splitting one.
TEST(SerialCellText, CutsLongSerialsInTheMiddleOnCharacterBoundaries) {
    struct Case {
        std::string serial;
        std::string shown;
    } cases[] = {
        {"ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN"},          // 14 characters: whole
        {"ABCDEFGHIJKLMNO", "ABCDEF\u2026LMNO"},       // 15: both ends
        {"MANY0000000000000012", "MANY00\u20260012"},  // a batch's serials differ at the end
        {"MANY0000000000000013", "MANY00\u20260013"},
        {"  ABCDEFGHIJKLMN\t", "ABCDEFGHIJKLMN"},                          // trimmed before counting
        {"ABCDEFGHIJKL\xC3\xA9\xC3\xA9", "ABCDEFGHIJKL\xC3\xA9\xC3\xA9"},  // 14 characters, 16 bytes: whole
        {"\xC3\xA9"
         "BCDE\xE2\x82\xAC"
         "GHIJ"
         "KL\xC3\xA9"
         "NO",
         "\xC3\xA9"
         "BCDE\xE2\x82\xAC\u2026"
         "L\xC3\xA9"
         "NO"},  // multi-byte characters at both cuts
        {"", "(no serial)"},
        {" \t\u3000 ", "(no serial)"},  // White_Space only
        {"AB\xFF"
         "CD",
         "AB\xEF\xBF\xBD"
         "CD"},  // ill-formed byte replaced
    };
    for (const Case& c : cases) EXPECT_EQ(serial_cell_text(c.serial), c.shown) << c.serial;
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
