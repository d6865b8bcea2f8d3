#pragma once
// Unicode's White_Space property and trimming by it. The property holds for
// these 25 characters (PropList.txt, unchanged since Unicode 6.3): U+0009 to
// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.

#include <string_view>

namespace mwb::unicode {

bool is_white_space(char32_t cp);

// `s` without White_Space characters at either end. Text is decoded by the
// checked decoder (base/utf8.hpp); a byte of an ill-formed sequence is no
// White_Space: trimming from either end stops at it, and it stays.
std::string_view trim_white_space(std::string_view s);

}  // namespace mwb::unicode
