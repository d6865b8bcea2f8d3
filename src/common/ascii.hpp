#pragma once
// ASCII helpers: case folding that changes only the letters A to Z (every
// other byte, UTF-8 sequences included, stays as it is), and the hexadecimal
// run after a marker such as "VID_".

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace mwb {

inline char ascii_fold_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_fold_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_fold_lower(c);
    return out;
}

inline std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_fold_upper(c);
    return out;
}

inline bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return ascii_fold_lower(a) == ascii_fold_lower(b); });
}

inline bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_ignore_ascii_case(a, b);
}

// The value of the hexadecimal digits right after the first `needle` in
// `text`, taken to at most four digits; nullopt when the needle is missing or
// no digit follows it.
inline std::optional<std::uint16_t> hex_u16_after(std::string_view text, std::string_view needle) {
    auto at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::uint16_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = at + needle.size(); i < text.size() && digits < 4; ++i, ++digits) {
        const int d = hex::digit_value(text[i]);
        if (d < 0) break;
        value = static_cast<std::uint16_t>(value * 16 + d);
    }
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace mwb
