#include "common/json_reader.hpp"

#include <algorithm>

#include "base/json_scan.hpp"
#include "base/utf8.hpp"
#include "base/hex.hpp"

namespace mwb::json {
namespace {

// Bytes that end a run of plain string characters: the quote, the backslash,
// control characters and the bytes of non-ASCII characters.
constexpr std::array<bool, 256> string_stops = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return t;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Passes plain string characters: whole words while they hold no stop byte,
// then byte by byte up to the next stop.
std::size_t skip_plain(std::string_view s, std::size_t pos) {
    pos = detail::skip_plain_words(s, pos, true);
    while (pos < s.size() && !string_stops[static_cast<unsigned char>(s[pos])]) ++pos;
    return pos;
}

// The compact writer escapes exactly these characters below U+0020 with a
// letter; every other one as \u00 and two lowercase digits.

}  // namespace

Reader::Reader(std::string_view text, Limits limits) : s_(text), limits_(limits) {}

bool Reader::begin() {
    if (s_.size() > limits_.max_bytes) {
        return fail("text longer than the limit of " + std::to_string(limits_.max_bytes) + " bytes");
    }
    if (s_.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark is not JSON");
    ws();
    return true;
}

bool Reader::finish() {
    ws();
    if (pos_ != s_.size()) return fail("trailing characters");
    return true;
}

bool Reader::key_token(std::string_view& key) {
    if (!at('"')) return fail(pos_ >= s_.size() ? "EOF while parsing an object" : "key must be a string");
    if (!string_token(key, &buffer_)) return false;
    ws();
    if (!at(':')) return fail("expected `:`");
    ++pos_;
    return true;
}

bool Reader::open_object_first_key(std::string_view& key, bool& empty) {
    empty = false;
    ws();
    if (!at('{')) return fail("invalid type: expected a map");
    if (!enter()) return false;
    ++pos_;
    ws();
    if (at('}')) {
        ++pos_;
        --depth_;
        empty = true;
        return false;
    }
    return key_token(key);
}

bool Reader::enumeration(std::span<const std::string_view> names, std::size_t& index) {
    std::string_view name;
    char c = peek_token();
    if (c == '"') {
        if (!read_view(name)) return false;
    } else if (c == '{') {
        // {"Name": null}
        std::string_view key;
        bool empty = false;
        if (!open_object_first_key(key, empty)) {
            return empty ? fail("invalid type: expected an enumeration value") : false;
        }
        std::string copy(key);
        ws();
        if (!literal("null")) return false;
        ws();
        if (!at('}')) return fail("invalid type: expected an enumeration value");
        ++pos_;
        --depth_;
        index = index_of(names, copy);
        if (index == names.size()) return fail("unknown variant `" + copy + "`");
        return true;
    } else {
        return fail("invalid type: expected an enumeration value");
    }
    index = index_of(names, name);
    if (index == names.size()) return fail("unknown variant `" + std::string(name) + "`");
    return true;
}

bool Reader::read(std::string& out) {
    ws();
    if (!at('"')) return fail("invalid type: expected a string");
    std::string_view view;
    out.clear();
    if (!string_token(view, &out)) return false;
    if (view.data() != out.data()) out.assign(view);
    return true;
}

bool Reader::read_view(std::string_view& out) {
    ws();
    if (!at('"')) return fail("invalid type: expected a string");
    buffer_.clear();
    return string_token(out, &buffer_);
}

bool Reader::read(bool& out) {
    ws();
    if (at('t')) {
        out = true;
        return literal("true");
    }
    if (at('f')) {
        out = false;
        return literal("false");
    }
    return fail("invalid type: expected a boolean");
}

bool Reader::literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return fail("expected `" + std::string(word) + "`");
    pos_ += word.size();
    return true;
}

bool Reader::number(Number& n) {
    std::size_t start = pos_;
    if (at('-')) {
        n.negative = true;
        ++pos_;
    }
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) return fail("invalid number");
    if (s_[pos_] == '0') {
        ++pos_;
        if (pos_ < s_.size() && is_digit(s_[pos_])) return fail("invalid number: leading zero");
    } else {
        // Nineteen digits always fit 64 bits; a twentieth is checked.
        std::size_t digits = 0;
        while (pos_ < s_.size() && is_digit(s_[pos_])) {
            auto d = static_cast<std::uint64_t>(s_[pos_] - '0');
            if (++digits >= 20 && !n.overflow && n.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                n.overflow = true;
            }
            if (!n.overflow) n.magnitude = n.magnitude * 10 + d;
            ++pos_;
        }
    }
    if (at('.')) {
        n.fraction_or_exponent = true;
        ++pos_;
        if (pos_ >= s_.size() || !is_digit(s_[pos_])) return fail("invalid number");
        while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    if (at('e') || at('E')) {
        n.fraction_or_exponent = true;
        ++pos_;
        if (at('+') || at('-')) ++pos_;
        if (pos_ >= s_.size() || !is_digit(s_[pos_])) return fail("invalid number");
        while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    n.text = s_.substr(start, pos_ - start);
    return true;
}

bool Reader::hex4(char32_t& out) {
    if (s_.size() - pos_ < 4) return fail("EOF while parsing a string");
    out = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int v = hex::digit_value(s_[pos_ + i]);
        if (v < 0) return fail("invalid escape");
        out = (out << 4) | static_cast<char32_t>(v);
    }
    pos_ += 4;
    return true;
}

bool Reader::string_token(std::string_view& view, std::string* out) {
    ++pos_;
    const std::size_t body = pos_;
    std::size_t run = pos_;
    bool non_ascii = false;
    bool escaped = false;
    for (;;) {
        // Plain characters in one tight run.
        pos_ = skip_plain(s_, pos_);
        if (pos_ >= s_.size()) return fail("EOF while parsing a string");
        auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"') {
            if (non_ascii && !utf8::is_valid(s_.substr(body, pos_ - body))) return fail("invalid UTF-8 in a string");
            if (escaped) {
                out->append(s_.data() + run, pos_ - run);
                view = *out;
            } else {
                view = s_.substr(body, pos_ - body);
            }
            ++pos_;
            return true;
        }
        if (c < 0x20) return fail("control character found while parsing a string");
        if (c >= 0x80) {
            non_ascii = true;
            ++pos_;
            continue;
        }
        // A backslash.
        if (!escaped) {
            escaped = true;
            out->clear();
        }
        out->append(s_.data() + run, pos_ - run);
        ++pos_;
        if (pos_ >= s_.size()) return fail("EOF while parsing a string");
        char e = s_[pos_++];
        char plain = 0;
        switch (e) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                char32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low = 0;
                    if (s_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
                    pos_ += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8::append(*out, cp);
                run = pos_;
                continue;
            }
            default:
                return fail("invalid escape");
        }
        out->push_back(plain);
        run = pos_;
    }
}

