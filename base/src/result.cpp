/*
 * Builds the error messages. An OS error's text loses its trailing white space and gets its code
 * appended. The kind-specific OS errors reuse that message and only replace the kind.
 */
#include "base/result.hpp"

namespace mwb {

std::string trim_trailing_space(std::string_view s) {
    while (!s.empty()) {
        char c = s.back();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            s.remove_suffix(1);
        } else {
            break;
        }
    }
    return std::string(s);
}

Error Error::os(std::int64_t code, std::string_view system_message) {
    // For example, "Text.\r\n" with code 5 gives "Text. (os error 5)".
    return Error(ErrorKind::Os, trim_trailing_space(system_message) + " (os error " + std::to_string(code) + ")", code,
                 true);
}

Error Error::os_not_found(std::int64_t code, std::string_view system_message) {
    return os_of_kind(ErrorKind::NotFound, code, system_message);
}

Error Error::os_of_kind(ErrorKind kind, std::int64_t code, std::string_view system_message) {
    Error e = os(code, system_message);
    // os() always sets kind Os, so the kind is replaced afterwards. The message and code stay as
    // os() built them.
    e.kind_ = kind;
    return e;
}

}  // namespace mwb
