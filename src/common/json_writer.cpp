#include "common/json_writer.hpp"

#include "common/json_scan.hpp"
#include "common/utf8.hpp"

namespace mwb::json {

void Writer::value(std::string_view s) {
    separate();
    std::string replaced;
    if (!utf8::is_valid(s)) {
        if (invalid_ == InvalidUtf8::Fail) {
            ok_ = false;
        } else {
            replaced = utf8::decode_lossy(s);
            s = replaced;
        }
    }
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        i = detail::skip_plain_words(s, i, false);
        if (i >= s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\t':
                out_ += "\\t";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\r':
                out_ += "\\r";
                break;
            default: {
                static constexpr char digits[] = "0123456789abcdef";
                const char u[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 0x0F]};
                out_.append(u, 6);
            }
        }
    }
    out_.append(s.data() + run, s.size() - run);
    out_ += '"';
}

}  // namespace mwb::json
