#include "base/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mwb {
namespace {

TEST(Unicode, WhiteSpaceIsThePropertysTwentyFiveCharacters) {
    std::size_t count = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
        if (unicode::is_white_space(cp)) ++count;
    EXPECT_EQ(count, 25u);
    for (char32_t cp :
         {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680}, char32_t{0x2000},
          char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
        EXPECT_TRUE(unicode::is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
    }
    for (char32_t cp : {char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, U'x'})
        EXPECT_FALSE(unicode::is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Unicode, TrimWhiteSpaceTakesEveryWhiteSpaceCharacter) {
    EXPECT_EQ(unicode::trim_white_space(" \t ab12-x \r\n"), "ab12-x");
    EXPECT_EQ(unicode::trim_white_space("\xC2\xA0x y\xE3\x80\x80"), "x y");
    EXPECT_EQ(unicode::trim_white_space("   "), "");
    EXPECT_EQ(unicode::trim_white_space(""), "");
    EXPECT_EQ(unicode::trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
    // A sequence cut short at the end of the text is no white space, whatever
    // bytes follow the text in memory (here the rest of U+2000, which is).
    const std::string buffer = "1.2\xE2\x80\x80";
    EXPECT_EQ(unicode::trim_white_space(std::string_view(buffer).substr(0, 4)), "1.2\xE2");
    EXPECT_EQ(unicode::trim_white_space(std::string_view(buffer).substr(0, 5)), "1.2\xE2\x80");
    EXPECT_EQ(unicode::trim_white_space(std::string_view(buffer)), "1.2");
    // Bytes that are not UTF-8 stay, and the white space after them goes.
    struct Case {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"\xFF", "\xFF"},           {" ab\xFF \t", "ab\xFF"},
        {"\xC3\x28  ", "\xC3\x28"}, {" \xFF x\xE2\x82 \xE3\x80\x80", "\xFF x\xE2\x82"},
        {"\xFF\xFE", "\xFF\xFE"},
    };
    for (const Case& c : cases) EXPECT_EQ(unicode::trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace mwb
