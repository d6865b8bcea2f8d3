/*
 * Checks and decodes UTF-8 with one byte-at-a-time decoder. Decoder::feed keeps how many
 * continuation bytes remain and the allowed range for the next one. sequence_length runs a fresh
 * Decoder from one position to measure a single sequence. is_valid, decode_lossy and next are all
 * built on that measurement. append encodes a code point back into bytes.
 */
#include "base/utf8.hpp"

#include <cstring>

namespace mwb::utf8 {
namespace {

// Length of the well-formed sequence starting at s[pos], 0 if ill-formed;
// `bad_len` receives the length of the maximal ill-formed subpart.
std::size_t sequence_length(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& bad_len) {
    Decoder d;
    // Starts at 1, so a lead byte that is bad on its own is skipped as one byte.
    bad_len = 1;
    for (std::size_t i = pos; i < s.size(); ++i) {
        switch (d.feed(static_cast<unsigned char>(s[i]))) {
            case Decoder::Step::Char:
                cp = d.code_point();
                return i - pos + 1;
            case Decoder::Step::Pending:
                // Bytes accepted so far belong to the ill-formed subpart. With E2 82 41, the byte
                // 41 breaks off with bad_len 2, so a single U+FFFD replaces E2 82 and decoding
                // resumes at 41.
                bad_len = i - pos + 1;
                continue;
            default:
                return 0;
        }
    }
    // The text ended inside a sequence, so it is ill-formed. bad_len covers the bytes that were
    // taken.
    return 0;
}

}  // namespace

Decoder::Step Decoder::feed(unsigned char b) {
    if (need_ > 0) {
        // lo_ and hi_ bound the first continuation byte. E0 needs A0 to BF, which rules out
        // overlongs. ED needs 80 to 9F, which rules out surrogates. F0 needs 90 to BF, and F4
        // needs 80 to 8F, which keeps the value at or below U+10FFFF.
        if (b < lo_ || b > hi_) {
            need_ = 0;
            return Step::BrokeOff;
        }
        cp_ = (cp_ << 6) | (b & 0x3F);
        // Later continuation bytes accept the full range 80 to BF.
        lo_ = 0x80;
        hi_ = 0xBF;
        // For C3 A9: cp starts as 3, then becomes (3 << 6) | 0x29 = 0xE9, and the sequence ends
        // with Char.
        return --need_ == 0 ? Step::Char : Step::Pending;
    }
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b < 0x80) {
        cp_ = b;
        return Step::Char;
    }
    // C0 and C1 can only start overlong forms, and F5 and up would go past U+10FFFF. Continuation
    // bytes 80 to BF also fall through to Invalid here.
    if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
        cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        cp_ = b & 0x0F;
        if (b == 0xE0) lo_ = 0xA0;
        if (b == 0xED) hi_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        cp_ = b & 0x07;
        if (b == 0xF0) lo_ = 0x90;
        if (b == 0xF4) hi_ = 0x8F;
    } else {
        return Step::Invalid;
    }
    return Step::Pending;
}

bool is_valid(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Fast path for ASCII runs, eight bytes at a time.
        while (bytes.size() - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + pos, 8);
            // A word with any high bit set leaves the fast path. The byte loop below then handles
            // it.
            if (word & 0x8080808080808080ull) break;
            pos += 8;
        }
        if (pos >= bytes.size()) break;
        // An ASCII byte is taken alone, until the next word can be tried again.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        std::size_t bad;
        std::size_t n = sequence_length(bytes, pos, cp, bad);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp;
        std::size_t bad;
        std::size_t n = sequence_length(bytes, pos, cp, bad);
        if (n == 0) {
            // This is U+FFFD encoded in UTF-8. The skip of `bad` bytes always moves forward by at
            // least one.
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            // Well-formed sequences are copied unchanged rather than re-encoded.
            out.append(bytes.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

std::optional<char32_t> next(std::string_view s, std::size_t& pos) {
    if (pos >= s.size()) return std::nullopt;
    char32_t cp;
    std::size_t bad;
    std::size_t n = sequence_length(s, pos, cp, bad);
    // `pos` only advances on success. A caller can therefore see where decoding stopped.
    if (n == 0) return std::nullopt;
    pos += n;
    return cp;
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example, 0xE9 gives C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace mwb::utf8
