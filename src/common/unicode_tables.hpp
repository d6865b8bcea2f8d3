#pragma once
// Range tables generated at build time (see cmake/gen_unicode_tables.py).

#include <cstddef>
#include <cstdint>

namespace mwb::unicode::tables {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

struct CategoryRange {
    char32_t first;
    char32_t last;
    std::uint8_t category;  // index into GeneralCategory
};

struct CaseMapping {
    char32_t from;
    char32_t to;
};

extern const CodePointRange grapheme_extend[];
extern const std::size_t grapheme_extend_count;
extern const CategoryRange categories[];
extern const std::size_t categories_count;
// Simple lower-case mappings, sorted by `from`.
extern const CaseMapping lowercase[];
extern const std::size_t lowercase_count;
// Full case folding for searches, sorted by `from`; `to` holds one to three
// code points, the unused ones 0.
struct CaseFolding {
    char32_t from;
    char32_t to[3];
};
extern const CaseFolding folding[];
extern const std::size_t folding_count;

}  // namespace mwb::unicode::tables
