#pragma once
// Errors from Win32 calls: the system's message for the code (FormatMessageW)
// and the code itself, of the kind `windows_error_kind` gives it.

#include <windows.h>

#include "base/result.hpp"

namespace mwb::platform::win32 {

std::string system_message(DWORD code);
Error os_error(DWORD code);
inline Error last_os_error() { return os_error(GetLastError()); }

}  // namespace mwb::platform::win32
