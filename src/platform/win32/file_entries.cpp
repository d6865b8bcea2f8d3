// File entries over GetFileAttributesW, DeleteFileW, RemoveDirectoryW,
// CreateDirectoryW with a security descriptor, GetNamedSecurityInfoW and
// SetNamedSecurityInfoW, and CreateFileW with CREATE_NEW or with a sharing
// mode that holds the file against writers.

#include <windows.h>
// Order matters: these need the types of <windows.h>.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/file_entries.hpp"
#include "platform/win32/file_handle.hpp"
#include "platform/win32/local_memory.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/owners.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform {
namespace {

using win32::last_os_error;
using win32::os_error;

// Owner Administrators; protected DACL: full access for SYSTEM and the
// Administrators, read and run for the Users, inherited by what the folder
// holds; nothing inherited from above.
constexpr const wchar_t* admin_folder_sddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

class Win32FileEntries final : public FileEntries {
public:
    Result<EntryKind> entry_kind(const Path& path) override {
        DWORD attrs = GetFileAttributesW(path.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
            return fail(os_error(code));
        }
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
        return EntryKind::File;
    }

    Result<void> remove_entry(const Path& path) override {
        DWORD attrs = GetFileAttributesW(path.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) return fail(last_os_error());
        // Both remove a link itself: a junction or folder link is a folder
        // entry, a file link a file entry.
        BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
        if (!ok) return fail(last_os_error());
        return {};
    }

    Result<void> make_admin_folder(const Path& path) override {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(admin_folder_sddl, SDDL_REVISION_1, &sd, nullptr)) {
            return fail(last_os_error());
        }
        win32::LocalMemory sd_memory(sd);
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        if (CreateDirectoryW(path.c_str(), &sa)) return {};
        DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return fail(os_error(code));
        DWORD attrs = GetFileAttributesW(path.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) return fail(last_os_error());
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            return fail(not_a_folder_error(path));
        }
        std::wstring name = path.wstring();
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR found = nullptr;
        DWORD rc = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &found);
        if (rc != ERROR_SUCCESS) return fail(os_error(rc));
        win32::LocalMemory found_memory(found);
        if (owner == nullptr || !win32::trusted_owner(owner)) {
            return fail(foreign_owner_error(path, owner ? win32::account_name(owner) : std::string("no owner")));
        }
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return fail(last_os_error());
        rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   dacl, nullptr);
        if (rc != ERROR_SUCCESS) return fail(os_error(rc));
        return {};
    }

    Result<std::unique_ptr<File>> create_exclusive(const Path& path) override {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(last_os_error());
        return win32::file_from_handle(h, path);
    }

    Result<void> check_admin_folder(const Path& path) override {
        DWORD attrs = GetFileAttributesW(path.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return fail(missing_folder_error(path));
            return fail(os_error(code));
        }
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            return fail(not_a_folder_error(path));
        }
        // The owner is read through a handle of the folder itself, so that
        // what was checked above and what the owner belongs to are one.
        HANDLE h =
            CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(last_os_error());
        FILE_ATTRIBUTE_TAG_INFO tag{};
        BOOL got_tag = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR found = nullptr;
        DWORD rc =
            GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &found);
        CloseHandle(h);
        win32::LocalMemory found_memory(rc == ERROR_SUCCESS ? found : nullptr);
        if (got_tag &&
            ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
            return fail(not_a_folder_error(path));
        }
        if (rc != ERROR_SUCCESS) return fail(os_error(rc));
        if (owner == nullptr || !win32::trusted_owner(owner)) {
            return fail(foreign_owner_error(path, owner ? win32::account_name(owner) : std::string("no owner")));
        }
        return {};
    }

    Result<std::unique_ptr<File>> open_held(const Path& path) override {
        // Sharing read only: no other handle may write, rename or delete the
        // file while this one is open; starting the program stays allowed.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(last_os_error());
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
            DWORD code = GetLastError();
            CloseHandle(h);
            return fail(os_error(code));
        }
        if (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
            CloseHandle(h);
            return fail(Error::other(path_to_utf8(path) + " is a link or a folder, not a file"));
        }
        return win32::file_from_handle(h, path);
    }
};

}  // namespace

std::unique_ptr<FileEntries> make_host_file_entries() { return std::make_unique<Win32FileEntries>(); }

}  // namespace mwb::platform
