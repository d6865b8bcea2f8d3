#pragma once
// The one strict JSON reader of the system. It reads straight into the
// caller's records, without building a document, for the audit lines, the
// stores, the device key and (through `parse_strict`) the scenario files.
//
// What it accepts is RFC 8259 JSON read strictly: exactly one value, JSON
// white space (space, tab, line feed, carriage return) only before, between
// and after tokens, no comments, no trailing commas, no leading zeros or plus
// signs, no raw character below U+0020 in a string (a NUL byte is refused
// anywhere), only the standard escapes, strings of valid UTF-8, and no
// byte-order mark. A text longer than `Limits::max_bytes` or nested deeper than
// `Limits::max_depth` is refused before any more of it is looked at.
//
// Integers of typed fields: plain decimal within the field's type; a fraction,
// an exponent and `-0` are refused as floating point. A skipped value may hold
// any well-formed number (1e400 included).
//
// Records: `record` reads an object (members by name in any order, each
// exactly once, others skipped) or an array of the field values in order.
//
// Every failure keeps the first message, followed by where it happened:
// " at column N" in a one-line text, " at line L column C" otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mwb::json {

struct Limits {
    // Objects and arrays inside one another, the outermost counting 1.
    int max_depth = 128;
    // The whole text, in bytes.
    std::size_t max_bytes = std::size_t{512} << 20;
    // Refuse a key repeated within any object, also inside skipped values
    // (the stores' rule). Record members are refused when repeated anyway.
    bool unique_keys_everywhere = false;
};

class Reader {
public:
    explicit Reader(std::string_view text, Limits limits = {});

    // The start of the text: checks the size limit and passes white space.
    bool begin();
    // After the value: only white space may follow.
    bool finish();

    // The first character of the next token after white space, or '\0' at
    // the end of the text (a NUL byte in the text never gets this far).
    char peek_token() {
        ws();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }

    // An object at the current token; `on_member(key)` must read (or skip)
    // the member's value. The key is valid until the next string is read.
    template <class F>
    bool object(F&& on_member) {
        ws();
        if (!at('{')) return fail("invalid type: expected a map");
        if (!enter()) return false;
        ++pos_;
        if (!object_body(on_member, false)) return false;
        --depth_;
        return true;
    }
    // An object whose first member has been read by the caller (after `{`).
    template <class F>
    bool object_rest(F&& on_member) {
        if (!object_body(on_member, true)) return false;
        --depth_;
        return true;
    }
    // Opens an object at the current token and reads its first key; false
    // when there is none (`empty` then tells whether it was `{}`).
    bool open_object_first_key(std::string_view& key, bool& empty);

    // An array at the current token; `on_element(i)` reads element i.
    template <class F>
    bool array(F&& on_element) {
        ws();
        if (!at('[')) return fail("invalid type: expected a sequence");
        if (!enter()) return false;
        ++pos_;
        ws();
        if (at(']')) {
            ++pos_;
            --depth_;
            return true;
        }
        for (std::size_t i = 0;; ++i) {
            if (!on_element(i)) return false;
            ws();
            if (at(',')) {
                ++pos_;
                continue;
            }
            if (at(']')) {
                ++pos_;
                --depth_;
                return true;
            }
            return fail(pos_ >= s_.size() ? "EOF while parsing a list" : "expected `,` or `]`");
        }
    }

