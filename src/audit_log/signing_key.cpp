#include "audit_log/signing_key.hpp"

#include <algorithm>
#include <tuple>

#include "records/store_file.hpp"
#include "base/hex.hpp"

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

// Sets `created` when there was no key and one was made, `unsealable` when
// the key is there but does not unseal to a key (the machine's sealing key
// changed: Windows reinstalled, ProgramData restored elsewhere).
Result<crypto::Ed25519Key> load_seed(platform::FileSystem& files, platform::Secrets& secrets, const Path& path,
                                     bool& created, bool& unsealable) {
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
    unsealable = !plain;
    if (!plain) return fail(key_error(path, plain.error()));
    WipeOnExit wipe_plain{*plain};
    if (plain->size() != crypto::Ed25519Seed{}.size()) {
        unsealable = true;
        return fail(key_error(path, Error::invalid_data("the key is damaged (" + std::to_string(plain->size()) +
                                                        " bytes, expected 32)")));
    }
    return crypto::Ed25519Key::from_seed(
        std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(plain->data()), 32));
}

Error verifying_key_error(const Path& path, const Error& e) {
    return Error::other("audit verifying key " + platform::path_to_utf8(path) + ": " + e.message());
}

bool is_key_hex(std::string_view text) { return hex::decode_array<32>(text).has_value(); }

// Writes the verifying key when the file does not already hold it; a file
// that holds anything else is moved aside first. Returns where it went.
Result<std::optional<Path>> publish_verifying_key(platform::FileSystem& files, const platform::Clock& clock,
                                                  const Path& path, const crypto::Ed25519Key& key) {
    std::string text = hex::encode(key.public_key());
    std::optional<Path> retired;
    auto trusted = records::check_owner(files, path);
    if (!trusted) return fail(trusted.error());
    if (auto file = files.open(path, OpenMode::Read)) {
        auto current = platform::read_to_end(**file);
        if (!current) return fail(verifying_key_error(path, current.error()));
        if (*current == text) return retired;
        file->reset();  // closed before the rename
        std::string_view old = *current;
        const std::uint64_t now = unix_millis(clock.now());
        // A name taken already (a key retired before in the same millisecond,
        // the clock set back) is never replaced: the next number is tried.
        for (unsigned n = 1;; ++n) {
            Path aside = path.parent_path() / platform::path_from_utf8(retired_verifying_key_name(
                                                  is_key_hex(old) ? old : "unreadable", now, n));
            auto moved = files.rename_no_replace(path, aside);
            if (moved) {
                retired = std::move(aside);
                break;
            }
            if (moved.error().kind() != ErrorKind::AlreadyExists || n == max_retired_name_number) {
                return fail(verifying_key_error(path, moved.error()));
            }
        }
    } else if (file.error().kind() != ErrorKind::NotFound) {
        return fail(verifying_key_error(path, file.error()));
    }
    auto written = records::write_atomic(files, path, text);
    if (!written) return fail(verifying_key_error(path, written.error()));
    return retired;
}

}  // namespace

std::string retired_verifying_key_name(std::string_view key_hex, std::uint64_t unix_ms, unsigned number) {
    return "audit-signing-" + std::string(key_hex.substr(0, 16)) + "-retired-" + std::to_string(unix_ms) +
           (number > 1 ? "-" + std::to_string(number) : std::string()) + ".pub";
}

