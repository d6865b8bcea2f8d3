#include "common/json_writer.hpp"

#include "base/json_escape.hpp"
#include "base/utf8.hpp"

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
    append_escaped(out_, s);
    out_ += '"';
}

}  // namespace mwb::json