bool Reader::skip_value() {
    ws();
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    switch (s_[pos_]) {
        case '"': {
            std::string_view ignored;
            return string_token(ignored, &buffer_);
        }
        case '{':
            if (limits_.unique_keys_everywhere) return skip_object_unique();
            return object([&](std::string_view) { return skip_value(); });
        case '[':
            return array([&](std::size_t) { return skip_value(); });
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            if (s_[pos_] != '-' && !is_digit(s_[pos_])) return fail("expected a value");
            Number n;
            return number(n);
        }
    }
}

bool Reader::skip_object_unique() {
    std::vector<std::string> keys;
    bool ok = object([&](std::string_view key) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return duplicate(key);
        keys.emplace_back(key);
        return skip_value();
    });
    return ok;
}

bool Reader::fail(std::string_view message) {
    if (!error_.empty()) return false;
    std::size_t at_pos = std::min(pos_, s_.size());
    std::string_view before = s_.substr(0, at_pos);
    std::size_t last_lf = before.rfind('\n');
    error_.assign(message);
    if (last_lf == std::string_view::npos) {
        error_ += " at column " + std::to_string(at_pos + 1);
    } else {
        auto line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
        error_ += " at line " + std::to_string(line) + " column " + std::to_string(at_pos - last_lf);
    }
    return false;
}

bool Reader::duplicate(std::string_view key) { return fail("duplicate field `" + std::string(key) + "`"); }
bool Reader::missing(std::string_view key) { return fail("missing field `" + std::string(key) + "`"); }
bool Reader::fail_length(std::size_t expected) {
    return fail("invalid length: expected " + std::to_string(expected) + " elements");
}
bool Reader::fail_type(std::string_view type) { return fail("invalid type: expected " + std::string(type)); }
bool Reader::fail_float(std::string_view type) {
    return fail("invalid type: floating point, expected " + std::string(type));
}
bool Reader::fail_range(std::string_view type) {
    return fail("invalid value: integer out of range for " + std::string(type));
}

}  // namespace mwb::json
