// File entries over CreateFileW on the entry itself (FILE_FLAG_OPEN_REPARSE_POINT,
// with backup semantics for folders), GetSecurityInfo through that handle,
// CreateDirectoryW with a security descriptor, DeleteFileW,
// RemoveDirectoryW, SetFileInformationByHandle (FileRenameInfo, relative to
// a held folder) and FindFirstFileExW.

#include <windows.h>
// Order matters: these need the types of <windows.h>.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>

#include "platform/file_entries.hpp"
#include "platform/win32/file_handle.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/local_memory.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/owners.hpp"
#include "platform/win32/sized_text.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform {
namespace {

using win32::last_os_error;
using win32::os_error;
using win32::UniqueHandle;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held so that nobody renames, moves or deletes it while it is changed.
constexpr DWORD share_no_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The entry at `path` itself, never what a link leads to.
UniqueHandle open_entry(const Path& path, DWORD access, DWORD share) {
    return UniqueHandle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

EntryKind kind_of_attributes(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    return EntryKind::File;
}

Result<EntryKind> kind_of(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_os_error());
    return kind_of_attributes(tag.FileAttributes);
}

Result<FileOwner> owner_of(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR found = nullptr;
    const DWORD rc =
        GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &found);
    if (rc != ERROR_SUCCESS) return fail(os_error(rc));
    win32::LocalMemory memory(found);
    if (owner == nullptr) return FileOwner{"no owner", false};
    return FileOwner{win32::account_name(owner), win32::trusted_owner(owner)};
}

// `admin_folder_access` as a security descriptor, with its parts.
struct AdminAccess {
    win32::LocalMemory memory;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
};

Result<void> load_admin_access(AdminAccess& out) {
    const std::wstring text = win32::widen(admin_folder_access);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        return fail(last_os_error());
    }
    out.memory.reset(sd);
    out.descriptor = sd;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(sd, &out.owner, &defaulted) ||
        !GetSecurityDescriptorDacl(sd, &present, &out.dacl, &defaulted)) {
        return fail(last_os_error());
    }
    return {};
}

// The DACL of a descriptor as SDDL text, for comparing two lists.
std::wstring dacl_text(PSECURITY_DESCRIPTOR sd) {
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                              nullptr)) {
        return {};
    }
    win32::LocalMemory memory(text);
    return text;
}

class Win32FileEntries final : public FileEntries {
public:
    Result<EntryKind> entry_kind(const Path& path) override {
        DWORD attrs = GetFileAttributesW(path.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
            return fail(os_error(code));
        }
        return kind_of_attributes(attrs);
    }

    // The kind and the owner are read through one handle of the entry
    // itself, so they belong to one and the same entry.
    Result<EntryState> examine(const Path& path) override {
        UniqueHandle h = open_entry(path, READ_CONTROL | FILE_READ_ATTRIBUTES, share_all);
        if (!h) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return EntryState{};
            if (code != ERROR_ACCESS_DENIED) return fail(os_error(code));
            // An owner who shuts the administrators out of reading the
            // owner: a stranger all the same.
            auto kind = entry_kind(path);
            if (!kind) return fail(kind.error());
            EntryState state{*kind, std::nullopt};
            if (*kind != EntryKind::Link) state.owner = FileOwner{"an owner who keeps the administrators out", false};
            return state;
        }
        auto kind = kind_of(h.get());
        if (!kind) return fail(kind.error());
        EntryState state{*kind, std::nullopt};
        if (*kind == EntryKind::Link) return state;
        auto owner = owner_of(h.get());
        if (!owner) return fail(owner.error());
        state.owner = std::move(*owner);
        return state;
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

