/*
 * Converts between bytes and hexadecimal text. Encoding writes two lowercase digits per byte, high
 * nibble first. Decoding reads them back and accepts capitals only under AnyCase.
 */
#include "base/hex.hpp"

namespace mwb::hex {

int digit_value(char c, Digits digits) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (digits == Digits::AnyCase && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::size_t at = out.size();
    // The string is grown once and then filled by index. Appending 3 bytes to a 2-character string
    // makes it 8 characters long.
    out.resize(at + 2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        // The high nibble comes first: the byte 0x3C gives '3' and then 'c'.
        out[at++] = digits[b >> 4];
        out[at++] = digits[b & 0x0F];
    }
}

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    append(out, bytes);
    return out;
}

bool decode(std::string_view text, std::span<std::uint8_t> out, Digits digits) {
    // The length is checked before any byte is written, so 5 characters for 2 bytes fail at once.
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = digit_value(text[2 * i], digits);
        const int low = digit_value(text[2 * i + 1], digits);
        if (high < 0 || low < 0) return false;
        // The digits "3c" give 3 << 4 | 12 = 60.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace mwb::hex
