// System folders over GetSystemWindowsDirectoryW, SHGetKnownFolderPath and
// GetTempPathW.

#include <windows.h>
// Order matters: these need the types of <windows.h>.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/system_folders.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/sized_text.hpp"

namespace mwb::platform {
namespace {

using win32::last_os_error;
using win32::os_error;

template <class Get>
Result<Path> folder_from(Get get) {
    auto text = win32::sized_text(get);
    if (!text) return fail(text.error());
    return Path(std::move(*text));
}

class Win32SystemFolders final : public SystemFolders {
public:
    Result<Path> windows_folder() const override {
        return folder_from([](wchar_t* b, UINT n) { return GetSystemWindowsDirectoryW(b, n); });
    }

    Result<Path> program_data_folder() const override {
        PWSTR text = nullptr;
        HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &text);
        if (FAILED(hr)) {
            CoTaskMemFree(text);
            return fail(os_error(static_cast<DWORD>(hr)));
        }
        Path p(text);
        CoTaskMemFree(text);
        return p;
    }

    Result<Path> temp_folder() const override {
        return folder_from([](wchar_t* b, UINT n) { return static_cast<UINT>(GetTempPathW(n, b)); });
    }
};

}  // namespace

std::unique_ptr<SystemFolders> make_host_system_folders() { return std::make_unique<Win32SystemFolders>(); }

}  // namespace mwb::platform
