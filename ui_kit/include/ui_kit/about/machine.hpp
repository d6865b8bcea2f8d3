#pragma once
// What the About window and its workers need of the machine, as one small
// interface of the kit's own: the application implements it over its
// platform ports, the kit's tests over a fake.
//
// Every method may be called from a worker thread while the GUI thread calls
// others; an implementation must be safe for that. Errors are the system's
// own (base/result.hpp): their messages are the one-line texts the
// diagnostics log and the examiner see.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mwb::ui_kit::about {

using Path = std::filesystem::path;

// A program of the Windows system folder, its arguments (quoted one by one by
// the standard rules) and the bytes it reads on standard input (none: empty).
struct ProgramRun {
    std::string program;  // "curl.exe"
    std::vector<std::string> args;
    std::string input;
    // The folder it starts in; none: the machine's own choice.
    std::optional<Path> current_folder = std::nullopt;
};

struct ProgramResult {
    std::uint32_t exit_code = 0;
    std::string stdout_text;  // UTF-8, invalid sequences replaced by U+FFFD
};

using ReleaseKey = std::array<std::uint8_t, 32>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// The folder of one self-update, and what was taken back on its way (a level
// someone else had made first), one sentence each.
struct UpdateFolder {
    Path path;
    std::vector<std::string> taken_back;
};

// Shared-owned (std::make_shared): every worker holds the machine it
// reaches, so the machine outlives every worker, whenever the window that
// started one goes away.
// A file held by `Machine::hold_file`, and the SHA-256 of what it holds.
struct HeldFile {
    std::shared_ptr<void> hold;
    Sha256Digest sha256{};
};

class Machine : public std::enable_shared_from_this<Machine> {
public:
    virtual ~Machine() = default;

    // --- programs ----------------------------------------------------------
    // Starts the program without a console window, feeds it `input`, captures
    // its output and waits for it to end. The error is the start's failure.
    virtual Result<ProgramResult> run(const ProgramRun& run) = 0;
    // Starts a program of the system folder with a command line of its own
    // (`raw_args` after the quoted program path) in `current_folder`, in a
    // console of its own that is never shown, with no standard handles of
    // ours, and does not wait. The program holds each of `held` (a file or a
    // folder) from its start to its end: nobody may write, rename or delete
    // it meanwhile; others may read it.
    virtual Status start_detached(std::string_view program, std::string_view raw_args, const Path& current_folder,
                                  const std::vector<Path>& held) = 0;
    // Runs `body` on a thread of its own. A thread that cannot be started
    // stops the program with "failed to spawn thread".
    virtual void start_thread(std::function<void()> body) = 0;
    // Ends this process at once with `code`; nothing else of the program runs.
    [[noreturn]] virtual void exit_process(std::uint32_t code) = 0;

    // --- environment and clock ----------------------------------------------
    // The variable's value; nullopt when missing or not valid Unicode.
    virtual std::optional<std::string> env(std::string_view name) const = 0;
    // Whole seconds since the Unix epoch (0 before 1970).
    virtual std::int64_t unix_seconds() const = 0;
    // The running program's file.
    virtual Result<Path> current_exe() const = 0;
    // The Windows system folder, as the system names it (never from the
    // environment): where the programs started here come from.
    virtual Result<Path> system_folder() const = 0;

    // --- paths -------------------------------------------------------------
    virtual Path path_from_text(std::string_view utf8) const = 0;
    // UTF-8, with parts that are not valid Unicode replaced by U+FFFD.
    virtual std::string path_text(const Path& path) const = 0;

    // --- files -------------------------------------------------------------
    // A missing file fails with kind NotFound.
    virtual Result<std::string> read_file(const Path& path) = 0;
    // Creates or truncates the file, writes `bytes` and flushes them to disk.
    virtual Status write_file(const Path& path, std::string_view bytes) = 0;
    virtual Result<std::uint64_t> file_size(const Path& path) = 0;

    // The user's own files (settings, diagnostics): the file `name` in the
    // folder `folder` of `top` (a user's folder, for example APPDATA). A
    // symbolic link, junction or other reparse point at `folder` or at the
    // file, or a file with another name elsewhere (a hard link), is refused
    // and nothing is read or written through it.
    virtual Result<std::string> read_user_file(const Path& top, const Path& folder, std::string_view name) = 0;
    // Creates `folder` when missing, writes `bytes` to `name` + ".tmp",
    // flushes it and renames it over `name` in one step; on failure the old
    // file stays as it was.
    virtual Status replace_user_file(const Path& top, const Path& folder, std::string_view name,
                                     std::string_view bytes) = 0;
    // Creates `folder` when missing and appends `bytes` to `name`, creating
    // it when missing.
    virtual Status append_user_file(const Path& top, const Path& folder, std::string_view name,
                                    std::string_view bytes) = 0;
    // A fresh folder for one self-update, under the machine-wide program-data
    // folder, that only the system and the administrators may write; a level
    // on its way that someone else made is taken back, never followed.
    virtual Result<UpdateFolder> make_update_folder() = 0;

    // --- the rest ----------------------------------------------------------
    // Opens the file held against writers, renamers and deleters (others may
    // read it) for as long as `hold` is kept, and reads its SHA-256 through
    // that handle: what the digest says is what the file holds meanwhile.
    virtual Result<HeldFile> hold_file(const Path& path) = 0;
    // Whether `signature` is the release key's Ed25519 signature (RFC 8032)
    // of exactly the bytes of `message`.
    virtual bool verify_release_signature(const ReleaseKey& key, std::string_view message,
                                          std::span<const std::uint8_t, 64> signature) const = 0;
    // `utf8` in the console's OEM code page; an error names what cannot be
    // represented there.
    virtual Result<std::string> to_console_code_page(std::string_view utf8) const = 0;
    // Opens an https address in the default browser through the desktop's
    // shell, so that the browser does not inherit this process's elevation.
    virtual Status open_url(std::string_view url) = 0;
};

}  // namespace mwb::ui_kit::about
