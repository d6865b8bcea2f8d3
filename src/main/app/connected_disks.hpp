#pragma once
// The connected disks: one row per DeviceKey met in this run, the key each
// disk number holds, and the I/O counter samples of blocked disks.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/disk_rows.hpp"
#include "device_control/device_key.hpp"
#include "device_control/physical_disk.hpp"

namespace mwb::app {

struct ConnectedDisks {
    DiskRows rows;
    // The row of the device each disk number was last seen holding.
    std::map<std::uint32_t, RowId> ids_by_number;
    // Whether the disk I/O counters were on at the start (they are polled
    // only then).
    bool counters_on = false;
    // Counter samples of blocked disks by disk number: the first sample since
    // the disk's last successful block, and the latest.
    std::map<std::uint32_t, DiskPerformance> io_baseline;
    std::map<std::uint32_t, DiskPerformance> io_latest;
    // The interface paths of disks that arrived while armed and whose number
    // could not be read: nothing switched them and they have no row. Each
    // counts as a failed block until the disk leaves or its number answers
    // late (it then arrives as any disk).
    std::set<std::string> numbers_not_read;

    // The disk numbers of the attached rows in state Blocked, in key order.
    std::vector<std::uint32_t> blocked_disk_numbers() const;
    std::size_t blocked_count() const;
    // The attached rows whose last block failed, and the disks whose number
    // could not be read while armed.
    std::size_t failed_block_count() const;
    // While armed: the attached rows that arrived before the blocker was
    // armed and that nothing switched read-only or unblocked since.
    static bool writable_before_arming(const DiskRow& row, bool armed);
    std::size_t writable_before_arming_count(bool armed) const;
    // The disk of row `id` was removed: the row says so and its counter
    // samples go. True when the row exists.
    bool depart(const RowId& id);

    // The row that holds `disk_number` now; null when none does.
    DiskRow* row_on(std::uint32_t disk_number);
    const DiskRow* row_on(std::uint32_t disk_number) const;

    // `disk_number` now holds the device of row `id`: it becomes the
    // number's row, and every other row that held the number gives it up. A
    // Blocked one returns to Unknown with the note "disk {} now holds another
    // device", and the number's counter samples go (they are the other
    // device's from now on).
    void assign_number(std::uint32_t disk_number, const RowId& id);

    // A fresh baseline for a disk that was just blocked: `sample` when one
    // was taken, else the next poll's first sample becomes the baseline.
    void rebase_counters(std::uint32_t disk_number, std::optional<DiskPerformance> sample);
    // A poll's sample: the baseline when there is none yet, and the latest.
    void note_sample(std::uint32_t disk_number, DiskPerformance sample);
    // The write indicator of a blocked row whose first and latest samples are
    // both known.
    std::optional<WrittenSinceBlock> written_since_block(const DiskRow& row) const;
};

}  // namespace mwb::app
