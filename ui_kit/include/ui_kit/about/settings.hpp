#pragma once
// The per-user settings file (settings.ini) and the diagnostics log of the
// About window's workers, both in the folder "Marrowby" of the user's
// application-data folder (APPDATA).
//
// settings.ini: UTF-8 key=value lines. Read once at program start; rewritten
// whole (through a temporary file renamed over it) whenever the examiner
// changes a preference. diagnostics.log: one "[{unix seconds}] {message}"
// line per failure of the self-update and the feature request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui_kit/about/machine.hpp"

namespace mwb::ui_kit::about {

struct Settings {
    std::optional<std::string> last_check;        // kept and written back, never set
    std::optional<std::string> display_timezone;  // "" for the system's zone, "UTC" or an IANA id
    bool check_updates_weekly = false;            // stored and shown only
    bool operator==(const Settings&) const = default;
};

// The file's content as the settings it holds (lines that do not parse are
// skipped; a key given twice takes its last value).
Settings parse_settings(std::string_view text);
// The file's content for `settings`: the weekly flag first, then the others
// when present, each line ended by a line feed.
std::string settings_text(const Settings& settings);

// APPDATA\Marrowby\settings.ini, or .\Marrowby\settings.ini without APPDATA.
Path settings_path(const Machine& machine);
// APPDATA\Marrowby\diagnostics.log; none without APPDATA.
std::optional<Path> diagnostics_path(const Machine& machine);

// Both files are reached without following a link at the brand folder or
// at the file (Machine's user files): the program runs elevated, and the
// folder is the user's.
//
// The defaults when the file is missing, unreadable, reached through a link
// or not UTF-8. A kept `last_check` that is not up to 64 ASCII digits,
// letters, blanks, "-", ":", "." or "+", and a `display_timezone` that is
// not up to 64 ASCII letters, digits, "/", "_", "-" or "+", are dropped.
Settings read_settings(Machine& machine);
// Writes the whole file (without the values read_settings would drop); on
// failure the old file stays as it was.
Status write_settings(Machine& machine, const Settings& settings);

// "[{seconds}] {message}" and a line feed.
std::string diagnostic_line(std::int64_t unix_seconds, std::string_view message);
// Appends one line to the diagnostics log; silent on every failure.
void append_diagnostic(Machine& machine, std::string_view message);

}  // namespace mwb::ui_kit::about