    // A record of `names.size()` fields, as an object or as an array of the
    // values in order. `read_field(i)` reads field i; a field missing from
    // the object form fails unless `optional(i)`.
    template <class F, class O>
    bool record(std::span<const std::string_view> names, F&& read_field, O&& optional) {
        ws();
        if (at('[')) {
            std::size_t count = 0;
            bool ok = array([&](std::size_t i) {
                ++count;
                if (i >= names.size()) return fail_length(names.size());
                return read_field(i);
            });
            if (!ok) return false;
            if (count != names.size()) return fail_length(names.size());
            return true;
        }
        if (!at('{')) return fail("invalid type: expected a record");
        bool small[16] = {};
        std::unique_ptr<bool[]> big;
        bool* seen = small;
        if (names.size() > std::size(small)) {
            big = std::make_unique<bool[]>(names.size());
            seen = big.get();
        }
        bool ok = object([&](std::string_view key) {
            std::size_t i = index_of(names, key);
            if (i == names.size()) return skip_value();
            if (seen[i]) return duplicate(key);
            seen[i] = true;
            return read_field(i);
        });
        if (!ok) return false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!seen[i] && !optional(i)) return missing(names[i]);
        }
        return true;
    }
    template <class F>
    bool record(std::span<const std::string_view> names, F&& read_field) {
        return record(names, read_field, [](std::size_t) { return false; });
    }
    template <std::size_t N, class F>
    bool record(const std::array<std::string_view, N>& names, F&& read_field) {
        return record(std::span<const std::string_view>(names), read_field);
    }

    // A list of values, each read by `read_element()`, appended to `out`.
    template <class T, class F>
    bool list(std::vector<T>& out, F&& read_element) {
        out.clear();
        return array([&](std::size_t) {
            T v{};
            if (!read_element(v)) return false;
            out.push_back(std::move(v));
            return true;
        });
    }

    // An enumeration value: its name as a string, or an object whose only
    // member is that name with the value null. Gives the index in `names`.
    bool enumeration(std::span<const std::string_view> names, std::size_t& index);

    // Typed values.
    bool read(std::string& out);
    bool read(bool& out);
    bool read(std::uint16_t& out) { return integer(out, "u16"); }
    bool read(std::uint32_t& out) { return integer(out, "u32"); }
    bool read(std::uint64_t& out) { return integer(out, "u64"); }
    bool read(std::int64_t& out) { return integer(out, "i64"); }
    template <class T>
    bool read(std::optional<T>& out) {
        if (peek_token() == 'n') {
            out.reset();
            return literal("null");
        }
        T v{};
        if (!read(v)) return false;
        out = std::move(v);
        return true;
    }
    // A string as a view: into the text when it holds no escape, else into a
    // buffer that the next string read reuses.
    bool read_view(std::string_view& out);

    // Any value, checked and thrown away.
    bool skip_value();

    // Number tokens: the sign, the magnitude when it fits 64 bits, and
    // whether a fraction or an exponent was written.
    struct Number {
        bool negative = false;
        bool fraction_or_exponent = false;
        bool overflow = false;
        std::uint64_t magnitude = 0;
        std::string_view text;
    };
    bool number(Number& n);
    bool literal(std::string_view word);

    // Where the reader stands; `rewind` returns to such a place (to read an
    // object twice, for instance).
    std::size_t position() const { return pos_; }
    void rewind(std::size_t pos, int depth) {
        pos_ = pos;
        depth_ = depth;
    }
    int depth() const { return depth_; }
    std::string_view text() const { return s_; }

    // Failures: each keeps the first message and adds where it happened.
    bool fail(std::string_view message);
    bool duplicate(std::string_view key);
    bool missing(std::string_view key);
    bool fail_length(std::size_t expected);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    template <std::size_t N>
    static std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view key) {
        return index_of(std::span<const std::string_view>(names), key);
    }
    static std::size_t index_of(std::span<const std::string_view> names, std::string_view key) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].size() == key.size() && names[i].front() == key.front() && names[i] == key) return i;
        }
        return names.size();
    }

private:
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    void ws() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    bool enter() {
        if (++depth_ > limits_.max_depth) return fail("recursion limit exceeded");
        return true;
    }

    // After `{`: members until `}`; `after_member` when one was read.
    template <class F>
    bool object_body(F& on_member, bool after_member) {
        ws();
        if (!after_member) {
            if (at('}')) {
                ++pos_;
                return true;
            }
            if (!member(on_member)) return false;
        }
        for (;;) {
            ws();
            if (at(',')) {
                ++pos_;
                ws();
                if (!member(on_member)) return false;
                continue;
            }
            if (at('}')) {
                ++pos_;
                return true;
            }
            return fail(pos_ >= s_.size() ? "EOF while parsing an object" : "expected `,` or `}`");
        }
    }

    template <class F>
    bool member(F& on_member) {
        std::string_view key;
        if (!key_token(key)) return false;
        return on_member(key);
    }
    // A key and its colon.
    bool key_token(std::string_view& key);

    template <class I>
    bool integer(I& out, std::string_view type) {
        ws();
        if (pos_ >= s_.size() || !(s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9'))) {
            return fail_type(type);
        }
        Number n;
        if (!number(n)) return false;
        if (n.fraction_or_exponent || (n.negative && n.magnitude == 0 && !n.overflow)) {
            return fail_float(type);
        }
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
        if constexpr (std::is_unsigned_v<I>) {
            if (n.negative || n.overflow || n.magnitude > max) return fail_range(type);
            out = static_cast<I>(n.magnitude);
        } else {
            if (n.overflow || n.magnitude > max + (n.negative ? 1 : 0)) return fail_range(type);
            out = n.negative ? static_cast<I>(0 - n.magnitude) : static_cast<I>(n.magnitude);
        }
        return true;
    }
    bool fail_type(std::string_view type);
    bool fail_float(std::string_view type);
    bool fail_range(std::string_view type);

    // A string token at its opening quote. Gives a view into the text when
    // it holds no escape (`out` untouched), else decodes into `out`.
    bool string_token(std::string_view& view, std::string* out);
    bool hex4(char32_t& out);
    bool skip_object_unique();

    std::string_view s_;
    Limits limits_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::string buffer_;
    std::string error_;
};

}  // namespace mwb::json
