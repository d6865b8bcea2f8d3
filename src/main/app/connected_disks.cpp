/*
 * Keeps the run's disk rows and per-number counter samples consistent as disk numbers pass between
 * devices. ids_by_number points each number at the row last assigned it. row_on also checks that
 * row's disk_number and holds_number, so a stale map entry yields null. assign_number takes the
 * number from older rows, and the counter samples are dropped whenever the number stops naming the
 * same blocked device. Counts and lists include only rows whose attached() is true.
 */
#include "app/connected_disks.hpp"

#include <string>
#include <utility>

namespace mwb::app {

std::vector<std::uint32_t> ConnectedDisks::blocked_disk_numbers() const {
    std::vector<std::uint32_t> out;
    for (const auto& [key, row] : rows) {
        if (row.state == DiskRowState::Blocked && row.attached()) out.push_back(row.disk_number);
    }
    return out;
}

std::size_t ConnectedDisks::blocked_count() const {
    std::size_t n = 0;
    for (const auto& [key, row] : rows) {
        if (row.state == DiskRowState::Blocked && row.attached()) ++n;
    }
    return n;
}

std::size_t ConnectedDisks::failed_block_count() const {
    // Starts from the paths whose number was unread; they have no row, so each adds one failure.
    std::size_t n = numbers_not_read.size();
    for (const auto& [key, row] : rows) {
        if (row.block_failed && row.attached()) ++n;
    }
    return n;
}

bool ConnectedDisks::writable_before_arming(const DiskRow& row, bool armed) {
    // Blocked and Unblocked rows were already switched, so only Unknown rows count; failed blocks
    // are left to failed_block_count.
    return armed && row.attached() && !row.armed_at_arrival && !row.block_failed && row.state == DiskRowState::Unknown;
}

std::size_t ConnectedDisks::writable_before_arming_count(bool armed) const {
    std::size_t n = 0;
    for (const auto& [key, row] : rows) {
        if (writable_before_arming(row, armed)) ++n;
    }
    return n;
}

bool ConnectedDisks::depart(const RowId& id) {
    auto it = rows.find(id);
    if (it == rows.end()) return false;
    DiskRow& row = it->second;
    row.departed = true;
    // Samples go only while the number still maps to this row; otherwise they are the newer
    // holder's.
    if (auto number = ids_by_number.find(row.disk_number); number != ids_by_number.end() && number->second == id) {
        io_baseline.erase(row.disk_number);
        io_latest.erase(row.disk_number);
    }
    return true;
}

DiskRow* ConnectedDisks::row_on(std::uint32_t disk_number) {
    // The const overload does the lookup; the row comes back mutable because *this is not const
    // here.
    return const_cast<DiskRow*>(std::as_const(*this).row_on(disk_number));
}

const DiskRow* ConnectedDisks::row_on(std::uint32_t disk_number) const {
    auto id = ids_by_number.find(disk_number);
    if (id == ids_by_number.end()) return nullptr;
    auto row = rows.find(id->second);
    // The map entry alone is not enough: a row that was renumbered or gave the number up yields
    // null.
    if (row == rows.end() || row->second.disk_number != disk_number || !row->second.holds_number) return nullptr;
    return &row->second;
}

void ConnectedDisks::assign_number(std::uint32_t disk_number, const RowId& id) {
    ids_by_number.insert_or_assign(disk_number, id);
    bool was_blocked = false;
    for (auto& [row_id, row] : rows) {
        if (row_id == id || row.disk_number != disk_number || !row.holds_number) continue;
        row.holds_number = false;
        // A failed block is no longer counted against a row that gave up the number.
        row.block_failed = false;
        if (row.state == DiskRowState::Blocked) {
            was_blocked = true;
            row.state = DiskRowState::Unknown;
            row.note = "disk " + std::to_string(disk_number) + " now holds another device";
        }
    }
    // Samples are dropped only when a Blocked row lost the number; otherwise they are left alone.
    if (was_blocked) {
        io_baseline.erase(disk_number);
        io_latest.erase(disk_number);
    }
}

void ConnectedDisks::rebase_counters(std::uint32_t disk_number, std::optional<DiskPerformance> sample) {
    io_baseline.erase(disk_number);
    io_latest.erase(disk_number);
    if (!sample) return;
    io_baseline.insert_or_assign(disk_number, *sample);
    io_latest.insert_or_assign(disk_number, std::move(*sample));
}

void ConnectedDisks::note_sample(std::uint32_t disk_number, DiskPerformance sample) {
    // try_emplace keeps an existing baseline, so only the first poll after a rebase without a
    // sample sets it.
    io_baseline.try_emplace(disk_number, sample);
    io_latest.insert_or_assign(disk_number, std::move(sample));
}

std::optional<WrittenSinceBlock> ConnectedDisks::written_since_block(const DiskRow& row) const {
    if (row.state != DiskRowState::Blocked) return std::nullopt;
    auto base = io_baseline.find(row.disk_number);
    auto latest = io_latest.find(row.disk_number);
    if (base == io_baseline.end() || latest == io_latest.end()) return std::nullopt;
    const std::int64_t b = base->second.bytes_written;
    const std::int64_t l = latest->second.bytes_written;
    WrittenSinceBlock w;
    // For example, a baseline of 1000 with a latest count of 300 gives counter_reset and 300
    // bytes, while a latest count of 1500 gives 500 bytes.
    if (l < b) {
        // The counters started again (the disk was reset or renumbered): the
        // latest count is what was written since then.
        w.counter_reset = true;
        // A negative latest count clamps to zero rather than wrapping in the unsigned cast.
        w.bytes = l > 0 ? static_cast<std::uint64_t>(l) : 0;
    } else {
        w.bytes = static_cast<std::uint64_t>(l - b);
    }
    return w;
}

}  // namespace mwb::app
