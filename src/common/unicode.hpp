#pragma once
// Unicode character properties: general category and Grapheme_Extend, from
// tables generated out of the Unicode data files; White_Space comes from the
// leaf library (base/white_space.hpp).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/white_space.hpp"

namespace mwb::unicode {

enum class GeneralCategory : std::uint8_t {
    Lu,
    Ll,
    Lt,
    Lm,
    Lo,
    Mn,
    Mc,
    Me,
    Nd,
    Nl,
    No,
    Pc,
    Pd,
    Ps,
    Pe,
    Pi,
    Pf,
    Po,
    Sm,
    Sc,
    Sk,
    So,
    Zs,
    Zl,
    Zp,
    Cc,
    Cf,
    Cs,
    Co,
    Cn,
};

GeneralCategory general_category(char32_t cp);
bool is_grapheme_extend(char32_t cp);

// `s` in lower case: each character's lower-case mapping (U+0130 becomes
// "i" followed by U+0307); ill-formed bytes become U+FFFD.
std::string to_lower(std::string_view s);

// `s` case-folded for a search: the full folding, so "\u00DF" and "SS" both
// become "ss", and the dotted capital I and the dotless small i become "i";
// ill-formed bytes become U+FFFD. Two texts that differ only in case fold to
// the same text.
std::string fold_case(std::string_view s);

// `text` (UTF-8) with its control, format and line- and
// paragraph-separator characters written as escapes (\t, \r, \n, \0, else
// \u{hex}), so that none can break, reorder or hide the line it stands in.
std::string escape_controls(std::string_view text);

}  // namespace mwb::unicode
