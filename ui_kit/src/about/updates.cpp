/*
 * Checks the service for a newer version and can download, verify and start installing it.
 * check_for_updates fetches a version text with curl and compares it using compare_versions, which
 * orders release numbers by value and puts a pre-release before its release. download_and_install
 * fetches the program and a signed release statement into an update folder. It holds the program
 * file while statement_holds checks the signature, product, version and hash. It then writes,
 * holds and re-reads a batch script that copies the program over the running one, and starts that
 * script detached through cmd.exe. Each failure there appends a diagnostics line and returns
 * false.
 */
#include "ui_kit/about/updates.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/hex.hpp"
#include "base/white_space.hpp"
#include "ui_kit/about/settings.hpp"

namespace mwb::ui_kit::about {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string> curl_args(std::initializer_list<std::string_view> rest) {
    std::vector<std::string> args(std::begin(curl_safety_args), std::end(curl_safety_args));
    for (std::string_view a : rest) args.emplace_back(a);
    return args;
}

// Gives the same "Some(n)" form that the feature request's diagnostics use.
std::string exit_text(std::uint32_t code) { return "Some(" + std::to_string(code) + ")"; }

// `%` doubled, so that a batch file reads the path literally.
std::string batch_literal(std::string_view path) {
    std::string out;
    for (const char c : path) {
        out += c;
        // "C:\50%\a" becomes "C:\50%%\a".
        if (c == '%') out += '%';
    }
    return out;
}

// One curl download into `target`; false after writing the diagnostics line.
// curl starts in the download folder, the one folder here that only the
// administrators may write.
bool download(Machine& machine, std::string_view ua, std::string_view max_time, std::string_view max_size,
              const Path& target, const std::string& url) {
    // Sends no input, and the target's folder is curl's working folder.
    auto result = machine.run({"curl.exe",
                               curl_args({"-sfL", "--max-time", max_time, "--max-filesize", max_size, "-A", ua, "-o",
                                          machine.path_text(target), url}),
                               {},
                               target.parent_path()});
    if (!result) {
        append_diagnostic(machine, "auto-update curl spawn failed: " + result.error().message());
        return false;
    }
    if (result->exit_code != 0) {
        append_diagnostic(machine, "auto-update curl exit " + exit_text(result->exit_code));
        return false;
    }
    return true;
}

bool signature_failed(Machine& machine, std::string_view why) {
    append_diagnostic(machine, "auto-update signature check failed: " + std::string(why));
    // Always returns false, so callers can return its result directly.
    return false;
}

// A line "{key}={value}" at the start of `text`: its value, and `text` moved
// past its line feed; nullopt when the line is not of that key.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view key) {
    const std::size_t end = text.find('\n');
    // A line without a trailing line feed is not taken, so every field, including the last, must
    // end in "\n".
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    // An empty key takes the whole line; this is how the header line is read.
    if (!key.empty()) {
        // With key "product", "product=x" gives "x", while "products=x" fails because the
        // character after the key must be "=".
        if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != "=") return std::nullopt;
        line.remove_prefix(key.size() + 1);
    }
    text.remove_prefix(end + 1);
    return line;
}

struct SignedStatement {
    std::string_view statement;  // the signed bytes: the first four lines
    std::string_view product;
    std::string_view version;
    Sha256Digest sha256{};
    std::array<std::uint8_t, 64> signature{};
};

std::optional<SignedStatement> parse_signed_statement(std::string_view file) {
    SignedStatement out;
    std::string_view rest = file;
    // The header and the four fields must come in exactly this order; a missing or reordered line
    // rejects the file.
    const auto header = take_line(rest, {});
    if (!header || *header != release_statement_header) return std::nullopt;
    const auto product = take_line(rest, "product");
    const auto version = product ? take_line(rest, "version") : std::nullopt;
    const auto sha256 = version ? take_line(rest, "sha256") : std::nullopt;
    if (!sha256 || !hex::decode(*sha256, out.sha256)) return std::nullopt;
    // The prefix up to and including the sha256 line's line feed: the four lines the signature
    // covers. The signature line itself is not part of the signed bytes.
    out.statement = file.substr(0, file.size() - rest.size());
    const auto signature = take_line(rest, "signature");
    // Nothing may follow the signature line.
    if (!signature || !hex::decode(*signature, out.signature) || !rest.empty()) return std::nullopt;
    // Views into `file`: the result is usable only while that string lives.
    out.product = *product;
    out.version = *version;
    return out;
}

