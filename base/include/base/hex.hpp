#pragma once
// Hexadecimal text of bytes: two digits a byte, high nibble first, lower case
// when written.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mwb::hex {

// Which digits a text may use for 10 to 15.
enum class Digits : std::uint8_t {
    Lower,  // "a" to "f" only: the form the system writes
    AnyCase,
};

void append(std::string& out, std::span<const std::uint8_t> bytes);
std::string encode(std::span<const std::uint8_t> bytes);

// The value of one digit, -1 for a character that is none.
int digit_value(char c, Digits digits = Digits::AnyCase);

// Fills `out` from exactly 2 × out.size() digits; false for any other text
// (`out` is then unspecified).
bool decode(std::string_view text, std::span<std::uint8_t> out, Digits digits = Digits::Lower);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_array(std::string_view text, Digits digits = Digits::Lower) {
    std::array<std::uint8_t, N> out{};
    if (!decode(text, out, digits)) return std::nullopt;
    return out;
}

}  // namespace mwb::hex
