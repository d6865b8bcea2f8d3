#include "audit_log/signing_key.hpp"

#include <algorithm>

#include "records/store_file.hpp"

namespace mwb::audit {
namespace {

using platform::OpenMode;
using platform::Path;

Error key_error(const Path& path, const Error& e) {
    return Error::other("audit signing key " + platform::path_to_utf8(path) + ": " + e.message());
}

// Burns the copy of a secret when it goes out of scope.
struct WipeOnExit {
    std::string& bytes;
    ~WipeOnExit() { crypto::wipe(bytes); }
};

Result<crypto::Ed25519Key> create_seed(platform::FileSystem& files, platform::Secrets& secrets, const Path& path) {
    crypto::Ed25519Seed seed{};
    auto drawn = secrets.fill_random(seed);
    if (!drawn) return fail(key_error(path, drawn.error()));
    crypto::Ed25519Key key = crypto::Ed25519Key::from_seed(seed);
    std::string plain(reinterpret_cast<const char*>(seed.data()), seed.size());
    crypto::wipe(seed);
    WipeOnExit wipe_plain{plain};
    auto sealed = secrets.protect(plain);
    if (!sealed) return fail(key_error(path, sealed.error()));
    WipeOnExit wipe_sealed{*sealed};  // where nothing seals, it is the seed itself

    // Written under a temporary name and renamed without replacing, so a cut
    // write never leaves a short key and an existing key is never overwritten.
    Path tmp = path;
    tmp += ".tmp";
    (void)files.remove_file(tmp);  // normally there is none
    auto written = secrets.write_new_file(tmp, *sealed);
    if (!written) return fail(key_error(path, written.error()));
    auto renamed = files.rename_no_replace(tmp, path);
    if (!renamed) return fail(key_error(path, renamed.error()));
    return key;
}

// Sets `created` when there was no key and one was made.
Result<crypto::Ed25519Key> load_seed(platform::FileSystem& files, platform::Secrets& secrets, const Path& path,
                                     bool& created) {
    auto trusted = records::check_owner(files, path);
    if (!trusted) return fail(trusted.error());
    auto file = files.open(path, OpenMode::Read);
    if (!file) {
        if (file.error().kind() == ErrorKind::NotFound) {
            created = true;
            return create_seed(files, secrets, path);
        }
        return fail(key_error(path, file.error()));
    }
    auto sealed = platform::read_to_end(**file);
    if (!sealed) return fail(key_error(path, sealed.error()));
    WipeOnExit wipe_sealed{*sealed};
    auto plain = secrets.unprotect(*sealed);
    if (!plain) return fail(key_error(path, plain.error()));
    WipeOnExit wipe_plain{*plain};
    if (plain->size() != crypto::Ed25519Seed{}.size()) {
        return fail(key_error(path, Error::invalid_data("the key is damaged (" + std::to_string(plain->size()) +
                                                        " bytes, expected 32)")));
    }
    return crypto::Ed25519Key::from_seed(
        std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(plain->data()), 32));
}

Error verifying_key_error(const Path& path, const Error& e) {
    return Error::other("audit verifying key " + platform::path_to_utf8(path) + ": " + e.message());
}

bool is_key_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Writes the verifying key when the file does not already hold it; a file
// that holds anything else is moved aside first. Returns where it went.
Result<std::optional<Path>> publish_verifying_key(platform::FileSystem& files, const platform::Clock& clock,
                                                  const Path& path, const crypto::Ed25519Key& key) {
    std::string text = crypto::to_hex(key.public_key());
    std::optional<Path> retired;
    auto trusted = records::check_owner(files, path);
    if (!trusted) return fail(trusted.error());
    if (auto file = files.open(path, OpenMode::Read)) {
        auto current = platform::read_to_end(**file);
        if (!current) return fail(verifying_key_error(path, current.error()));
        if (*current == text) return retired;
        file->reset();  // closed before the rename
        std::string_view old = *current;
        Path aside = path.parent_path() / platform::path_from_utf8(retired_verifying_key_name(
                                              is_key_hex(old) ? old : "unreadable", unix_millis(clock.now())));
        auto moved = files.rename_no_replace(path, aside);
        if (!moved) return fail(verifying_key_error(path, moved.error()));
        retired = std::move(aside);
    } else if (file.error().kind() != ErrorKind::NotFound) {
        return fail(verifying_key_error(path, file.error()));
    }
    auto written = records::write_atomic(files, path, text);
    if (!written) return fail(verifying_key_error(path, written.error()));
    return retired;
}

}  // namespace

std::string retired_verifying_key_name(std::string_view key_hex, std::uint64_t unix_ms) {
    return "audit-signing-" + std::string(key_hex.substr(0, 16)) + "-retired-" + std::to_string(unix_ms) + ".pub";
}

Result<InstalledSigningKey> load_or_create_signing_key(platform::FileSystem& files, platform::Secrets& secrets,
                                                       const platform::Clock& clock, const Path& data_folder) {
    Path folder = data_folder / platform::path_from_utf8(signing_key_folder_name);
    Path path = folder / platform::path_from_utf8(signing_key_file_name);
    auto trusted = records::check_owner(files, folder);
    if (!trusted) return fail(trusted.error());
    auto made = secrets.make_private_folder(folder);
    if (!made) return fail(key_error(path, made.error()));
    trusted = records::check_owner(files, folder);
    if (!trusted) return fail(trusted.error());

    bool created = false;
    auto key = load_seed(files, secrets, path, created);
    if (!key) return fail(key.error());
    auto retired =
        publish_verifying_key(files, clock, data_folder / platform::path_from_utf8(verifying_key_file_name), *key);
    if (!retired) return fail(retired.error());
    return InstalledSigningKey{std::move(*key), created, std::move(*retired)};
}

}  // namespace mwb::audit
