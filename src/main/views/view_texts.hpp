#pragma once
// The texts the window's cells and lines are made of, apart from drawing.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mwb::app::views {

// A text from outside (a device's model or serial, a volume's drive) as it
// is shown: valid UTF-8 (ill-formed bytes replaced) without White_Space at
// either end, its control, format and line-separator characters written as
// escapes (\t, \r, \n, \0, else \u{hex}) so that none can break or
// reorder the line it stands in.
std::string shown_trimmed(std::string_view text);

// The SERIAL cell: the trimmed serial whole when `fits` says it fits the
// cell; else cut in its middle, as many of its first and last characters
// kept as fit around "\u2026" (half of them at its end: "MANY00\u20260012"),
// so that serials sharing a prefix stay apart; an empty serial reads
// "(no serial)".
std::string serial_cell_text(std::string_view serial, const std::function<bool(std::string_view)>& fits);

// The DRIVE cell: the drive as shown, or "disk {}" with the disk number.
std::string drive_cell_text(std::string_view drive, std::uint32_t disk_number);

// The MODEL cell: the trimmed model, or "(unknown model)".
std::string model_cell_text(std::string_view model);

// The history grid's MODEL cell: the trimmed model, or "(unknown)" when it
// is empty. Its SERIAL cell is the devices grid's (serial_cell_text).
std::string history_model_text(std::string_view model);

// Unix seconds as UTC date and time: "2026-03-01 14:05:09Z".
std::string utc_date_time_text(std::int64_t unix_seconds);

// The status bar's count part: "  ·  {} USB device{}", empty for no device.
std::string device_count_text(std::uint32_t disk_rows);

// "{} block failed": the header's and the status bar's count of disks whose
// block failed.
std::string failed_blocks_text(std::uint32_t count);
// "{} writable disk(s) connected before arming"
std::string writable_before_arming_text(std::uint32_t count);

// The LAST ACTION cell's hover text: "first seen: {}\nseen: {}".
std::string first_seen_text(std::int64_t first_seen, std::uint32_t seen);

}  // namespace mwb::app::views
