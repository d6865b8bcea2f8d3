/*
 * Escapes text for the inside of a JSON string. Runs of bytes that need no escape are copied
 * whole. Each quote, backslash or byte below 0x20 is replaced by its escape. escaped() first makes
 * ill-formed UTF-8 well-formed, so append_escaped always gets valid text.
 */
#include "base/json_escape.hpp"

#include "base/json_scan.hpp"
#include "base/utf8.hpp"

namespace mwb::json {

void append_escaped(std::string& out, std::string_view s) {
    // Start of the pending run of bytes that are copied unchanged.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Whole plain words are passed at once. The loop's ++i then goes on byte by byte inside
        // the word where the scan stopped.
        i = detail::skip_plain_words(s, i, false);
        if (i >= s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up, and DEL, stay in the run.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        // The next run begins after the escaped byte.
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                static constexpr char digits[] = "0123456789abcdef";
                const char u[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 0x0F]};
                out.append(u, 6);
            }
        }
    }
    // The last run is copied here. When nothing needed an escape, this is the whole text.
    out.append(s.data() + run, s.size() - run);
}

std::string escaped(std::string_view text) {
    std::string out;
    if (utf8::is_valid(text)) {
        append_escaped(out, text);
    } else {
        append_escaped(out, utf8::decode_lossy(text));
    }
    return out;
}

}  // namespace mwb::json
