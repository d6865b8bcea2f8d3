/*
 * Reads and writes the user's settings file and appends to a diagnostics log, both kept in a brand
 * folder under APPDATA. Parsing accepts loose key=value lines. well_formed then drops a check time
 * or zone id that is not of a known form, both after reading and before writing. The settings fall
 * back to the current folder when APPDATA is unset, but diagnostics are then neither located nor
 * written.
 */
#include "ui_kit/about/settings.hpp"

#include <array>
#include <cstdint>

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace mwb::ui_kit::about {
namespace {

constexpr std::string_view brand_folder = "Marrowby";

// The comparison is exact, so any other text, such as "True", "2" or an empty value, reads as
// false.
bool reads_true(std::string_view value) { return value == "1" || value == "on" || value == "yes" || value == "true"; }

// The user's folder the brand folder lives in: APPDATA, else the current folder.
Path top_of(const Machine& machine, const std::optional<std::string>& appdata) {
    return machine.path_from_text(appdata ? *appdata : std::string("."));
}

Path brand_folder_of(const Machine& machine, const std::optional<std::string>& appdata) {
    return top_of(machine, appdata) / machine.path_from_text(brand_folder);
}

constexpr std::string_view settings_name = "settings.ini";
constexpr std::string_view diagnostics_name = "diagnostics.log";

// Values read from the file go back into it only in the forms this program
// knows; anything else is dropped. A kept check time: up to 64 ASCII
// digits, letters, blanks, "-", ":", "." or "+" (Unix seconds, or a date and
// time).
// A zone id: empty (the local zone), or 1 to 64 ASCII letters, digits, "/",
// "_", "-" or "+".
bool only_of(std::string_view value, std::string_view extra) {
    // The 64-character limit applies to both forms. An empty value passes the loop, so an empty
    // zone id is kept.
    if (value.size() > 64) return false;
    for (const char c : value) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Non-ASCII bytes, such as those of a UTF-8 letter, are neither alphanumeric here nor
        // among the extras, so they reject the value.
        if (!alnum && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool is_check_time(std::string_view value) { return only_of(value, " -:.+"); }
bool is_zone_id(std::string_view value) { return only_of(value, "/_-+"); }

// `settings` without the values that are not of their known form.
Settings well_formed(Settings settings) {
    if (settings.last_check && !is_check_time(*settings.last_check)) settings.last_check.reset();
    if (settings.display_timezone && !is_zone_id(*settings.display_timezone)) settings.display_timezone.reset();
    return settings;
}

}  // namespace

Settings parse_settings(std::string_view text) {
    Settings settings;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line needs no line feed: without one, the rest becomes empty and the loop ends
        // after this line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Removes the CR of a CRLF file before trimming, so Windows line ends parse the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = unicode::trim_white_space(line);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        // A line without "=" is skipped rather than ending the parse.
        if (eq == std::string_view::npos) continue;
        const std::string_view key = unicode::trim_white_space(line.substr(0, eq));
        const std::string_view value = unicode::trim_white_space(line.substr(eq + 1));
        // Unknown keys are ignored, and a repeated key keeps its last value: "last_check=1"
        // followed by "last_check=2" leaves "2".
        if (key == "check_updates_weekly") {
            settings.check_updates_weekly = reads_true(value);
        } else if (key == "last_check") {
            settings.last_check = std::string(value);
        } else if (key == "display_timezone") {
            settings.display_timezone = std::string(value);
        }
    }
    return settings;
}

std::string settings_text(const Settings& settings) {
    std::string text = "check_updates_weekly=";
    // check_updates_weekly is always written first; the optional keys follow only when they are
    // set.
    text += settings.check_updates_weekly ? "true\n" : "false\n";
    if (settings.last_check) text += "last_check=" + *settings.last_check + "\n";
    if (settings.display_timezone) text += "display_timezone=" + *settings.display_timezone + "\n";
    return text;
}

Path settings_path(const Machine& machine) {
    return brand_folder_of(machine, machine.env("APPDATA")) / machine.path_from_text(settings_name);
}

std::optional<Path> diagnostics_path(const Machine& machine) {
    const std::optional<std::string> appdata = machine.env("APPDATA");
    // Unlike settings_path, there is no fallback to the current folder here; without APPDATA there
    // is no log path.
    if (!appdata) return std::nullopt;
    return brand_folder_of(machine, appdata) / machine.path_from_text(diagnostics_name);
}

Settings read_settings(Machine& machine) {
    const std::optional<std::string> appdata = machine.env("APPDATA");
    auto text = machine.read_user_file(top_of(machine, appdata), machine.path_from_text(brand_folder), settings_name);
    // A missing, unreadable or non-UTF-8 file gives default Settings rather than an error.
    if (!text || !utf8::is_valid(*text)) return {};
    return well_formed(parse_settings(*text));
}

Status write_settings(Machine& machine, const Settings& settings) {
    const std::optional<std::string> appdata = machine.env("APPDATA");
    // Values set in memory are filtered again before writing, so the file holds only the forms
    // that read_settings keeps.
    return machine.replace_user_file(top_of(machine, appdata), machine.path_from_text(brand_folder), settings_name,
                                     settings_text(well_formed(settings)));
}

std::string diagnostic_line(std::int64_t unix_seconds, std::string_view message) {
    // Negative clock readings are written as 0: (-5, "x") gives "[0] x\n".
    return "[" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] " + std::string(message) + "\n";
}

void append_diagnostic(Machine& machine, std::string_view message) {
    const std::optional<std::string> appdata = machine.env("APPDATA");
    // Without APPDATA nothing is logged. The append's result is discarded, so logging never fails
    // the caller.
    if (!appdata) return;
    (void)machine.append_user_file(top_of(machine, appdata), machine.path_from_text(brand_folder), diagnostics_name,
                                   diagnostic_line(machine.unix_seconds(), message));
}

}  // namespace mwb::ui_kit::about
