#pragma once
// The connected-disk rows of the devices grid, made by an arrival or by a
// disk-list merge and updated by the block and unblock actions. A row stands
// for a device and the attachment it shows (the disk guard's number for one
// stay of a disk on its disk number): a disk with a serial keeps its one row
// across its attachments, which shows the latest; a disk without one, whose
// key names only its disk number, gets a row of its own at each attachment,
// so a disk that arrives never takes the row of another. Rows are never
// removed during a run; a row whose disk number came to hold another device
// gives the number up, and a row whose disk was removed says so.

#include <cstdint>
#include <compare>
#include <map>
#include <string>

#include "device_control/device_key.hpp"

namespace mwb::app {

enum class DiskRowState : std::uint8_t {
    Unknown = 0,
    Blocked = 1,
    Unblocked = 2,
};

struct DiskRow {
    std::string drive;
    std::string volume_name;
    std::string file_system;
    std::string model;
    std::string serial;
    std::string note;
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::uint64_t size = 0;
    std::uint64_t free = 0;
    std::int64_t first_seen = 0;
    std::int64_t arrived = 0;
    std::int64_t last_action = 0;
    std::uint32_t disk_number = 0;
    std::uint32_t seen = 1;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    DiskRowState state = DiskRowState::Unknown;
    // Whether `disk_number` is still this device's: false once an arrival or
    // a disk list found another device on that number.
    bool holds_number = true;
    // The last block of this row failed and nothing has set it since: the
    // disk may be writable.
    bool block_failed = false;
    // A volume of the disk stayed mounted as it was at the last switch (held
    // open by another program): the note names it, in the danger colour.
    bool volume_held = false;
    // The disk was removed: the row stays, but claims no protection.
    bool departed = false;
    // The disk guard's number for the attachment the row shows, and whether
    // it was decided while armed.
    std::uint64_t attachment = 0;
    bool armed_at_arrival = false;

    // Still attached under its disk number.
    bool attached() const { return holds_number && !departed; }
    // The disk shows no volume (offline, or its volumes gone): no drive
    // letter, volume name, file system, size or free space.
    void clear_volume() {
        drive.clear();
        volume_name.clear();
        file_system.clear();
        size = 0;
        free = 0;
    }

    bool operator==(const DiskRow&) const = default;
};

// What a row stands for: a device and the attachment it shows. Every click
// and request on a row names both.
struct RowId {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::uint64_t attachment = 0;
    bool operator==(const RowId&) const = default;
    std::strong_ordering operator<=>(const RowId&) const = default;
};

// The rows in device-key order (a key's rows by attachment, oldest first).
class DiskRows {
public:
    using Map = std::map<RowId, DiskRow>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    iterator begin() { return rows_.begin(); }
    iterator end() { return rows_.end(); }
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    iterator find(const RowId& id) { return rows_.find(id); }
    const_iterator find(const RowId& id) const { return rows_.find(id); }
    // The latest row of a device (its newest attachment).
    iterator find(const DeviceKey& key);
    const_iterator find(const DeviceKey& key) const;
    bool contains(const DeviceKey& key) const { return find(key) != end(); }
    // The latest row of a device; throws std::out_of_range when it has none.
    const DiskRow& at(const DeviceKey& key) const;
    DiskRow& at(const DeviceKey& key);

    // Adds `row` under its key and attachment, replacing a row of the same
    // id.
    iterator insert(DiskRow row);
    // The row now shows another attachment of its device.
    iterator reattach(iterator row, std::uint64_t attachment);
    iterator erase(iterator row) { return rows_.erase(row); }
    void clear() { rows_.clear(); }

private:
    Map rows_;
};

// What a blocked disk's write counter says since its last block: bytes
// written since the first sample (0: pristine). A latest sample below the
// first is a counter reset, and then `bytes` is the latest count.
struct WrittenSinceBlock {
    std::uint64_t bytes = 0;
    bool counter_reset = false;
    bool operator==(const WrittenSinceBlock&) const = default;
};

// A fresh row: note "arrived", seen once, state Unknown, the three times
// `now_seconds`.
DiskRow new_disk_row(DeviceKey key, std::uint32_t disk_number, std::string model, std::string serial, std::uint16_t vid,
                     std::uint16_t pid, std::int64_t now_seconds);

}  // namespace mwb::app
