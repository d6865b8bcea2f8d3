#include "common/unicode.hpp"

#include <algorithm>

#include "common/unicode_tables.hpp"
#include "common/utf8.hpp"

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

bool is_white_space(char32_t cp) { return find_range(tables::white_space, tables::white_space_count, cp) != nullptr; }

bool is_grapheme_extend(char32_t cp) {
    return find_range(tables::grapheme_extend, tables::grapheme_extend_count, cp) != nullptr;
}

std::string to_lower(std::string_view s) {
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
        if (c == 0x130) {
            out += "i\u0307";
            continue;
        }
        const auto* end = tables::lowercase + tables::lowercase_count;
        const auto* it = std::lower_bound(tables::lowercase, end, c,
                                          [](const tables::CaseMapping& m, char32_t v) { return m.from < v; });
        utf8::append(out, it != end && it->from == c ? it->to : c);
    }
    return out;
}

std::string_view trim_white_space(std::string_view s) {
    // Leading.
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t p = pos;
        auto cp = utf8::next(s, p);
        if (!cp || !is_white_space(*cp)) break;
        pos = p;
    }
    s.remove_prefix(pos);
    // Trailing: walk forward, remembering where the last non-space ended.
    std::size_t end = 0;
    pos = 0;
    while (pos < s.size()) {
        std::size_t p = pos;
        auto cp = utf8::next(s, p);
        if (!cp) {  // not UTF-8: keep the rest as it is
            end = s.size();
            break;
        }
        if (!is_white_space(*cp)) end = p;
        pos = p;
    }
    return s.substr(0, end);
}

}  // namespace mwb::unicode
