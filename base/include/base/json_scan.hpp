#pragma once
// String bytes that need no escape, passed eight at a time: shared by the
// JSON reader and writer.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace mwb::json::detail {

// Passes whole eight-byte words of `s` from `pos` while none holds a quote, a
// backslash or a byte below 0x20 (nor, with `non_ascii_stops`, a byte of 0x80
// or above). Returns where it stopped: at the word that holds such a byte, or
// with fewer than eight bytes left; the caller goes on byte by byte.
inline std::size_t skip_plain_words(std::string_view s, std::size_t pos, bool non_ascii_stops) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (s.size() - pos >= 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + pos, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        // A byte's high bit is set when it was zero after the xor, or below
        // 0x20 (a borrow only ever follows a true hit, below it).
        std::uint64_t stops = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w);
        if (non_ascii_stops) stops |= w;
        if (stops & highs) break;
        pos += 8;
    }
    return pos;
}

}  // namespace mwb::json::detail
