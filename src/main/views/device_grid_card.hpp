#pragma once
// The CONNECTED USB DEVICES card of the DEVICES view: the header with
// Refresh, then the error line of a failed disk-list query, the grid with its
// row buttons (identified by the row's device key and the attachment it
// shows), or the placeholder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/disk_rows.hpp"
#include "device_control/device_key.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::app::views {

struct DeviceRowModel {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    // Which attachment of the disk the row shows: with the key, what the
    // row's button stands for.
    std::uint64_t attachment = 0;
    std::uint32_t disk_number = 0;
    DiskRowState state = DiskRowState::Unknown;
    std::string drive;
    std::string model;
    std::string serial;
    std::uint64_t size = 0;
    std::string note;
    std::int64_t first_seen = 0;
    std::uint32_t seen = 1;
    // The write indicator of a blocked disk whose first and latest counter
    // samples are both known (0 bytes shows "pristine"); nullopt shows the
    // note.
    std::optional<WrittenSinceBlock> written;
    // The row's last block failed: its badge reads FAILED and its note is
    // drawn in the danger colour.
    bool block_failed = false;
    // A volume of the disk stayed mounted at the last switch: the note (which
    // names it) shows in place of the write indicator, in the danger colour.
    bool volume_held = false;
    // Armed, and the disk was attached before the arming and never switched
    // read-only: its badge reads WRITABLE.
    bool writable = false;
    // The disk was removed: its badge reads REMOVED and it has no button.
    bool departed = false;
};

struct DeviceGridModel {
    bool armed = false;
    bool refresh_busy = false;
    std::optional<std::string> disk_list_error;
    std::vector<DeviceRowModel> rows;  // in DeviceKey order, a key's attachments oldest first
};

struct DeviceRowAction {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::uint64_t attachment = 0;
    std::uint32_t disk_number = 0;
    bool unblock = false;
};

struct DeviceGridClicks {
    bool refresh = false;
    std::vector<DeviceRowAction> row_actions;  // in the order queued
};

DeviceGridClicks device_grid_card(const ui_kit::Palette& palette, const DeviceGridModel& model);

// A SERIAL cell of a grid row `row_height` high: the serial whole when it
// fits the cell, else cut in its middle (serial_cell_text); the whole serial
// on hover.
void serial_cell(const ui_kit::Palette& palette, float row_height, std::string_view serial);

}  // namespace mwb::app::views
