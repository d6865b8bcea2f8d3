#pragma once
// Errors from POSIX calls: strerror's text and the errno value; ENOENT gives
// kind NotFound, EEXIST kind AlreadyExists.

#include <cerrno>
#include <cstring>

#include "base/result.hpp"

namespace mwb::platform::posix {

inline Error errno_error(int code) {
    const char* text = std::strerror(code);
    if (code == ENOENT) return Error::os_not_found(code, text);
    if (code == EEXIST) return Error::os_of_kind(ErrorKind::AlreadyExists, code, text);
    return Error::os(code, text);
}

inline Error last_errno() { return errno_error(errno); }

}  // namespace mwb::platform::posix
