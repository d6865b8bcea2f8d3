#pragma once
// This installation's audit signing key. Its 32-byte seed is drawn from the
// operating system's random source the first time the log is opened and kept
// in the data folder's private `keys` folder, sealed for this machine where
// the system can seal; it is never logged or shown. The verifying key is
// written beside the log as 64 lowercase hexadecimal digits, so signatures
// can be checked outside the system. A verifying key found there that is not
// the installed key's is never overwritten: it is moved aside under a name
// that says which key it was and when it was retired, so the entries that it
// signed can still be checked.

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/crypto.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/secrets.hpp"
#include "records/store_file.hpp"

namespace mwb::audit {

inline constexpr std::string_view signing_key_folder_name = "keys";
inline constexpr std::string_view signing_key_file_name = "audit-signing.key";
inline constexpr std::string_view verifying_key_file_name = "audit-signing.pub";

struct InstalledSigningKey {
    crypto::Ed25519Key key;
    // The key was created now (none was kept).
    bool created = false;
    // Where audit-signing.pub went when it held another key.
    std::optional<platform::Path> retired_verifying_key;
};

// "audit-signing-{first 16 hex digits of the key}-retired-{unix ms}.pub" for
// the first `number`, "...-retired-{unix ms}-{number}.pub" for a later one
// (2 to max_retired_name_number) when keys are retired twice in one
// millisecond.
std::string retired_verifying_key_name(std::string_view key_hex, std::uint64_t unix_ms, unsigned number = 1);
inline constexpr unsigned max_retired_name_number = 9999;

// A key that signed entries of this installation's log.
struct VerifyingKey {
    crypto::Ed25519PublicKey key{};
    // When it was last retired (from its file names); absent for the
    // installed key.
    std::optional<std::uint64_t> retired_at_unix_ms;
};

// Every verifying key the data folder keeps, each once: the retired ones by
// their latest retirement (a clock set back can make that any order; the
// chain verification does not depend on it), then `installed`. A retired key
// is read from `data_folder`/audit-signing-{16 hex}-retired-{unix ms}.pub
// (or -{unix ms}-{number}.pub) when that file is owned by the administrators and holds 64 lowercase
// hexadecimal digits that begin with the 16 of its name; any other file is
// passed over.
std::vector<VerifyingKey> load_verifying_keys(platform::FileSystem& files, const platform::Path& data_folder,
                                              const crypto::Ed25519PublicKey& installed);

// Loads the seed from `data_folder`/keys/audit-signing.key, or creates it
// there when the file does not exist, and makes sure `data_folder`/
// audit-signing.pub holds the verifying key, first moving another key found
// there aside. The keys folder is an administrators' folder like the data
// folder (`platform::make_admin_folders`: one someone else made is taken
// back). A seed that cannot be read, opened or created, or that is not 32
// bytes long, is an error and is never replaced; so is a key file or
// verifying key file that the administrators do not own.
Result<InstalledSigningKey> load_or_create_signing_key(const records::StoreContext& ctx, platform::Secrets& secrets,
                                                       const platform::Path& data_folder);

}  // namespace mwb::audit