namespace {

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The retirement time in "audit-signing-{16 hex}-retired-{digits}.pub" or
// "...-retired-{digits}-{number}.pub", with the 16 digits; absent for any
// other name.
std::optional<std::pair<std::string, std::uint64_t>> parse_retired_name(std::string_view name) {
    constexpr std::string_view head = "audit-signing-";
    constexpr std::string_view middle = "-retired-";
    constexpr std::string_view tail = ".pub";
    if (name.size() <= head.size() + 16 + middle.size() + tail.size() || !name.starts_with(head) ||
        !name.ends_with(tail) || name.substr(head.size() + 16, middle.size()) != middle) {
        return std::nullopt;
    }
    std::string prefix(name.substr(head.size(), 16));
    std::string_view digits = name.substr(head.size() + 16 + middle.size());
    digits.remove_suffix(tail.size());
    if (const std::size_t dash = digits.find('-'); dash != std::string_view::npos) {
        const std::string_view number = digits.substr(dash + 1);
        if (number.empty() || number.size() > 4 || number.front() == '0' || !all_digits(number)) {
            return std::nullopt;
        }
        digits = digits.substr(0, dash);
    }
    if (digits.empty() || digits.size() > 19 || !all_digits(digits)) {
        return std::nullopt;
    }
    return std::make_pair(std::move(prefix), std::stoull(std::string(digits)));
}

}  // namespace

std::vector<VerifyingKey> load_verifying_keys(platform::FileSystem& files, const Path& data_folder,
                                              const crypto::Ed25519PublicKey& installed) {
    std::vector<VerifyingKey> keys;
    for (const std::string& name : files.file_names(data_folder)) {
        auto retired = parse_retired_name(name);
        if (!retired) continue;
        const Path path = data_folder / platform::path_from_utf8(name);
        if (!records::check_owner(files, path)) continue;
        auto file = files.open(path, OpenMode::Read);
        if (!file) continue;
        auto text = platform::read_to_end(**file);
        if (!text || !text->starts_with(retired->first)) continue;
        const std::optional<crypto::Ed25519PublicKey> key = hex::decode_array<32>(*text);
        if (!key || *key == installed) continue;
        keys.push_back(VerifyingKey{*key, retired->second});
    }
    // A key retired more than once (it came back and went again) is listed
    // once, with its latest retirement. The order decides nothing: any known
    // key may take over at a session start.
    std::sort(keys.begin(), keys.end(), [](const VerifyingKey& a, const VerifyingKey& b) {
        return std::tie(a.key, b.retired_at_unix_ms) < std::tie(b.key, a.retired_at_unix_ms);
    });
    std::vector<VerifyingKey> unique;
    for (auto& k : keys) {
        if (unique.empty() || unique.back().key != k.key) unique.push_back(std::move(k));
    }
    std::sort(unique.begin(), unique.end(), [](const VerifyingKey& a, const VerifyingKey& b) {
        return std::tie(a.retired_at_unix_ms, a.key) < std::tie(b.retired_at_unix_ms, b.key);
    });
    unique.push_back(VerifyingKey{installed, std::nullopt});
    return unique;
}

Result<InstalledSigningKey> load_or_create_signing_key(const records::StoreContext& ctx, platform::Secrets& secrets,
                                                       const Path& data_folder) {
    Path folder = data_folder / platform::path_from_utf8(signing_key_folder_name);
    Path path = folder / platform::path_from_utf8(signing_key_file_name);
    auto made =
        platform::make_admin_folders(ctx.entries, data_folder, {signing_key_folder_name}, unix_millis(ctx.clock.now()));
    if (!made) return fail(key_error(path, made.error()));

    bool created = false;
    bool unsealable = false;
    auto key = load_seed(ctx.files, secrets, path, created, unsealable);
    if (!key && unsealable) {
        // Refused at every start it would leave the log unavailable for
        // good: it is kept aside (a key that cannot sign anything) and a new
        // one signs from now on, which the log records as a key change.
        auto aside = platform::move_aside(ctx.entries, path, unix_millis(ctx.clock.now()));
        if (!aside) return fail(key_error(path, aside.error()));
        created = true;
        key = create_seed(ctx.files, secrets, path);
    }
    if (!key) return fail(key.error());
    auto retired = publish_verifying_key(ctx.files, ctx.clock,
                                         data_folder / platform::path_from_utf8(verifying_key_file_name), *key);
    if (!retired) return fail(retired.error());
    return InstalledSigningKey{std::move(*key), created, std::move(*retired)};
}

}  // namespace mwb::audit
