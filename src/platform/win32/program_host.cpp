// The program host over the shell's known folders, GetModuleFileNameW, file
// attributes, the OEM code page, the desktop's shell dispatch object and
// ExitProcess.

#include <windows.h>
// Order matters: these need the types of <windows.h>.
#include <exdisp.h>
#include <knownfolders.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/program_host.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/sized_text.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform {
namespace {

using win32::last_os_error;
using win32::os_error;

// Releases a COM interface when it goes.
template <class T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T** out() { return &p_; }
    void** out_void() { return reinterpret_cast<void**>(&p_); }
    T* operator->() const { return p_; }

private:
    T* p_ = nullptr;
};

Error com_error(const char* call, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (HRESULT=0x%08lX)", call, static_cast<unsigned long>(hr));
    return Error::other(text);
}

// ShellExecute on the desktop's own shell dispatch object: the shell, not
// this process, starts the browser, with the shell's (unelevated) token.
Result<void> shell_open(const std::wstring& address) {
    Com<IShellWindows> windows;
    HRESULT hr =
        CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows, windows.out_void());
    if (FAILED(hr)) return fail(com_error("CoCreateInstance(ShellWindows)", hr));
    VARIANT location;
    VariantInit(&location);
    VARIANT root;
    VariantInit(&root);
    long window = 0;
    Com<IDispatch> desktop;
    hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, desktop.out());
    if (hr != S_OK || desktop.get() == nullptr) return fail(com_error("FindWindowSW", hr == S_OK ? E_FAIL : hr));
    Com<IServiceProvider> provider;
    hr = desktop->QueryInterface(IID_IServiceProvider, provider.out_void());
    if (FAILED(hr)) return fail(com_error("QueryInterface(IServiceProvider)", hr));
    Com<IShellBrowser> browser;
    hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out_void());
    if (FAILED(hr)) return fail(com_error("QueryService(SID_STopLevelBrowser)", hr));
    Com<IShellView> view;
    hr = browser->QueryActiveShellView(view.out());
    if (FAILED(hr)) return fail(com_error("QueryActiveShellView", hr));
    Com<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out_void());
    if (FAILED(hr)) return fail(com_error("GetItemObject", hr));
    Com<IShellFolderViewDual> folder_view;
    hr = background->QueryInterface(IID_IShellFolderViewDual, folder_view.out_void());
    if (FAILED(hr)) return fail(com_error("QueryInterface(IShellFolderViewDual)", hr));
    Com<IDispatch> application;
    hr = folder_view->get_Application(application.out());
    if (FAILED(hr)) return fail(com_error("get_Application", hr));
    Com<IShellDispatch2> shell;
    hr = application->QueryInterface(IID_IShellDispatch2, shell.out_void());
    if (FAILED(hr)) return fail(com_error("QueryInterface(IShellDispatch2)", hr));

    BSTR file = SysAllocString(address.c_str());
    if (file == nullptr) return fail(Error::other("out of memory"));
    VARIANT none;
    VariantInit(&none);
    VARIANT show;
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    hr = shell->ShellExecute(file, none, none, none, show);
    SysFreeString(file);
    if (FAILED(hr)) return fail(com_error("IShellDispatch2::ShellExecute", hr));
    return {};
}

class Win32ProgramHost final : public ProgramHost {
public:
    Result<Path> program_data_folder() const override {
        PWSTR folder = nullptr;
        const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &folder);
        if (FAILED(hr)) {
            CoTaskMemFree(folder);
            return fail(com_error("SHGetKnownFolderPath(FOLDERID_ProgramData)", hr));
        }
        Path path(folder);
        CoTaskMemFree(folder);
        return path;
    }

    Result<Path> current_exe() const override {
        auto path = win32::sized_text([](wchar_t* b, DWORD n) { return GetModuleFileNameW(nullptr, b, n); });
        if (!path) return fail(path.error());
        return Path(std::move(*path));
    }

    Result<Path> system_folder() const override {
        auto path = win32::sized_text([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
        if (!path) return fail(path.error());
        return Path(std::move(*path));
    }

    Result<std::string> to_console_code_page(std::string_view utf8) const override {
        const UINT code_page = GetOEMCP();
        if (code_page == CP_UTF8) return std::string(utf8);
        const std::wstring wide = win32::widen(utf8);
        if (wide.empty()) return std::string();
        BOOL used_default = FALSE;
        const int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, &used_default);
        if (n <= 0) return fail(last_os_error());
        std::string out(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                            nullptr, &used_default);
        if (used_default) {
            return fail(Error::invalid_input("the text cannot be written in the console's code page " +
                                             std::to_string(code_page)));
        }
        return out;
    }

    Result<void> open_url_unelevated(std::string_view url) override {
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        Result<void> result = shell_open(win32::widen(url));
        if (SUCCEEDED(init)) CoUninitialize();
        return result;
    }

    [[noreturn]] void exit_process(std::uint32_t code) override { ExitProcess(code); }
};

}  // namespace

std::unique_ptr<ProgramHost> make_host_program_host() { return std::make_unique<Win32ProgramHost>(); }

}  // namespace mwb::platform
