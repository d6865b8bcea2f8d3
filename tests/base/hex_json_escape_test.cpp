#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/json_escape.hpp"

namespace mwb {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesOnlyWholeTextsOfTheRightLength) {
    const std::array<std::uint8_t, 4> bytes{0x0A, 0xF0, 0x00, 0xFF};
    EXPECT_EQ(hex::encode(bytes), "0af000ff");
    std::string out = "x=";
    hex::append(out, bytes);
    EXPECT_EQ(out, "x=0af000ff");
    EXPECT_EQ(hex::decode_array<4>("0af000ff"), bytes);

    struct Case {
        const char* text;
        hex::Digits digits;
        bool ok;
    } cases[] = {
        {"0AF000FF", hex::Digits::AnyCase, true},  {"0AF000FF", hex::Digits::Lower, false},
        {"0af000f", hex::Digits::Lower, false},    {"0af000fff", hex::Digits::Lower, false},
        {"0af000fg", hex::Digits::AnyCase, false}, {"0af0 0ff", hex::Digits::Lower, false},
        {"", hex::Digits::Lower, false},           {"+af000ff", hex::Digits::AnyCase, false},
    };
    for (const Case& c : cases) {
        const auto decoded = hex::decode_array<4>(c.text, c.digits);
        EXPECT_EQ(decoded.has_value(), c.ok) << c.text;
        if (decoded) {
            EXPECT_EQ(*decoded, bytes) << c.text;
        }
    }
    EXPECT_TRUE(hex::decode_array<0>("").has_value());
}

TEST(JsonEscape, EscapesQuotesBackslashesAndControlsOnly) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"l1\nl2\r\tx\b\f", "l1\\nl2\\r\\tx\\b\\f"},
        {std::string("\x01\x1b", 2), "\\u0001\\u001b"},
        {std::string(1, '\0'), "\\u0000"},
        {"/ \x7f caf\xC3\xA9 \xF0\x9F\x98\x80", "/ \x7f caf\xC3\xA9 \xF0\x9F\x98\x80"},
        // Longer than a word, so the eight-byte pass meets the quote too.
        {"abcdefghijklmnop\"qrstuvwx", "abcdefghijklmnop\\\"qrstuvwx"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::escaped(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mwb
