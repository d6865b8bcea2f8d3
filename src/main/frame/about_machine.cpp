/*
 * Adapts the About part's machine interface to the program's platform ports. Each method turns
 * ui_kit's request into a platform call and passes any error back through fail(). Child programs
 * are taken from the system folder. User files are reached through a held folder rather than by
 * bare path, and replacements are written to a temporary file first. The update folder gets a
 * fresh random name, and a held file is hashed while it stays open.
 */
#include "frame/about_machine.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/utf16.hpp"
#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "base/hex.hpp"
#include "platform/admin_folders.hpp"

namespace mwb::frame {

Result<ui_kit::about::ProgramResult> AboutMachine::run(const ui_kit::about::ProgramRun& run) {
    // The program is looked up in the system folder, not on the search path. The current folder
    // stays unset unless the run names one.
    platform::ChildCommand command{platform::Program::in_system_folder(run.program), run.args, std::nullopt};
    if (run.current_folder) command.current_folder = platform::path_to_utf8(*run.current_folder);
    auto out = platform::run_program(ports_.processes, command, run.input);
    if (!out) return fail(out.error());
    return ui_kit::about::ProgramResult{out->exit_code, std::move(out->stdout_text)};
}

Status AboutMachine::start_detached(std::string_view program, std::string_view raw_args, const Path& current_folder,
                                    const std::vector<Path>& held) {
    // Unlike run, the arguments here go as one raw string rather than a list; the current folder
    // and the held paths are passed in UTF-8.
    platform::ChildCommand command{
        platform::Program::in_system_folder(std::string(program)), {}, std::string(raw_args)};
    command.current_folder = platform::path_to_utf8(current_folder);
    for (const Path& path : held) command.held.push_back(platform::path_to_utf8(path));
    return platform::start_program_detached(ports_.processes, command);
}

void AboutMachine::start_thread(std::function<void()> body) { ports_.start_thread(std::move(body)); }

void AboutMachine::exit_process(std::uint32_t code) {
    // The optional before_exit hook runs first, so its work finishes before the process ends. The
    // abort below only covers a port exit that returns.
    if (ports_.before_exit) ports_.before_exit();
    ports_.host.exit_process(code);
    std::abort();  // not reached: the port's exit does not return
}

std::optional<std::string> AboutMachine::env(std::string_view name) const { return ports_.env.get(name); }

std::int64_t AboutMachine::unix_seconds() const {
    return static_cast<std::int64_t>(mwb::unix_seconds(ports_.clock.now()));
}

Result<AboutMachine::Path> AboutMachine::current_exe() const { return ports_.host.current_exe(); }

Result<AboutMachine::Path> AboutMachine::system_folder() const { return ports_.host.system_folder(); }

AboutMachine::Path AboutMachine::path_from_text(std::string_view utf8) const { return platform::path_from_utf8(utf8); }

std::string AboutMachine::path_text(const Path& path) const {
    const auto& native = path.native();
    // Two-byte path units are taken as UTF-16 and converted; one-byte units are decoded as UTF-8.
    // Both conversions are lossy, so bad units never produce an error.
    if constexpr (sizeof(Path::value_type) == 2) {
        return utf16::to_utf8_lossy(
            std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
    } else {
        return utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(native.data()), native.size()));
    }
}

namespace {

Result<std::string> read_whole(Result<std::unique_ptr<platform::File>> file) {
    // A failed open is passed through, so callers see one error type whether opening or reading
    // failed.
    if (!file) return fail(file.error());
    return platform::read_to_end(**file);
}

Result<void> write_whole(Result<std::unique_ptr<platform::File>> file, std::string_view bytes) {
    if (!file) return fail(file.error());
    if (auto written = platform::write_all(**file, bytes); !written) return written;
    // The flush counts toward success: bytes that only reached a buffer are not reported as
    // written.
    return (*file)->flush();
}

// The user's folder `top` (created when missing, as the user's own) and its
// `folder`, created when missing and held without following links.
Result<std::unique_ptr<platform::HeldFolder>> hold_user_folder(platform::FileSystem& files,
                                                               const AboutMachine::Path& top,
                                                               const AboutMachine::Path& folder) {
    // `top` is created first, since `folder` is held beneath it.
    if (auto made = files.create_directories(top); !made) return fail(made.error());
    return files.hold_folder(top, folder, true);
}

}  // namespace

Result<std::string> AboutMachine::read_file(const Path& path) {
    return read_whole(ports_.files.open(path, platform::OpenMode::Read));
}

Status AboutMachine::write_file(const Path& path, std::string_view bytes) {
    return write_whole(ports_.files.open(path, platform::OpenMode::WriteTruncate), bytes);
}

