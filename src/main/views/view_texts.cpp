#include "views/view_texts.hpp"

#include <cstdio>
#include <vector>

#include "common/time.hpp"
#include "common/unicode.hpp"
#include "base/utf8.hpp"

namespace mwb::app::views {

std::string shown_trimmed(std::string_view text) {
    if (utf8::is_valid(text)) return unicode::escape_controls(unicode::trim_white_space(text));
    const std::string decoded = utf8::decode_lossy(text);
    return unicode::escape_controls(unicode::trim_white_space(decoded));
}

std::string serial_cell_text(std::string_view serial, const std::function<bool(std::string_view)>& fits) {
    const std::string trimmed = shown_trimmed(serial);
    if (trimmed.empty()) return "(no serial)";
    if (fits(trimmed)) return trimmed;
    // Where each character starts (the text is valid UTF-8), and its end.
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < trimmed.size();) {
        starts.push_back(pos);
        if (!utf8::next(trimmed, pos)) ++pos;
    }
    starts.push_back(trimmed.size());
    const std::size_t count = starts.size() - 1;
    // `kept` characters around the ellipsis: serials of one batch often
    // differ only at the end, which keeps half of them.
    auto cut = [&](std::size_t kept) {
        const std::size_t tail = kept / 2;
        return trimmed.substr(0, starts[kept - tail]) + "\u2026" + trimmed.substr(starts[count - tail]);
    };
    std::size_t low = 0;  // the most characters known to fit
    std::size_t high = count - 1;
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        if (fits(cut(mid))) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return cut(low);
}

std::string drive_cell_text(std::string_view drive, std::uint32_t disk_number) {
    if (!drive.empty()) return shown_trimmed(drive);
    return "disk " + std::to_string(disk_number);
}

std::string model_cell_text(std::string_view model) {
    std::string trimmed = shown_trimmed(model);
    return trimmed.empty() ? std::string("(unknown model)") : trimmed;
}

std::string device_count_text(std::uint32_t disk_rows) {
    if (disk_rows == 0) return {};
    return "  \u00B7  " + std::to_string(disk_rows) + (disk_rows == 1 ? " USB device" : " USB devices");
}

std::string failed_blocks_text(std::uint32_t count) { return std::to_string(count) + " block failed"; }

std::string writable_before_arming_text(std::uint32_t count) {
    return std::to_string(count) + " writable disk(s) connected before arming";
}

std::string first_seen_text(std::int64_t first_seen, std::uint32_t seen) {
    return "first seen: " + std::to_string(first_seen) + "\nseen: " + std::to_string(seen);
}

std::string history_model_text(std::string_view model) {
    std::string shown = shown_trimmed(model);
    return shown.empty() ? std::string("(unknown)") : shown;
}

std::string utc_date_time_text(std::int64_t unix_seconds) {
    // Days since 1970-01-01 to the proleptic Gregorian calendar date.
    std::int64_t days = unix_seconds / 86400;
    std::int64_t secs = unix_seconds % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const CivilDate date = civil_from_days(days);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                  static_cast<long long>(date.month), static_cast<long long>(date.day),
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
    return text;
}

}  // namespace mwb::app::views
