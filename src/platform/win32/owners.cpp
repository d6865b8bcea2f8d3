#include "platform/win32/owners.hpp"

#include <sddl.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/local_memory.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform::win32 {
namespace {

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool is_running_user(PSID sid) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    return size > 0 && GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) &&
           EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
}

}  // namespace

std::string account_name(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        std::wstring full = domain_size > 0 ? std::wstring(domain, domain_size) + L"\\" : std::wstring();
        full.append(name, name_size);
        return narrow(full);
    }
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        LocalMemory memory(text);
        return narrow(text);
    }
    return "an unknown account";
}

bool trusted_owner(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           (under_wine() && is_running_user(sid));
}

}  // namespace mwb::platform::win32
