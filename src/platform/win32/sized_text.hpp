#pragma once
// Text that a Win32 call writes into a buffer its caller sizes: the one loop
// for the calls that answer with the length written (less than the buffer's
// size), the size they need or the buffer's size when the text was cut short
// (the buffer's size or more), and 0 for a failure (GetLastError).

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "platform/win32/os_error.hpp"

namespace mwb::platform::win32 {

// Calls `call(buffer, size)` with a growing buffer until the text fits.
template <class Call>
Result<std::wstring> sized_text(Call call) {
    std::wstring buffer(MAX_PATH, L'\0');
    // Windows paths and variables end at 32767 characters.
    while (buffer.size() <= 32768) {
        const auto n = static_cast<std::size_t>(call(buffer.data(), static_cast<DWORD>(buffer.size())));
        if (n == 0) return fail(last_os_error());
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.assign(std::max(n + 1, buffer.size() * 2), L'\0');
    }
    return fail(os_error(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace mwb::platform::win32