// Whether the signed release statement holds for the downloaded program: the
// release key signed it, it names this product, a version newer than the
// running one, and `program_sha256`, the program file's SHA-256.
bool statement_holds(Machine& machine, const ReleaseKey& key, std::string_view product_id,
                     std::string_view running_version, const Sha256Digest& program_sha256, const Path& statement_file) {
    auto file = machine.read_file(statement_file);
    if (!file) return signature_failed(machine, file.error().message());
    const std::optional<SignedStatement> signed_statement = parse_signed_statement(*file);
    if (!signed_statement) return signature_failed(machine, "the signature file is not a signed release statement");
    // Verified before any field's text is put into a diagnostic.
    if (!machine.verify_release_signature(key, signed_statement->statement, signed_statement->signature)) {
        return signature_failed(machine, "the signature does not verify against the release key");
    }
    // Signed by the release key from here on: its texts may be named.
    if (signed_statement->product != product_id) {
        return signature_failed(machine, "the release is signed for " + std::string(signed_statement->product) +
                                             ", not for " + std::string(product_id));
    }
    // An equal or older signed version is refused, so a statement for an earlier release does not
    // pass.
    if (!parse_version_text(signed_statement->version) ||
        !is_newer_version(signed_statement->version, running_version)) {
        return signature_failed(machine, "the signed version " + std::string(signed_statement->version) +
                                             " is not newer than " + std::string(running_version));
    }
    // Compared with the hash taken when the program file was held, not with a fresh read.
    if (program_sha256 != signed_statement->sha256) {
        return signature_failed(machine, "the program file's SHA-256 is not the signed one");
    }
    return true;
}

