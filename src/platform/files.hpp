#pragma once
// Files and folders port. Paths are std::filesystem paths (UTF-16 inside on
// Windows); portable code builds them with `path_from_utf8` and shows them with
// `path_to_utf8`.
//
// Every file is opened so that other handles may read, write and delete it
// meanwhile; a file created on POSIX gets mode 0600. Errors are OS errors
// with the system's code and message; a file
// or folder that does not exist gives kind NotFound.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "base/result.hpp"

namespace mwb::platform {

using Path = std::filesystem::path;

Path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const Path& p);

enum class OpenMode : std::uint8_t {
    Read,           // existing file, read only
    WriteTruncate,  // create or truncate, write only
    Append,         // create when missing, every write goes to the end
    ReadAppend,     // create when missing, read anywhere, every write goes to the end
};

class File {
public:
    virtual ~File() = default;
    // Reads up to `size` bytes at the current position; 0 at the end.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
    // Writes up to `size` bytes; returns how many the system accepted.
    virtual Result<std::size_t> write(const char* data, std::size_t size) = 0;
    virtual Result<std::uint64_t> size() = 0;
    // Moves the read position to `offset` from the start.
    virtual Result<void> seek(std::uint64_t offset) = 0;
    // Flushes the file's buffers to the disk.
    virtual Result<void> flush() = 0;
    // Cuts the file to its first `length` bytes.
    virtual Result<void> truncate(std::uint64_t length) = 0;
};

// Who owns a file or folder.
struct FileOwner {
    // As the system names the owner ("BUILTIN\\Administrators"; POSIX: the
    // user name, or "uid N" when it has none).
    std::string name;
    // SYSTEM or the Administrators group (POSIX: root or the running user):
    // only they may have written what the program trusts.
    bool trusted = false;
};

// A folder held open for the user's own files (settings, diagnostics): what
// is opened, renamed or removed in it is named relative to the folder as it
// was checked. While it is held the folder cannot be renamed or replaced
// (Windows: held without delete sharing; POSIX: names resolved from its
// descriptor).
class HeldFolder {
public:
    virtual ~HeldFolder() = default;
    // Opens the file `name` of the folder. A symbolic link, junction or
    // other reparse point there is refused (invalid data: "{path} is a link
    // or a reparse point"), as is, for writing, a file that has another name
    // too (a hard link: "{path} has other names"), before a byte is written.
    virtual Result<std::unique_ptr<File>> open(std::string_view name, OpenMode mode) = 0;
    // Renames `from` over `to`, both in the folder, in one step.
    virtual Result<void> rename_replace(std::string_view from, std::string_view to) = 0;
    virtual Result<void> remove_file(std::string_view name) = 0;
};

// A file made new in an output folder (`OutputFolder::create_new`), open for
// reading and writing. While it is open no other handle may write, rename or
// delete it (POSIX has no such lock), and it is named and removed through
// this handle, never by a path, so a name swapped for another file or a link
// meanwhile is never renamed or removed in its place.
class NewFile : public File {
public:
    // Gives the file the name `name` (one component) in its folder, which
    // must be free: a taken name, a link included, fails with kind
    // AlreadyExists and the file keeps its name. Kind NotFound: the file
    // has no name left to give up (POSIX: someone removed it meanwhile).
    virtual Result<void> name_as(std::string_view name) = 0;
    // Removes the file this handle holds; a name that no longer names it is
    // left alone.
    virtual Result<void> discard() = 0;
};

// A folder of the examiner's choice, which a standard user may be able to
// change, held while the program writes into it: every file is made and
// named relative to the folder as it was held, never through a link, and
// while it is held the folder cannot be renamed or replaced (Windows: held
// without delete sharing; POSIX: names resolved from its descriptor).
class OutputFolder {
public:
    virtual ~OutputFolder() = default;
    // Creates the file `name` (one component) exclusively: a name taken by
    // anything, a link included, fails with kind AlreadyExists.
    virtual Result<std::unique_ptr<NewFile>> create_new(std::string_view name) = 0;
    // Whether anything has the name `name` (a link too, dangling or not).
    virtual Result<bool> taken(std::string_view name) = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual Result<std::unique_ptr<File>> open(const Path& path, OpenMode mode) = 0;
    // Creates the folder and every missing folder above it; an existing folder is no error.
    virtual Result<void> create_directories(const Path& path) = 0;
    virtual Result<void> remove_file(const Path& path) = 0;
    // Renames `from` to `to`, replacing `to` in one step when it exists; the
    // rename is written through to the disk before it returns.
    virtual Result<void> rename_replace(const Path& from, const Path& to) = 0;
    // Renames `from` to `to` only when `to` does not exist; fails otherwise.
    virtual Result<void> rename_no_replace(const Path& from, const Path& to) = 0;
    // Opens the folder, flushes it to the disk and closes it.
    virtual Result<void> flush_folder(const Path& path) = 0;
    // The owner of the file or folder at `path`; kind NotFound when there is none.
    virtual Result<FileOwner> owner(const Path& path) = 0;
    // Whether `path` names an existing folder (links followed); a path that
    // cannot be examined counts as none.
    virtual bool is_directory(const Path& path);
    // Holds the folder `name` (one component) of `top`, first creating it
    // when missing and `create` is set, without following a link: a
    // symbolic link, junction or other reparse point there, or a file in its
    // place, is refused (invalid data: "{path} is a link or a reparse point",
    // "{path} is not a folder"). `top` itself is taken as it is.
    virtual Result<std::unique_ptr<HeldFolder>> hold_folder(const Path& top, const Path& name, bool create);
    // Holds the folder `path` for new files (`OutputFolder`). A symbolic
    // link, junction or mount point there is refused with kind InvalidData
    // ("{path} is a link"), anything but a folder with kind NotFound, like
    // a missing folder.
    virtual Result<std::unique_ptr<OutputFolder>> hold_output_folder(const Path& path);
    // The names of the files directly inside `folder` (links not followed, so
    // a link is not listed), in no set order; none when it cannot be read.
    virtual std::vector<std::string> file_names(const Path& folder);
};

// The host's real file system (Win32 on Windows, POSIX on Linux).
std::unique_ptr<FileSystem> make_host_file_system();

// Writes all of `data`, repeating partial writes; a write that accepts no
// bytes fails with "failed to write whole buffer".
Result<void> write_all(File& file, std::string_view data);
// Reads from the current position to the end.
Result<std::string> read_to_end(File& file);

}  // namespace mwb::platform
