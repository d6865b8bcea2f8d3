#include "ui_kit/about/settings.hpp"

#include <array>
#include <cstdint>

namespace mwb::ui_kit::about {
namespace {

constexpr std::string_view brand_folder = "Marrowby";

// The code point at `text[i]` of valid UTF-8 and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    const std::uint8_t lead = b(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xE0) return {static_cast<char32_t>(((lead & 0x1Fu) << 6) | (b(1) & 0x3Fu)), 2};
    if (lead < 0xF0) return {static_cast<char32_t>(((lead & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu)), 3};
    return {
        static_cast<char32_t>(((lead & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu)),
        4};
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

// Length of the white space at the end of valid UTF-8 `text`.
std::size_t trailing_white_space(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0u) == 0x80u) --start;
        if (!is_white_space(code_point_at(text, start).first)) break;
        end = start;
    }
    return text.size() - end;
}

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
    if (value.size() > 64) return false;
    for (const char c : value) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t n = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            n = 1, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 2, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 3, min = 0x10000;
        } else {
            return false;
        }
        if (i + n >= text.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0u) != 0x80u) return false;
        }
        const char32_t c = code_point_at(text, i).first;
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto [c, len] = code_point_at(text, start);
        if (!is_white_space(c)) break;
        start += len;
    }
    text.remove_prefix(start);
    text.remove_suffix(trailing_white_space(text));
    return text;
}

Settings parse_settings(std::string_view text) {
    Settings settings;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_white_space(line);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim_white_space(line.substr(0, eq));
        const std::string_view value = trim_white_space(line.substr(eq + 1));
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
    if (!appdata) return std::nullopt;
    return brand_folder_of(machine, appdata) / machine.path_from_text(diagnostics_name);
}

Settings read_settings(Machine& machine) {
    const std::optional<std::string> appdata = machine.env("APPDATA");
    auto text = machine.read_user_file(top_of(machine, appdata), machine.path_from_text(brand_folder), settings_name);
    if (!text || !is_valid_utf8(*text)) return {};
    return well_formed(parse_settings(*text));
}

Outcome write_settings(Machine& machine, const Settings& settings) {
    const std::optional<std::string> appdata = machine.env("APPDATA");
    return machine.replace_user_file(top_of(machine, appdata), machine.path_from_text(brand_folder), settings_name,
                                     settings_text(well_formed(settings)));
}

std::string diagnostic_line(std::int64_t unix_seconds, std::string_view message) {
    return "[" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] " + std::string(message) + "\n";
}

void append_diagnostic(Machine& machine, std::string_view message) {
    const std::optional<std::string> appdata = machine.env("APPDATA");
    if (!appdata) return;
    (void)machine.append_user_file(top_of(machine, appdata), machine.path_from_text(brand_folder), diagnostics_name,
                                   diagnostic_line(machine.unix_seconds(), message));
}

}  // namespace mwb::ui_kit::about
