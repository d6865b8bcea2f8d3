// One program per data folder on Windows: "instance.lock" in the data folder,
// opened with no sharing at all for the whole run. The data folder is the
// administrators' own, so no standard user can create or hold the file
// first; a name in a global namespace could be taken by anyone. The handle
// goes, and the lock with it, when the process ends however it ends.

#include <windows.h>

#include "platform/instance_lock.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/os_error.hpp"

namespace mwb::platform {
namespace {

class Win32InstanceLock final : public InstanceLock {
public:
    explicit Win32InstanceLock(HANDLE h) : handle_(h) {}
    Win32InstanceLock(const Win32InstanceLock&) = delete;
    Win32InstanceLock& operator=(const Win32InstanceLock&) = delete;

private:
    win32::UniqueHandle handle_;
};

class Win32InstanceLocks final : public InstanceLocks {
public:
    Result<std::unique_ptr<InstanceLock>> acquire(const Path& data_folder) override {
        const Path path = data_folder / L"instance.lock";
        win32::UniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h) {
            DWORD code = GetLastError();
            if (code == ERROR_SHARING_VIOLATION) return std::unique_ptr<InstanceLock>();
            return fail(win32::os_error(code));
        }
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            return fail(Error::other(path_to_utf8(path) + " is a link, not the lock file"));
        }
        return std::make_unique<Win32InstanceLock>(h.release());
    }
};

}  // namespace

std::unique_ptr<InstanceLocks> make_host_instance_locks() { return std::make_unique<Win32InstanceLocks>(); }

}  // namespace mwb::platform
