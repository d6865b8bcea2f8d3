#include "platform/win32/os_error.hpp"

#include "platform/win32/wide.hpp"
#include "platform/windows_errors.hpp"

namespace mwb::platform::win32 {

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) return "Unknown error";
    std::string text = narrow(std::wstring_view(buffer, n));
    LocalFree(buffer);
    return text;
}

Error os_error(DWORD code) { return windows_error(code, system_message(code)); }

}  // namespace mwb::platform::win32
