/*
 * Converts text between UTF-8 and UTF-16, and UTF-16 code units to and from little-endian bytes.
 * from_utf8 repairs ill-formed input with a lossy decode, then splits code points above U+FFFF
 * into surrogate pairs. The two to_utf8 forms share one template that joins valid pairs and either
 * rejects or replaces lone surrogates.
 */
#include "common/utf16.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace mwb::utf16 {

std::u16string from_utf8(std::string_view utf8_text) {
    std::string clean;
    std::string_view src = utf8_text;
    // Only ill-formed input pays for a copy; valid input is walked in place.
    if (!utf8::is_valid(src)) {
        clean = utf8::decode_lossy(src);
        src = clean;
    }
    std::u16string out;
    // One unit per byte is an upper bound, since no UTF-8 sequence has fewer bytes than the UTF-16
    // units it becomes.
    out.reserve(src.size());
    std::size_t pos = 0;
    while (auto cp = utf8::next(src, pos)) {
        char32_t c = *cp;
        // Example: U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D and its low
        // ten bits 0x200 give 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

namespace {

template <bool Strict>
std::optional<std::string> convert(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate joins only a following low one: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600, and `i` skips the low unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if constexpr (Strict) return std::nullopt;
            c = 0xFFFD;
        }
        utf8::append(out, c);
    }
    return out;
}

}  // namespace

std::optional<std::string> to_utf8(std::u16string_view text) { return convert<true>(text); }

// The lossy instantiation never returns nullopt, so the dereference is always defined.
std::string to_utf8_lossy(std::u16string_view text) { return *convert<false>(text); }

std::string to_le_bytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFFu);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::optional<std::u16string> from_le_bytes(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The uint8_t casts stop a byte above 0x7F from sign-extending into the high byte.
        text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                        (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return text;
}

}  // namespace mwb::utf16
