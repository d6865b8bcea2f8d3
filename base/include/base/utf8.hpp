#pragma once
// UTF-8 validation, lossy decoding and code-point iteration. Portable code
// holds text as UTF-8 in std::string; UTF-16 exists only at the Win32 edge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mwb::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF).
bool is_valid(std::string_view bytes);

// Decodes `bytes`, replacing every maximal ill-formed subsequence by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`; nullopt at
// the end or on an ill-formed sequence (then `pos` is left unchanged).
std::optional<char32_t> next(std::string_view s, std::size_t& pos);

// Decodes UTF-8 one byte at a time, for bytes that arrive in pieces (a
// character may be split between two of them).
class Decoder {
public:
    enum class Step : std::uint8_t {
        Pending,   // inside a sequence: more bytes needed
        Char,      // a character ended with this byte: see `code_point`
        Invalid,   // this byte starts no character
        BrokeOff,  // the sequence before this byte is ill-formed; the byte
                   // itself was not taken and must be fed again
    };
    Step feed(unsigned char b);
    char32_t code_point() const { return cp_; }
    bool pending() const { return need_ > 0; }
    void reset() { need_ = 0; }

private:
    int need_ = 0;
    char32_t cp_ = 0;
    unsigned char lo_ = 0x80;
    unsigned char hi_ = 0xBF;
};

// Appends the UTF-8 encoding of `cp` (must be a scalar value).
void append(std::string& out, char32_t cp);

}  // namespace mwb::utf8
