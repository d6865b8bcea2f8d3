// Files and folders over CreateFileW, ReadFile/WriteFile, FlushFileBuffers and
// MoveFileExW; owners over the security functions. Every handle of a file
// the program opens by path lets others read, write and delete the file.

#include <windows.h>
// Order matters: these need the types of <windows.h>.
#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/win32/file_handle.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/local_memory.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/owners.hpp"
#include "platform/win32/sized_text.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform {
namespace {

using win32::LocalMemory;

using win32::last_os_error;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Win32File final : public File {
public:
    Win32File(HANDLE h, Path path) : handle_(h), path_(std::move(path)) {}
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        DWORD got = 0;
        DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!ReadFile(handle_.get(), buffer, want, &got, nullptr)) return fail(last_os_error());
        return static_cast<std::size_t>(got);
    }

    Result<std::size_t> write(const char* data, std::size_t size) override {
        DWORD put = 0;
        DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!WriteFile(handle_.get(), data, want, &put, nullptr)) return fail(last_os_error());
        return static_cast<std::size_t>(put);
    }

    Result<std::uint64_t> size() override {
        LARGE_INTEGER n;
        if (!GetFileSizeEx(handle_.get(), &n)) return fail(last_os_error());
        return static_cast<std::uint64_t>(n.QuadPart);
    }

    Result<void> seek(std::uint64_t offset) override {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN)) return fail(last_os_error());
        return {};
    }

    Result<void> flush() override {
        if (!FlushFileBuffers(handle_.get())) return fail(last_os_error());
        return {};
    }

    // An appending handle may not set the end of the file: a second handle
    // with write access does it.
    Result<void> truncate(std::uint64_t length) override {
        win32::UniqueHandle h(CreateFileW(path_.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return fail(last_os_error());
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(length);
        if (!SetFilePointerEx(h.get(), to, nullptr, FILE_BEGIN) || !SetEndOfFile(h.get())) return fail(last_os_error());
        return {};
    }

private:
    win32::UniqueHandle handle_;
    Path path_;
};

// CreateFileW's access and disposition for `mode`.
struct OpenAccess {
    DWORD access;
    DWORD disposition;
};

OpenAccess open_access(OpenMode mode) {
    switch (mode) {
        case OpenMode::Read:
            return {GENERIC_READ, OPEN_EXISTING};
        case OpenMode::WriteTruncate:
            return {GENERIC_WRITE, CREATE_ALWAYS};
        case OpenMode::Append:
            return {FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS};
        case OpenMode::ReadAppend:
            break;
    }
    return {GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS};
}

Error link_refused(const Path& path) {
    return Error::invalid_data(path_to_utf8(path) + " is a link or a reparse point");
}

// The path the system gives for what `handle` is open on.
Result<std::wstring> final_path(HANDLE handle) {
    return win32::sized_text([&](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
}

bool same_name(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// `handle` was opened on the entry itself (FILE_FLAG_OPEN_REPARSE_POINT): it
// must be no reparse point, a folder or a file as `folder` says, and, when
// `expected` is given, named so by the system.
Result<BY_HANDLE_FILE_INFORMATION> check_entry(HANDLE handle, const Path& path, bool folder,
                                               const std::wstring* expected) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return fail(last_os_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(link_refused(path));
    const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (is_folder != folder) {
        return fail(Error::invalid_data(path_to_utf8(path) + (folder ? " is not a folder" : " is not a file")));
    }
    if (expected) {
        auto named = final_path(handle);
        if (!named) return fail(named.error());
        if (!same_name(*named, *expected)) return fail(link_refused(path));
    }
    return info;
}

class Win32HeldFolder final : public HeldFolder {
public:
    Win32HeldFolder(HANDLE handle, Path path, std::wstring named)
        : handle_(handle), path_(std::move(path)), named_(std::move(named)) {}
    Win32HeldFolder(const Win32HeldFolder&) = delete;
    Win32HeldFolder& operator=(const Win32HeldFolder&) = delete;

    Result<std::unique_ptr<File>> open(std::string_view name, OpenMode mode) override {
        const Path path = path_ / path_from_utf8(name);
        const OpenAccess how = open_access(mode);
        // A new content is cut in only once the file is known to be ours.
        const DWORD disposition = how.disposition == CREATE_ALWAYS ? OPEN_ALWAYS : how.disposition;
        HANDLE h = CreateFileW(path.c_str(), how.access | FILE_READ_ATTRIBUTES, share_all, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(last_os_error());
        std::unique_ptr<File> file = win32::file_from_handle(h, path);
        const std::wstring expected = named_ + L"\\" + path_from_utf8(name).wstring();
        auto info = check_entry(h, path, false, &expected);
        if (!info) return fail(info.error());
        if (mode != OpenMode::Read && info->nNumberOfLinks > 1) {
            return fail(Error::invalid_data(path_to_utf8(path) + " has other names"));
        }
        if (mode == OpenMode::WriteTruncate) {
            LARGE_INTEGER start{};
            if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return fail(last_os_error());
        }
        return file;
    }

    Result<void> rename_replace(std::string_view from, std::string_view to) override {
        const Path source = path_ / path_from_utf8(from);
        const Path target = path_ / path_from_utf8(to);
        if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return fail(last_os_error());
        }
        return {};
    }

    Result<void> remove_file(std::string_view name) override {
        const Path path = path_ / path_from_utf8(name);
        if (!DeleteFileW(path.c_str())) return fail(last_os_error());
        return {};
    }

private:
    win32::UniqueHandle handle_;
    Path path_;
    std::wstring named_;  // the folder's final path
};

// A file made new in an output folder: held with read sharing only, named
// and removed through its handle.
class Win32NewFile final : public NewFile {
public:
    Win32NewFile(std::shared_ptr<win32::UniqueHandle> folder, HANDLE h, const Path& path)
        : folder_(std::move(folder)), handle_(h), file_(win32::file_from_handle(h, path)) {}

    Result<std::size_t> read(char* buffer, std::size_t size) override { return file_->read(buffer, size); }
    Result<std::size_t> write(const char* data, std::size_t size) override { return file_->write(data, size); }
    Result<std::uint64_t> size() override { return file_->size(); }
    Result<void> seek(std::uint64_t offset) override { return file_->seek(offset); }
    Result<void> flush() override { return file_->flush(); }
    Result<void> truncate(std::uint64_t length) override {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(length);
        if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) return fail(last_os_error());
        return {};
    }

    // Renamed relative to the held folder, never replacing. The native call
    // takes the name as it stands: SetFileInformationByHandle would turn a
    // bare name into a path of the current folder first.
    Result<void> name_as(std::string_view name) override {
        const std::wstring wide = win32::widen(name);
        const DWORD bytes = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
        // FILE_RENAME_INFO is laid out as the native FILE_RENAME_INFORMATION.
        std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->ReplaceIfExists = FALSE;
        info->RootDirectory = folder_->get();
        info->FileNameLength = bytes;
        std::copy(wide.begin(), wide.end(), info->FileName);
        IO_STATUS_BLOCK io{};
        const NTSTATUS status =
            NtSetInformationFile(handle_, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
        if (status < 0) return fail(win32::os_error(RtlNtStatusToDosError(status)));
        return {};
    }

    // Marked for deletion through the handle: it goes when the handle closes.
    Result<void> discard() override {
        FILE_DISPOSITION_INFO info{};
        info.DeleteFile = TRUE;
        if (!SetFileInformationByHandle(handle_, FileDispositionInfo, &info, sizeof info)) {
            return fail(last_os_error());
        }
        return {};
    }

private:
    std::shared_ptr<win32::UniqueHandle> folder_;
    HANDLE handle_;  // owned by file_
    std::unique_ptr<File> file_;
};

class Win32OutputFolder final : public OutputFolder {
public:
    Win32OutputFolder(win32::UniqueHandle handle, std::wstring named)
        : handle_(std::make_shared<win32::UniqueHandle>(std::move(handle))), named_(std::move(named)) {}

    Result<std::unique_ptr<NewFile>> create_new(std::string_view name) override {
        const std::wstring full = named_ + L"\\" + win32::widen(name);
        // Read sharing only: nobody writes, renames or deletes it meanwhile.
        HANDLE h = CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(last_os_error());
        auto file = std::make_unique<Win32NewFile>(handle_, h, Path(full));
        // The name must lead into the held folder, not through a mount point.
        auto named = final_path(h);
        if (!named || !same_name(*named, full)) {
            (void)file->discard();
            return fail(named ? Error::invalid_data(win32::narrow(full) + " does not lie in the folder")
                              : named.error());
        }
        return std::unique_ptr<NewFile>(std::move(file));
    }

    Result<bool> taken(std::string_view name) override {
        const std::wstring full = named_ + L"\\" + win32::widen(name);
        if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
        return fail(win32::os_error(code));
    }

private:
    std::shared_ptr<win32::UniqueHandle> handle_;
    std::wstring named_;  // the folder's final path
};

class Win32FileSystem final : public FileSystem {
public:
    Result<std::unique_ptr<OutputFolder>> hold_output_folder(const Path& path) override {
        // Without delete sharing: nobody renames or replaces it while held.
        win32::UniqueHandle h(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h) return fail(last_os_error());
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h.get(), &info)) return fail(last_os_error());
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            return fail(Error::invalid_data(path_to_utf8(path) + " is a link"));
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return fail(Error::not_found(path_to_utf8(path) + " is not a folder"));
        }
        auto named = final_path(h.get());
        if (!named) return fail(named.error());
        return std::unique_ptr<OutputFolder>(std::make_unique<Win32OutputFolder>(std::move(h), std::move(*named)));
    }

    Result<std::unique_ptr<HeldFolder>> hold_folder(const Path& top, const Path& name, bool create) override {
        const Path path = top / name;
        if (create && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return fail(last_os_error());
        }
        // Without delete sharing: nobody renames or replaces it while held.
        win32::UniqueHandle h(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h) return fail(last_os_error());
        auto checked = check_entry(h.get(), path, true, nullptr);
        auto named = checked ? final_path(h.get()) : Result<std::wstring>(fail(checked.error()));
        if (!named) return fail(named.error());
        return std::make_unique<Win32HeldFolder>(h.release(), path, std::move(*named));
    }

    Result<std::unique_ptr<File>> open(const Path& path, OpenMode mode) override {
        const OpenAccess how = open_access(mode);
        HANDLE h =
            CreateFileW(path.c_str(), how.access, share_all, nullptr, how.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fail(last_os_error());
        return std::make_unique<Win32File>(h, path);
    }

    Result<void> create_directories(const Path& path) override {
        if (path.empty()) return {};
        DWORD attrs = GetFileAttributesW(path.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
        Path parent = path.parent_path();
        if (!parent.empty() && parent != path && parent != path.root_path()) {
            auto r = create_directories(parent);
            if (!r) return r;
        }
        if (!CreateDirectoryW(path.c_str(), nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS) {
                attrs = GetFileAttributesW(path.c_str());
                if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
            }
            return fail(win32::os_error(code));
        }
        return {};
    }

    Result<void> remove_file(const Path& path) override {
        if (!DeleteFileW(path.c_str())) return fail(last_os_error());
        return {};
    }

    Result<void> rename_replace(const Path& from, const Path& to) override {
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return fail(last_os_error());
        }
        return {};
    }

    Result<void> rename_no_replace(const Path& from, const Path& to) override {
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return fail(last_os_error());
        return {};
    }

    Result<void> flush_folder(const Path& path) override {
        // A folder handle needs backup semantics; flushing it asks for write access.
        win32::UniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!h) return fail(last_os_error());
        if (!FlushFileBuffers(h.get())) return fail(last_os_error());
        return {};
    }

    Result<FileOwner> owner(const Path& path) override {
        PSID sid = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        std::wstring name = path.wstring();
        DWORD rc = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr,
                                         nullptr, nullptr, &sd);
        if (rc != ERROR_SUCCESS) return fail(win32::os_error(rc));
        LocalMemory memory(sd);
        if (sid == nullptr) return FileOwner{"no owner", false};
        return FileOwner{win32::account_name(sid), win32::trusted_owner(sid)};
    }
};

}  // namespace

std::unique_ptr<FileSystem> make_host_file_system() { return std::make_unique<Win32FileSystem>(); }

std::unique_ptr<File> win32::file_from_handle(HANDLE handle, const Path& path) {
    return std::make_unique<Win32File>(handle, path);
}

}  // namespace mwb::platform