    // The entry itself is opened (a link is not followed) and renamed
    // relative to the destination folder, held without delete sharing and
    // checked to be a folder, not a link: no name on the way is resolved
    // again after the check.
    Result<void> move_entry(const Path& from, const Path& to) override {
        const Path folder = to.parent_path();
        UniqueHandle destination = open_entry(
            folder, FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
            share_no_delete);
        if (!destination) return fail(last_os_error());
        auto kind = kind_of(destination.get());
        if (!kind) return fail(kind.error());
        if (*kind != EntryKind::Folder) return fail(not_a_folder_error(folder));
        UniqueHandle source = open_entry(from, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_all);
        if (!source) {
            const DWORD code = GetLastError();
            if (code == ERROR_SHARING_VIOLATION) return fail(held_open_error(from));
            return fail(os_error(code));
        }
        auto rename_to = [&](HANDLE root, const std::wstring& name) {
            std::string buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t), '\0');
            auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
            info->ReplaceIfExists = FALSE;
            info->RootDirectory = root;
            info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
            std::copy(name.begin(), name.end(), info->FileName);
            return SetFileInformationByHandle(source.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
        };
        bool renamed = rename_to(destination.get(), to.filename().wstring());
        if (!renamed && GetLastError() == ERROR_INVALID_PARAMETER) {
            // A file system (or Wine) that takes no name relative to a
            // folder handle: the full name of the folder as held, which
            // cannot be renamed or replaced while the handle is open.
            auto held = win32::sized_text([&](wchar_t* buffer, DWORD size) {
                return GetFinalPathNameByHandleW(destination.get(), buffer, size,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            });
            if (!held) return fail(held.error());
            renamed = rename_to(nullptr, *held + L"\\" + to.filename().wstring());
        }
        if (!renamed) {
            const DWORD code = GetLastError();
            // A folder one of whose files another process holds open.
            if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) return fail(held_open_error(from));
            return fail(os_error(code));
        }
        return {};
    }

    Result<std::vector<std::string>> entry_names(const Path& folder) override {
        const Path pattern = folder / L"*";
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) return fail(last_os_error());
        std::vector<std::string> names;
        DWORD code = ERROR_SUCCESS;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
        } while (FindNextFileW(search, &found) || ((code = GetLastError()), false));
        FindClose(search);
        // Only the end of the list ends it well; any other error is reported,
        // never taken for the whole list.
        if (code != ERROR_NO_MORE_FILES) return fail(os_error(code));
        return names;
    }

    Result<void> make_admin_folder(const Path& path) override {
        AdminAccess access;
        if (auto loaded = load_admin_access(access); !loaded) return loaded;
        SECURITY_ATTRIBUTES sa{sizeof sa, access.descriptor, FALSE};
        if (CreateDirectoryW(path.c_str(), &sa)) return {};
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return fail(os_error(code));
        // Held without delete sharing while it is checked and changed.
        UniqueHandle h = open_entry(path, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, share_no_delete);
        if (!h) return fail(last_os_error());
        auto kind = kind_of(h.get());
        if (!kind) return fail(kind.error());
        if (*kind != EntryKind::Folder) return fail(not_a_folder_error(path));
        auto owner = owner_of(h.get());
        if (!owner) return fail(owner.error());
        if (!owner->trusted) return fail(foreign_owner_error(path, owner->name));
        PSECURITY_DESCRIPTOR found = nullptr;
        PACL dacl = nullptr;
        DWORD rc = GetSecurityInfo(h.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                   &found);
        if (rc != ERROR_SUCCESS) return fail(os_error(rc));
        win32::LocalMemory found_memory(found);
        if (dacl_text(found) == dacl_text(access.descriptor)) return {};
        // By name while held: the name is the folder checked above, and what
        // it holds inherits the list again.
        std::wstring name = path.wstring();
        rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   access.dacl, nullptr);
        if (rc != ERROR_SUCCESS) return fail(os_error(rc));
        return {};
    }

    Result<std::unique_ptr<File>> create_exclusive(const Path& path) override {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(last_os_error());
        return win32::file_from_handle(h, path);
    }

    Result<std::unique_ptr<File>> open_held(const Path& path) override {
        // Sharing read only: no other handle may write, rename or delete the
        // file while this one is open; starting the program stays allowed.
        UniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h) return fail(last_os_error());
        auto kind = kind_of(h.get());
        if (!kind) return fail(kind.error());
        if (*kind != EntryKind::File)
            return fail(Error::other(path_to_utf8(path) + " is a link or a folder, not a file"));
        return win32::file_from_handle(h.release(), path);
    }
};

}  // namespace

std::unique_ptr<FileEntries> make_host_file_entries() { return std::make_unique<Win32FileEntries>(); }

}  // namespace mwb::platform
