#pragma once
// The update check and the self-update, on the examiner's request only. Both
// talk to the maker's web service through the system's curl.exe and run on a
// worker thread of their own, one per click.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_kit/about/machine.hpp"
#include "ui_kit/about/service.hpp"

namespace mwb::ui_kit::about {

struct UpdateStatus {
    enum class Kind : std::uint8_t {
        UpToDate,
        Available,
        CheckFailed
    };
    Kind kind = Kind::CheckFailed;
    std::string version;  // Available: the service's version, without a leading "v"
    bool operator==(const UpdateStatus&) const = default;
};

// The service's text as a version, or none: digits first, then digits,
// letters, full stops and hyphens, and at most one '+' that opens non-empty
// build metadata.
std::optional<std::string> parse_version_text(std::string_view text);
// The order of two version texts (parse_version_text's), as semantic
// versions order: the release numbers first, by value, a missing one read as
// 0 ("1.1" and "1.1.0" are the same release); then a pre-release (whatever
// follows the numbers, after one hyphen: "1.1.0-rc1") comes before its
// release; two pre-releases compare by their dot-separated parts, numbers by
// value and below words, words in ASCII order, the shorter list first.
// Build metadata (after a '+': "1.1.0+build5") is ignored.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
// Whether `candidate` orders after `current`: the update check offers it,
// the self-update installs only such a signed version.
bool is_newer_version(std::string_view candidate, std::string_view current);

// The arguments of the version check's curl call.
std::vector<std::string> check_args(const ServiceConfig& config, std::string_view product_id, std::string_view version);
// Asks the service for its newest version. Blocking (about 8 s at most).
UpdateStatus check_for_updates(Machine& machine, const ServiceConfig& config, std::string_view product_id,
                               std::string_view version);

// The installer script: sixteen CR LF lines that wait for this process to
// end (with the system folder's timeout.exe, named by its full path, never
// looked up), copy `download` over `program`, start it and delete
// themselves; after 30 failed copies they start the old `program` again and
// end with exit code 1. `%` in a path is doubled so the script reads it
// literally. UTF-8; the caller writes it in the console's code page.
std::string installer_script(std::string_view download, std::string_view program, std::string_view system_folder);

// The statement a release signs for one program file, exactly these bytes:
// four lines, each ended by a line feed (no carriage return):
//   marrowby-release-statement/1
//   product={product id}
//   version={version, as the version text gives it}
//   sha256={64 lowercase hexadecimal digits of the program file's SHA-256}
// The signature file that the service serves beside the program file
// ("{download address}.sig") holds the statement followed by one more line,
// "signature={128 lowercase hexadecimal digits}" and a line feed: the
// release key's Ed25519 signature of the statement's bytes.
inline constexpr std::string_view release_statement_header = "marrowby-release-statement/1";
std::string release_statement(std::string_view product_id, std::string_view version, std::string_view sha256_hex);
// cmd.exe's command line after the program for `script`: no AutoRun, no
// delayed expansion, the whole quoted line run as it stands.
std::string installer_command_line(std::string_view script);

// Downloads the program file and its signed statement into a fresh folder,
// checks the statement (signed by the release key, for `product_id`, of a
// version newer than `version`, of the program file's SHA-256), writes and
// starts the installer script. curl and the script start in that folder. Every failure writes its diagnostics line and returns false; true
// means the script runs and waits for this process to end. Blocking.
bool download_and_install(Machine& machine, const ServiceConfig& config, std::string_view product_id,
                          std::string_view version);

}  // namespace mwb::ui_kit::about
