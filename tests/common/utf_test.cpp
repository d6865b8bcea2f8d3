#include <gtest/gtest.h>

#include "common/utf16.hpp"
#include "base/utf8.hpp"

namespace mwb {
namespace {

TEST(Utf8, ValidationTable) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii", "abc", true},
        {"two byte", "\xC3\xA9", true},
        {"three byte", "\xE2\x96\xBE", true},
        {"four byte", "\xF0\x9F\x98\x80", true},
        {"max scalar", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated", "\xE2\x96", false},
        {"torn at end", std::string("ok\xF0\x9F\x98", 5), false},
        {"FE byte", "\xFE", false},
        {"long ascii", std::string(23, 'a'), true},
        {"character after whole words", "abcdefgh\xC3\xA9ijklmnopqrstuvw", true},
        {"bad byte after whole words", "abcdefghijklmnop\xFF", false},
        {"bad byte inside the second word", "abcdefghij\x80klmnop", false},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.name;
}

TEST(Utf8, LossyDecodingReplacesMaximalIllFormedSubparts) {
    // Each maximal subpart becomes one U+FFFD.
    EXPECT_EQ(utf8::decode_lossy("a\x80z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(utf8::decode_lossy("\xE2\x96z"), "\xEF\xBF\xBDz");
    EXPECT_EQ(utf8::decode_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8::decode_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8::decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8::decode_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

// Byte by byte, the decoder gives the characters of valid text and tells where
// a sequence broke off, so a stream cut anywhere decodes as the whole would.
TEST(Utf8, TheDecoderTakesOneByteAtATime) {
    using Step = utf8::Decoder::Step;
    utf8::Decoder d;
    std::u32string chars;
    for (char c : std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")) {
        Step step = d.feed(static_cast<unsigned char>(c));
        if (step == Step::Char) chars.push_back(d.code_point());
        EXPECT_TRUE(step == Step::Char || step == Step::Pending);
    }
    EXPECT_EQ(chars, (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
    EXPECT_FALSE(d.pending());

    EXPECT_EQ(d.feed(0xE2), Step::Pending);
    EXPECT_EQ(d.feed('x'), Step::BrokeOff) << "the byte itself is fed again";
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(d.feed('x'), Step::Char);
    EXPECT_EQ(d.feed(0xC0), Step::Invalid) << "overlong lead";
    EXPECT_EQ(d.feed(0xED), Step::Pending);
    EXPECT_EQ(d.feed(0xA0), Step::BrokeOff) << "a surrogate";
    EXPECT_EQ(d.feed(0xF4), Step::Pending);
    EXPECT_EQ(d.feed(0x90), Step::BrokeOff) << "above U+10FFFF";
}

TEST(Utf16, RoundTripAndSurrogates) {
    std::string text = "A\xC3\xA9\xE2\x96\xBE\xF0\x9F\x98\x80";
    std::u16string wide = utf16::from_utf8(text);
    EXPECT_EQ(wide, (std::u16string{u'A', 0x00E9, 0x25BE, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16::to_utf8(wide), text);

    std::u16string lone{u'a', 0xD800, u'b'};
    EXPECT_FALSE(utf16::to_utf8(lone).has_value());
    EXPECT_EQ(utf16::to_utf8_lossy(lone),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace mwb
