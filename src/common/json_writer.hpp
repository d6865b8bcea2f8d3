#pragma once
// The JSON writer: appends objects, arrays and values straight to a string,
// in the compact form (no white space outside strings) or the pretty form
// (every member and element on a line of its own, two spaces per level,
// "key": value, "{}" and "[]" for empty ones, no final line feed).
//
// Strings are escaped as base/json_escape.hpp says. Text that is not valid
// UTF-8 either fails the writer (`ok()` turns false; the audit trail's rule)
// or is written with U+FFFD in place of every ill-formed sequence (the
// stores' rule).

#include <charconv>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mwb::json {

enum class InvalidUtf8 : std::uint8_t {
    Fail,
    Replace
};

class Writer {
public:
    // `depth`: the nesting level at which the first value stands (pretty form).
    Writer(std::string& out, bool pretty, int depth = 0, InvalidUtf8 invalid = InvalidUtf8::Fail)
        : out_(out), pretty_(pretty), depth_(depth), invalid_(invalid) {}

    bool ok() const { return ok_; }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A member's key; its value follows. Keys are written unescaped: the
    // system's member names need no escapes.
    void key(std::string_view name) {
        separate();
        std::size_t at = out_.size();
        std::size_t tail = pretty_ ? 3 : 2;
        out_.resize(at + name.size() + 1 + tail);
        char* p = out_.data() + at;
        *p++ = '"';
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        std::memcpy(p, "\": ", tail);
        after_key_ = true;
    }

    void value(std::string_view s);
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(const char* s) { value(std::string_view(s)); }
    void value(bool b) {
        separate();
        out_ += b ? "true" : "false";
    }
    void null() {
        separate();
        out_ += "null";
    }
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    void value(I n) {
        separate();
        char buffer[24];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
        out_.append(buffer, r.ptr);
    }
    template <class T>
    void value(const std::optional<T>& v) {
        if (v) {
            value(*v);
        } else {
            null();
        }
    }
    template <class T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

private:
    // Before a value, a key or a closing: the comma and line break that the
    // previous sibling needs.
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (open_ == 0) return;
        if (has_child_.back()) out_ += ',';
        has_child_.back() = true;
        if (pretty_) newline(depth_);
    }
    void open(char c) {
        separate();
        out_ += c;
        ++depth_;
        ++open_;
        has_child_.push_back(false);
    }
    void close(char c) {
        bool had_children = has_child_.back();
        has_child_.pop_back();
        --open_;
        --depth_;
        if (pretty_ && had_children) newline(depth_);
        out_ += c;
    }
    void newline(int depth) {
        std::size_t at = out_.size();
        auto indent = static_cast<std::size_t>(2 * depth);
        out_.resize(at + 1 + indent, ' ');
        out_[at] = '\n';
    }

    std::string& out_;
    bool pretty_;
    int depth_;
    InvalidUtf8 invalid_;
    bool after_key_ = false;
    bool ok_ = true;
    int open_ = 0;                 // containers open
    std::vector<char> has_child_;  // per open container: has it a child yet
};

}  // namespace mwb::json
