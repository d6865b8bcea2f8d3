#include "host/win32_folder_picker.hpp"

#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <optional>

namespace mwb::ui_kit {
namespace {

std::string hresult_failed(const char* call, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (HRESULT=0x%08lX)", call,
                  static_cast<unsigned long>(static_cast<ULONG>(hr)));
    return text;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD (what the system's
// conversion does without WC_ERR_INVALID_CHARS).
std::string narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}

template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
};

}  // namespace

FolderPick show_folder_picker(HWND owner, const std::wstring& title) {
    ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog.p));
    if (FAILED(hr)) return std::unexpected(hresult_failed("CoCreateInstance(FileOpenDialog)", hr));
    FILEOPENDIALOGOPTIONS options = 0;
    hr = dialog.p->GetOptions(&options);
    if (FAILED(hr)) return std::unexpected(hresult_failed("IFileOpenDialog::GetOptions", hr));
    hr = dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (FAILED(hr)) return std::unexpected(hresult_failed("IFileOpenDialog::SetOptions", hr));
    hr = dialog.p->SetTitle(title.c_str());
    if (FAILED(hr)) return std::unexpected(hresult_failed("IFileOpenDialog::SetTitle", hr));

    hr = dialog.p->Show(owner);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>{};
    if (FAILED(hr)) return std::unexpected(hresult_failed("IFileOpenDialog::Show", hr));
    ComPtr<IShellItem> item;
    hr = dialog.p->GetResult(&item.p);
    if (FAILED(hr)) return std::unexpected(hresult_failed("IFileOpenDialog::GetResult", hr));
    PWSTR path = nullptr;
    hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr)) return std::unexpected(hresult_failed("IShellItem::GetDisplayName", hr));
    std::string out = narrow(path);
    CoTaskMemFree(path);
    return std::optional<std::string>{std::move(out)};
}

}  // namespace mwb::ui_kit
