// Win32-only checks that run under Wine: the environment adapter, the OS
// error texts from FormatMessageW, and (on Windows only: Wine keeps no access
// lists) the administrators' folders' owner and access list.

#include <windows.h>
// Needs the types of <windows.h>.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/instance_lock.hpp"
#include "platform/win32/environment.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"
#include "support/temp_dir.hpp"

namespace mwb::platform::win32 {
namespace {

TEST(Win32Environment, MissingEmptyAndUnicodeValues) {
    Win32Environment env;
    SetEnvironmentVariableW(L"MWB_TEST_VALUE", L"C:\\Data\\caf\u00e9");
    SetEnvironmentVariableW(L"MWB_TEST_EMPTY", L"");
    SetEnvironmentVariableW(L"MWB_TEST_MISSING", nullptr);
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    SetEnvironmentVariableW(L"MWB_TEST_LONE", lone);
    EXPECT_EQ(env.get("MWB_TEST_VALUE"), "C:\\Data\\caf\xC3\xA9");
    EXPECT_EQ(env.get("MWB_TEST_EMPTY"), "");
    EXPECT_FALSE(env.get("MWB_TEST_MISSING").has_value());
    EXPECT_FALSE(env.get("MWB_TEST_LONE").has_value());
}

TEST(Win32OsError, MessageThenCode) {
    Error e = os_error(ERROR_ACCESS_DENIED);
    EXPECT_EQ(e.kind(), ErrorKind::Os);
    EXPECT_EQ(e.os_code(), 5);
    const std::string suffix = " (os error 5)";
    ASSERT_GT(e.message().size(), suffix.size());
    EXPECT_EQ(e.message().substr(e.message().size() - suffix.size()), suffix);
    EXPECT_NE(e.message()[e.message().size() - suffix.size() - 1], '\n');
    EXPECT_EQ(os_error(ERROR_PATH_NOT_FOUND).kind(), ErrorKind::NotFound);
}

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Owner and DACL of a path as SDDL.
std::string owner_and_dacl(const Path& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring name = path.wstring();
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &sd) !=
        ERROR_SUCCESS) {
        return "<unreadable>";
    }
    wchar_t* text = nullptr;
    std::string out = "<unconvertible>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, what, &text, nullptr)) {
        out = narrow(text);
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

// The one access list of the program's own folders: SYSTEM and the
// Administrators alone (no Users entry), protected from what is above,
// inherited by what the folder holds; a folder made beforehand gets it again.
TEST(Win32FileEntries, AnAdminFolderAdmitsOnlySystemAndTheAdministrators) {
    test::TempDir dir;
    auto entries = make_host_file_entries();
    const Path folder = dir.path() / "did-ezodizo";
    const Path before = dir.path() / "made-before";
    ASSERT_TRUE(entries->make_admin_folder(folder));
    ASSERT_TRUE(CreateDirectoryW(before.c_str(), nullptr));
    ASSERT_TRUE(entries->make_admin_folder(before));
    for (const Path& p : {folder, before}) {
        auto state = entries->examine(p);
        ASSERT_TRUE(state) << state.error().message();
        EXPECT_EQ(state->kind, EntryKind::Folder);
        ASSERT_TRUE(state->owner);
        EXPECT_TRUE(state->owner->trusted) << state->owner->name;
    }
    HANDLE file = CreateFileW((folder / L"audit.jsonl").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    if (under_wine()) GTEST_SKIP() << "Wine stores no owners or access lists: " << owner_and_dacl(folder);
    EXPECT_EQ(owner_and_dacl(folder), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    EXPECT_EQ(owner_and_dacl(before).substr(owner_and_dacl(before).find("D:")), "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    EXPECT_EQ(owner_and_dacl(folder / L"audit.jsonl"), "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)");
}

// Another process may read `p` but neither write, delete nor move it.
void expect_only_readers(const Path& p, const Path& moved) {
    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE writer = CreateFileW(p.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(p.c_str()));
    EXPECT_FALSE(MoveFileExW(p.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
    HANDLE reader = CreateFileW(p.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
}

void expect_writable(const Path& p) {
    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE writer = CreateFileW(p.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

// While a held program file is open nobody can write, rename or delete it,
// so what was hashed through the handle is what runs; reading and running
// stay allowed.
TEST(Win32FileEntries, AHeldFileCannotBeChangedUntilItIsClosed) {
    test::TempDir dir;
    auto entries = make_host_file_entries();
    const Path p = dir.path() / "imdisk.exe";
    const Path moved = dir.path() / "moved.exe";
    {
        HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(h, "program", 7, &put, nullptr));
        CloseHandle(h);
    }
    auto held = entries->open_held(p);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(read_to_end(**held), "program");
    expect_only_readers(p, moved);
    held->reset();
    expect_writable(p);
}

// The instance lock is a file of the data folder, held with no sharing: a
// second holder is refused until the first lets go.
TEST(Win32InstanceLock, AFileOfTheDataFolderHeldWithoutSharing) {
    test::TempDir dir;
    auto locks = make_host_instance_locks();
    auto first = locks->acquire(dir.path());
    ASSERT_TRUE(first && *first);
    const Path file = dir.path() / "instance.lock";
    HANDLE other = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

}  // namespace
}  // namespace mwb::platform::win32
