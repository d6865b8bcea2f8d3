#include "base/white_space.hpp"

#include "base/utf8.hpp"

namespace mwb::unicode {

bool is_white_space(char32_t cp) {
    if (cp >= 0x09 && cp <= 0x0D) return true;
    if (cp >= 0x2000 && cp <= 0x200A) return true;
    switch (cp) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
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
        if (!cp) {  // a byte that starts no sequence is no white space
            end = pos = p + 1;
            continue;
        }
        if (!is_white_space(*cp)) end = p;
        pos = p;
    }
    return s.substr(0, end);
}

}  // namespace mwb::unicode
