#include "platform/win32/device_io.hpp"

#include <windows.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/storage_structs.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform::win32 {
namespace {

class Win32Device final : public Device {
public:
    explicit Win32Device(HANDLE h) : handle_(h) {}
    Win32Device(const Win32Device&) = delete;
    Win32Device& operator=(const Win32Device&) = delete;

    Result<std::string> control(std::uint32_t code, std::string_view input, std::size_t output_size) override {
        std::string output(output_size, '\0');
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(handle_.get(), code, input.empty() ? nullptr : const_cast<char*>(input.data()),
                                  static_cast<DWORD>(input.size()), output.empty() ? nullptr : output.data(),
                                  static_cast<DWORD>(output.size()), &returned, nullptr);
        if (!ok) return fail(last_os_error());
        return output;
    }

private:
    UniqueHandle handle_;
};

DWORD desired_access(DeviceAccess access) {
    switch (access) {
        case DeviceAccess::QueryOnly:
            return 0;
        case DeviceAccess::Read:
            return GENERIC_READ;
        case DeviceAccess::ReadWrite:
            return GENERIC_READ | GENERIC_WRITE;
    }
    return 0;
}

}  // namespace

Result<std::unique_ptr<Device>> Win32DeviceIo::open(std::string_view path, DeviceAccess access) {
    HANDLE h = CreateFileW(widen(path).c_str(), desired_access(access), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(last_os_error());
    return std::make_unique<Win32Device>(h);
}

}  // namespace mwb::platform::win32
