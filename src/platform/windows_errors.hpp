#pragma once
// What a Windows error code means to the system, whichever side reports it
// (the Win32 calls or the simulated machine): the kind of the error it
// becomes.

#include <cstdint>

#include "base/result.hpp"

namespace mwb::platform {

// NotFound for a file, path or device that is not there (2, 3, 1167),
// AlreadyExists for a name that is taken (80, 183), Os for every other code.
ErrorKind windows_error_kind(std::uint32_t code);

// The error of `code` with the system's message for it.
inline Error windows_error(std::uint32_t code, std::string_view system_message) {
    return Error::os_of_kind(windows_error_kind(code), code, system_message);
}

}  // namespace mwb::platform
