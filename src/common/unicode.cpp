#include "common/unicode.hpp"

#include <algorithm>
#include <cstdio>

#include "common/unicode_tables.hpp"
#include "base/utf8.hpp"

namespace mwb::unicode {
namespace {

template <class Range>
const Range* find_range(const Range* begin, std::size_t count, char32_t cp) {
    const Range* end = begin + count;
    const Range* it = std::upper_bound(begin, end, cp, [](char32_t v, const Range& r) { return v < r.first; });
    if (it == begin) return nullptr;
    --it;
    return cp <= it->last ? it : nullptr;
}

}  // namespace

GeneralCategory general_category(char32_t cp) {
    const auto* r = find_range(tables::categories, tables::categories_count, cp);
    return r ? static_cast<GeneralCategory>(r->category) : GeneralCategory::Cn;
}

bool is_grapheme_extend(char32_t cp) {
    return find_range(tables::grapheme_extend, tables::grapheme_extend_count, cp) != nullptr;
}

namespace {

// `s` with each character replaced by what `append_mapping` appends for it;
// ASCII is lower-cased here, ill-formed bytes become U+FFFD.
template <class AppendMapping>
std::string map_characters(std::string_view s, AppendMapping append_mapping) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto cp = utf8::next(s, pos);
        char32_t c = cp ? *cp : U'\uFFFD';
        if (!cp) ++pos;
        if (c < 0x80) {
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            continue;
        }
        append_mapping(out, c);
    }
    return out;
}

// The entry for `c` in a table sorted by `from`, or null.
template <class Mapping>
const Mapping* find_mapping(const Mapping* table, std::size_t count, char32_t c) {
    const Mapping* end = table + count;
    const Mapping* it = std::lower_bound(table, end, c, [](const Mapping& m, char32_t v) { return m.from < v; });
    return it != end && it->from == c ? it : nullptr;
}

}  // namespace

std::string to_lower(std::string_view s) {
    return map_characters(s, [](std::string& out, char32_t c) {
        if (c == 0x130) {
            out += "i\u0307";
            return;
        }
        const auto* m = find_mapping(tables::lowercase, tables::lowercase_count, c);
        utf8::append(out, m ? m->to : c);
    });
}

std::string fold_case(std::string_view s) {
    return map_characters(s, [](std::string& out, char32_t c) {
        const auto* m = find_mapping(tables::folding, tables::folding_count, c);
        if (!m) {
            utf8::append(out, c);
            return;
        }
        for (char32_t to : m->to) {
            if (to != 0) utf8::append(out, to);
        }
    });
}

namespace {

// Characters that would break a line or reorder or hide what is drawn.
bool shown_as_escape(char32_t cp) {
    using unicode::GeneralCategory;
    switch (unicode::general_category(cp)) {
        case GeneralCategory::Cc:
        case GeneralCategory::Cf:
        case GeneralCategory::Zl:
        case GeneralCategory::Zp:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = utf8::next(text, pos).value_or(0xFFFD);
        if (pos == start) ++pos;
        if (!shown_as_escape(cp)) {
            out.append(text.substr(start, pos - start));
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\0') {
            out += "\\0";
        } else {
            char code[16];
            std::snprintf(code, sizeof(code), "\\u{%x}", static_cast<unsigned>(cp));
            out += code;
        }
    }
    return out;
}

}  // namespace mwb::unicode