// "1..2" gives "1", "", "2", and text without a dot gives one part.
std::vector<std::string_view> dot_separated(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

bool all_digits(std::string_view text) {
    // An empty part is not a number, so it is compared as text in pre-releases.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// Two runs of digits by their value, however long (an empty run is 0).
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    const auto significant = [](std::string_view digits) {
        const std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };
    a = significant(a);
    b = significant(b);
    // Once leading zeros are gone, the longer run is larger: "010" against "9" becomes "10"
    // against "9", and 2 > 1 digits makes it greater. "" and "000" are equal.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// A version text as its release numbers and its pre-release: the numbers are
// the leading run of digits and full stops ("1.1.0" of "1.1.0-rc1"); what
// follows, after one hyphen, is the pre-release ("rc1"), present whenever
// anything follows ("2rc" is a pre-release of 2).
struct VersionParts {
    std::vector<std::string_view> numbers;
    std::optional<std::string_view> pre_release;
};

VersionParts version_parts(std::string_view version) {
    // Build metadata ("+build5") takes no part in the order.
    version = version.substr(0, version.find('+'));
    // "1.1.0-rc1" gives end 5, numbers "1", "1", "0" and the pre-release "rc1". The min covers
    // text made only of digits and dots.
    const std::size_t end = std::min(version.find_first_not_of("0123456789."), version.size());
    VersionParts parts{dot_separated(version.substr(0, end)), std::nullopt};
    if (end < version.size()) {
        std::string_view rest = version.substr(end);
        // Only one hyphen is removed: "1.0--x" has the pre-release "-x".
        if (rest.front() == '-') rest.remove_prefix(1);
        parts.pre_release = rest;
    }
    return parts;
}

}  // namespace

std::optional<std::string> parse_version_text(std::string_view text) {
    // Trimmed like the settings file: Unicode white space at both ends.
    text = unicode::trim_white_space(text);
    // The 32-character limit counts the trimmed text.
    if (text.empty() || text.size() > 32) return std::nullopt;
    // A multi-line reply, or one holding spaces, angle brackets or a slash, is not a version.
    if (text.find_first_of("\r\n <>/") != std::string_view::npos) return std::nullopt;
    // One leading "v" is dropped: "v1.2" returns "1.2".
    if (text.front() == 'v') text.remove_prefix(1);
    if (text.empty() || !is_ascii_digit(text.front())) return std::nullopt;
    // Build metadata follows one '+' and is not empty.
    const std::size_t plus = text.find('+');
    // "1.0+" and "1.0+a+b" are refused.
    if (plus != std::string_view::npos && (plus + 1 == text.size() || text.find('+', plus + 1) != text.npos))
        return std::nullopt;
    for (const char c : text) {
        // Only ASCII letters, digits, ".", "-" and "+" are allowed.
        if (!is_ascii_digit(c) && !is_ascii_letter(c) && c != '.' && c != '-' && c != '+') return std::nullopt;
    }
    return std::string(text);
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const VersionParts x = version_parts(a);
    const VersionParts y = version_parts(b);
    // The numbers of the release, a missing one read as 0.
    for (std::size_t i = 0; i < std::max(x.numbers.size(), y.numbers.size()); ++i) {
        const std::string_view p = i < x.numbers.size() ? x.numbers[i] : std::string_view();
        const std::string_view q = i < y.numbers.size() ? y.numbers[i] : std::string_view();
        if (const auto order = compare_numbers(p, q); order != 0) return order;
    }
    // A pre-release comes before its release.
    if (x.pre_release.has_value() != y.pre_release.has_value()) {
        // "1.0-rc1" comes before "1.0".
        return x.pre_release ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (!x.pre_release) return std::strong_ordering::equal;
    const std::vector<std::string_view> p = dot_separated(*x.pre_release);
    const std::vector<std::string_view> q = dot_separated(*y.pre_release);
    // Identifiers are compared in pairs: a numeric one comes before an alphanumeric one, numbers
    // compare by value, and other identifiers compare bytewise.
    for (std::size_t i = 0; i < std::min(p.size(), q.size()); ++i) {
        const bool p_number = all_digits(p[i]);
        const bool q_number = all_digits(q[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (p_number && q_number) {
            order = compare_numbers(p[i], q[i]);
        } else if (p_number != q_number) {
            order = p_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = p[i].compare(q[i]) <=> 0;
        }
        if (order != 0) return order;
    }
    // When all shared identifiers are equal, more identifiers is newer: "rc.1" comes before
    // "rc.1.1".
    return p.size() <=> q.size();
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    // Strictly greater, so an equal version is not newer.
    return compare_versions(candidate, current) > 0;
}

std::vector<std::string> check_args(const ServiceConfig& config, std::string_view product_id,
                                    std::string_view version) {
    // Allows at most 8 seconds and a 256-byte reply for the version text.
    std::vector<std::string> args = curl_args({"-sfL", "--max-time", "8", "--max-filesize", "256", "-A"});
    args.push_back(user_agent(product_id, version));
    args.push_back(service_url(config, version_path, product_id));
    return args;
}

UpdateStatus check_for_updates(Machine& machine, const ServiceConfig& config, std::string_view product_id,
                               std::string_view version) {
    auto result = machine.run({"curl.exe", check_args(config, product_id, version), {}});
    // A spawn failure or non-zero exit gives CheckFailed and writes no diagnostic.
    if (!result || result->exit_code != 0) return {UpdateStatus::Kind::CheckFailed, {}};
    // The reply is trimmed and validated; anything that is not a version text is CheckFailed.
    const std::optional<std::string> offered = parse_version_text(result->stdout_text);
    if (!offered) return {UpdateStatus::Kind::CheckFailed, {}};
    if (is_newer_version(*offered, version)) return {UpdateStatus::Kind::Available, *offered};
    return {UpdateStatus::Kind::UpToDate, {}};
}

std::string release_statement(std::string_view product_id, std::string_view version, std::string_view sha256_hex) {
    // The same four lines that parse_signed_statement takes as the signed bytes, ending with the
    // line feed that the parser requires.
    return std::string(release_statement_header) + "\nproduct=" + std::string(product_id) +
           "\nversion=" + std::string(version) + "\nsha256=" + std::string(sha256_hex) + "\n";
}

std::string installer_script(std::string_view download, std::string_view program, std::string_view system_folder) {
    const std::string from = batch_literal(download);
    const std::string to = batch_literal(program);
    // Calls timeout.exe by its full path in the system folder, pausing about 1 second.
    const std::string wait = "\"" + batch_literal(system_folder) + "\\timeout.exe\" /t 1 /nobreak >nul";
    // The script waits, then retries the copy up to 30 times a second apart while the target
    // cannot be overwritten. If every try fails, it starts the old program and exits with 1. On
    // success it starts the new one, and its last line deletes the script's own file (%~f0).
    const std::string lines[] = {
        "@echo off",
        wait,
        "set /a tries=0",
        ":trycopy",
        "copy /y \"" + from + "\" \"" + to + "\" >nul 2>&1",
        "if not errorlevel 1 goto launch",
        "set /a tries+=1",
        "if %tries% geq 30 (",
        "start \"\" \"" + to + "\"",
        "exit /b 1",
        ")",
        wait,
        "goto trycopy",
        ":launch",
        "start \"\" \"" + to + "\"",
        "(goto) 2>nul & del \"%~f0\"",
    };
    std::string script;
    // Lines end in CRLF for cmd.exe.
    for (const std::string& line : lines) script += line + "\r\n";
    return script;
}

std::string installer_command_line(std::string_view script) {
    // /d skips AutoRun commands and /v:off turns off delayed expansion. With /s, cmd removes only
    // the outermost pair of quotes, leaving the quoted script path.
    return "/d /v:off /s /c \"\"" + std::string(script) + "\"\"";
}

bool download_and_install(Machine& machine, const ServiceConfig& config, std::string_view product_id,
                          std::string_view version) {
    // Without a release key nothing could be checked: nothing is fetched.
    if (!config.release_key) return signature_failed(machine, "this build carries no release public key");
    // The signature is fetched from this URL with ".sig" added.
    const std::string url = service_url(config, download_path, product_id);
    const std::string ua = user_agent(product_id, version);

    auto made = machine.make_update_folder();
    if (!made) {
        append_diagnostic(machine, "auto-update mkdir failed: " + made.error().message());
        return false;
    }
    // Each entry the folder step reports in taken_back gets its own diagnostics line.
    for (const std::string& taken : made->taken_back)
        append_diagnostic(machine, "auto-update folder taken back: " + taken);
    const Path& folder = made->path;
    const Path program_file = folder / machine.path_from_text(std::string(product_id) + ".exe");
    // Allows 120 seconds and at most 104857600 bytes (100 × 1024 × 1024).
    if (!download(machine, ua, "120", "104857600", program_file, url)) return false;

    auto size = machine.file_size(program_file);
    // A size that cannot be read counts as 0 bytes, so it fails the check below.
    const std::uint64_t bytes = size ? *size : 0;
    if (bytes < 1000000) {
        append_diagnostic(machine,
                          "auto-update downloaded file suspiciously small: " + std::to_string(bytes) + " bytes");
        return false;
    }

    Path signature_file = program_file;
    // Appends ".sig" to the program path, for example "<product>.exe.sig"; the download is capped
    // at 1024 bytes.
    signature_file += machine.path_from_text(".sig");
    if (!download(machine, ua, "30", "1024", signature_file, url + ".sig")) return false;
    // Held from its hash until the installer has copied it: what is installed
    // is what was checked.
    auto program = machine.hold_file(program_file);
    if (!program) return signature_failed(machine, program.error().message());
    // statement_holds has already logged its reason.
    if (!statement_holds(machine, *config.release_key, product_id, version, program->sha256, signature_file)) {
        return false;
    }

    auto exe = machine.current_exe();
    if (!exe) {
        append_diagnostic(machine, "current_exe failed: " + exe.error().message());
        return false;
    }
    auto system = machine.system_folder();
    if (!system) {
        append_diagnostic(machine, "auto-update write batch failed: " + system.error().message());
        return false;
    }

    const Path script_file = folder / machine.path_from_text("install-" + std::string(product_id) + ".bat");
    const std::string script_path = machine.path_text(script_file);
    // Encoded in the console code page, which cmd.exe uses when reading batch files.
    auto encoded = machine.to_console_code_page(
        installer_script(machine.path_text(program_file), machine.path_text(*exe), machine.path_text(*system)));
    if (!encoded) {
        append_diagnostic(machine, "auto-update write batch failed: " + encoded.error().message());
        return false;
    }
    if (auto written = machine.write_file(script_file, *encoded); !written) {
        append_diagnostic(machine, "auto-update write batch failed: " + written.error().message());
        return false;
    }
    // The script too is held from here until it has run, once it is known to
    // be what was written.
    auto script = machine.hold_file(script_file);
    auto script_text = script ? machine.read_file(script_file) : Result<std::string>(fail(script.error()));
    // Re-read after holding and compared byte for byte with what was written.
    if (!script_text || *script_text != *encoded) {
        append_diagnostic(machine, "auto-update write batch failed: " +
                                       (script_text ? std::string("the script changed after it was written")
                                                    : script_text.error().message()));
        return false;
    }
    // cmd.exe expands %…% on its own command line, where nothing escapes it.
    if (script_path.find_first_of("%\"") != std::string::npos) {
        append_diagnostic(machine, "auto-update spawn updater failed: the script's path holds % or \"");
        return false;
    }
    // A true result means only that cmd.exe started; the copy and the relaunch happen later, in
    // the script.
    if (auto started =
            machine.start_detached("cmd.exe", installer_command_line(script_path), folder, {program_file, script_file});
        !started) {
        append_diagnostic(machine, "auto-update spawn updater failed: " + started.error().message());
        return false;
    }
    return true;
}

}  // namespace mwb::ui_kit::about
