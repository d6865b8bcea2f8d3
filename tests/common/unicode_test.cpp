#include "common/unicode.hpp"

#include <gtest/gtest.h>

namespace mwb {
namespace {

using unicode::GeneralCategory;

TEST(Unicode, GeneralCategories) {
    struct Case {
        char32_t cp;
        GeneralCategory cat;
    } cases[] = {
        {U'A', GeneralCategory::Lu},     {U'a', GeneralCategory::Ll},    {U'0', GeneralCategory::Nd},
        {U' ', GeneralCategory::Zs},     {0x00A0, GeneralCategory::Zs},  {0x0007, GeneralCategory::Cc},
        {0x200B, GeneralCategory::Cf},   {0xD800, GeneralCategory::Cs},  {0xE000, GeneralCategory::Co},
        {0x0378, GeneralCategory::Cn},   {0x2028, GeneralCategory::Zl},  {0x2029, GeneralCategory::Zp},
        {0x0301, GeneralCategory::Mn},   {0x4E00, GeneralCategory::Lo},  {0xAC01, GeneralCategory::Lo},
        {0x10FFFF, GeneralCategory::Cn}, {0xF0000, GeneralCategory::Co}, {0x25BE, GeneralCategory::So},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::general_category(c.cp), c.cat) << std::hex << static_cast<unsigned>(c.cp);
    }
}

TEST(Unicode, GraphemeExtend) {
    EXPECT_TRUE(unicode::is_grapheme_extend(0x0301));
    EXPECT_TRUE(unicode::is_grapheme_extend(0x200C));
    EXPECT_FALSE(unicode::is_grapheme_extend(U'e'));
}

TEST(Unicode, ToLowerMapsEveryCharacter) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Wired KEYBOARD 3", "wired keyboard 3"},
        {"\u00C9CRAN \u0394\u0395\u039B\u03A4\u0391", "\u00E9cran \u03B4\u03B5\u03BB\u03C4\u03B1"},
        {"\u0130stanbul", "i\u0307stanbul"},
        {"\u0416\u0443\u043A", "\u0436\u0443\u043A"},
        {"ok\xFFok", "ok\uFFFDok"},
        {"\U00010400", "\U00010428"},  // Deseret, outside the basic plane
    };
    for (const Case& c : cases) EXPECT_EQ(unicode::to_lower(c.in), c.out) << c.in;
}

TEST(Unicode, FoldCaseMakesTextsThatDifferInCaseEqual) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Wired KEYBOARD 3", "wired keyboard 3"},
        {"\u0130stanbul", "istanbul"},                 // dotted capital I: a plain i, no combining dot
        {"ISTANBUL", "istanbul"},                      //
        {"\u0131stanbul", "istanbul"},                 // dotless small i
        {"Stra\u00DFe", "strasse"},                    // sharp s becomes two
        {"STRA\u1E9EE", "strasse"},                    // capital sharp s
        {"\u03A3\u03C2\u03C3", "\u03C3\u03C3\u03C3"},  // every sigma alike
        {"\uFB03", "ffi"},                             // ligature
        {"\u00C9cran", "\u00E9cran"},
        {"ok\xFFok", "ok\uFFFDok"},
        {"\U00010400", "\U00010428"},
    };
    for (const Case& c : cases) EXPECT_EQ(unicode::fold_case(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mwb
