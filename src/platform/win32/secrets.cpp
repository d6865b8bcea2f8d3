// Secrets over BCryptGenRandom and DPAPI at machine scope (CryptProtectData
// with CRYPTPROTECT_LOCAL_MACHINE).

#include <windows.h>
// Order matters: these need the types of <windows.h>.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>

#include "platform/secrets.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/local_memory.hpp"
#include "platform/win32/os_error.hpp"

namespace mwb::platform {
namespace {

using win32::LocalMemory;

using win32::last_os_error;
using win32::os_error;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DATA_BLOB blob_of(std::string_view bytes) {
    DATA_BLOB b;
    b.cbData = static_cast<DWORD>(bytes.size());
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return b;
}

class Win32Secrets final : public Secrets {
public:
    Result<void> fill_random(std::span<std::uint8_t> out) override {
        NTSTATUS status =
            BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            char text[64];
            std::snprintf(text, sizeof text, "BCryptGenRandom failed (NTSTATUS=0x%08lX)",
                          static_cast<unsigned long>(status));
            return fail(Error::other(text));
        }
        return {};
    }

    Result<void> write_new_file(const Path& path, std::string_view bytes) override {
        win32::UniqueHandle h(
            CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return fail(last_os_error());
        while (!bytes.empty()) {
            DWORD put = 0;
            if (!WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) {
                return fail(last_os_error());
            }
            if (put == 0) return fail(Error::other("failed to write whole buffer"));
            bytes.remove_prefix(put);
        }
        if (!FlushFileBuffers(h.get())) return fail(last_os_error());
        return {};
    }

    Result<std::string> protect(std::string_view secret) override {
        DATA_BLOB in = blob_of(secret);
        DATA_BLOB out{};
        if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr,
                              CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            return fail(last_os_error());
        }
        LocalMemory memory(out.pbData);
        return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
    }

    Result<std::string> unprotect(std::string_view sealed) override {
        DATA_BLOB in = blob_of(sealed);
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            return fail(last_os_error());
        }
        LocalMemory memory(out.pbData);
        std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
        SecureZeroMemory(out.pbData, out.cbData);
        return secret;
    }
};

}  // namespace

std::unique_ptr<Secrets> make_host_secrets() { return std::make_unique<Win32Secrets>(); }

}  // namespace mwb::platform
