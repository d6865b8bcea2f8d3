// One program per data folder on Windows: a named mutex in the global
// namespace whose name carries a digest of the folder's full path (folded to
// upper case, as Windows compares paths). The mutex only has to exist: the
// first holder's handle keeps it until that process ends.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <string>

#include "platform/instance_lock.hpp"
#include "platform/win32/os_error.hpp"

namespace mwb::platform {
namespace {

class Win32InstanceLock final : public InstanceLock {
public:
    explicit Win32InstanceLock(HANDLE h) : handle_(h) {}
    ~Win32InstanceLock() override { CloseHandle(handle_); }
    Win32InstanceLock(const Win32InstanceLock&) = delete;
    Win32InstanceLock& operator=(const Win32InstanceLock&) = delete;

private:
    HANDLE handle_;
};

// "Global\MarrowbyDidEzodizo-{16 hex digits}": FNV-1a over the UTF-16 units
// of the upper-cased full path.
Result<std::wstring> mutex_name(const Path& data_folder) {
    std::wstring given = data_folder.wstring();
    DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return fail(win32::last_os_error());
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    if (n == 0) return fail(win32::last_os_error());
    full.resize(n);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    for (wchar_t& c : full) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    std::uint64_t h = 0xcbf29ce484222325u;
    for (wchar_t c : full) {
        h ^= static_cast<std::uint16_t>(c);
        h *= 0x100000001b3u;
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"Global\\MarrowbyDidEzodizo-%016llx", static_cast<unsigned long long>(h));
    return std::wstring(name);
}

class Win32InstanceLocks final : public InstanceLocks {
public:
    Result<std::unique_ptr<InstanceLock>> acquire(const Path& data_folder) override {
        auto name = mutex_name(data_folder);
        if (!name) return fail(name.error());
        HANDLE h = CreateMutexW(nullptr, FALSE, name->c_str());
        DWORD code = GetLastError();
        if (h == nullptr) {
            // A mutex of that name that this process may not open is held by another.
            if (code == ERROR_ACCESS_DENIED) return std::unique_ptr<InstanceLock>();
            return fail(win32::os_error(code));
        }
        if (code == ERROR_ALREADY_EXISTS) {
            CloseHandle(h);
            return std::unique_ptr<InstanceLock>();
        }
        return std::make_unique<Win32InstanceLock>(h);
    }
};

}  // namespace

std::unique_ptr<InstanceLocks> make_host_instance_locks() { return std::make_unique<Win32InstanceLocks>(); }

}  // namespace mwb::platform