Result<std::string> AboutMachine::read_user_file(const Path& top, const Path& folder, std::string_view name) {
    // Unlike the two writers, reading does not create `top`.
    auto held = ports_.files.hold_folder(top, folder, false);
    if (!held) return fail(held.error());
    return read_whole((*held)->open(name, platform::OpenMode::Read));
}

Status AboutMachine::replace_user_file(const Path& top, const Path& folder, std::string_view name,
                                       std::string_view bytes) {
    auto held = hold_user_folder(ports_.files, top, folder);
    if (!held) return fail(held.error());
    // A temporary file renamed over the old one: a failed write leaves the
    // old file whole.
    const std::string temporary = std::string(name) + ".tmp";
    // If the write fails, the rename is skipped and the old file keeps its bytes. If either step
    // fails, the temporary file is removed, a failed removal is ignored, and the first error is
    // returned.
    auto written = write_whole((*held)->open(temporary, platform::OpenMode::WriteTruncate), bytes);
    if (written) written = (*held)->rename_replace(temporary, name);
    if (!written) (void)(*held)->remove_file(temporary);
    return written;
}

Status AboutMachine::append_user_file(const Path& top, const Path& folder, std::string_view name,
                                      std::string_view bytes) {
    auto held = hold_user_folder(ports_.files, top, folder);
    if (!held) return fail(held.error());
    // Append mode keeps the earlier contents. Unlike write_whole, nothing is flushed here.
    auto file = (*held)->open(name, platform::OpenMode::Append);
    if (!file) return fail(file.error());
    return platform::write_all(**file, bytes);
}

Result<std::uint64_t> AboutMachine::file_size(const Path& path) {
    // The size is read from a file opened for reading, so a file that cannot be opened fails even
    // if it exists.
    auto file = ports_.files.open(path, platform::OpenMode::Read);
    if (!file) return fail(file.error());
    return (*file)->size();
}

Result<ui_kit::about::UpdateFolder> AboutMachine::make_update_folder() {
    auto data = ports_.host.program_data_folder();
    if (!data) return fail(data.error());
    // 16 random bytes encode to 32 hex characters, so the folder is named update- followed by 32
    // hex digits and differs on each call.
    std::array<std::uint8_t, 16> random{};
    if (auto filled = ports_.secrets.fill_random(random); !filled) return fail(filled.error());
    const std::string fresh = "update-" + hex::encode(random);
    // Both levels are made under the program data folder, stamped with the clock's milliseconds.
    // Anything taken back while making them is returned as text.
    auto made = platform::make_admin_folders(ports_.entries, *data, {"marrowby-update", fresh},
                                             unix_millis(ports_.clock.now()));
    if (!made) return fail(made.error());
    ui_kit::about::UpdateFolder out{made->path, {}};
    for (const platform::TakenBack& taken : made->taken_back)
        out.taken_back.push_back(platform::taken_back_text(taken));
    return out;
}

Result<ui_kit::about::HeldFile> AboutMachine::hold_file(const Path& path) {
    auto file = ports_.entries.open_held(path);
    if (!file) return fail(file.error());
    crypto::Sha256 digest;
    // The buffer is 1 << 16 = 65536 bytes. Reads repeat until one returns 0, and each read hashes
    // only the bytes it actually got.
    std::string piece(std::size_t{1} << 16, '\0');
    for (;;) {
        auto got = (*file)->read(piece.data(), piece.size());
        if (!got) return fail(got.error());
        if (*got == 0) break;
        digest.update(std::string_view(piece.data(), *got));
    }
    // The open file is kept in a type-erased shared_ptr, so the hold lasts while any copy of the
    // HeldFile lives. The digest covers the content read while it was held.
    return ui_kit::about::HeldFile{std::shared_ptr<void>(std::move(*file)), digest.finish()};
}

bool AboutMachine::verify_release_signature(const ui_kit::about::ReleaseKey& key, std::string_view message,
                                            std::span<const std::uint8_t, 64> signature) const {
    // The span's fixed extent of 64 makes the copy fill the signature exactly.
    crypto::Ed25519Signature sig{};
    std::copy(signature.begin(), signature.end(), sig.begin());
    return crypto::ed25519_verify(key, message, sig);
}

Result<std::string> AboutMachine::to_console_code_page(std::string_view utf8) const {
    return ports_.host.to_console_code_page(utf8);
}

Status AboutMachine::open_url(std::string_view url) {
    if (url.rfind("https://", 0) != 0) return fail(Error::invalid_input("only https addresses are opened"));
    return ports_.host.open_url_unelevated(url);
}

}  // namespace mwb::frame
