#include "app/disk_rows.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

namespace mwb::app {

namespace {

// The last row of `key`, or the end.
template <class Map>
auto latest_row(Map& rows, const DeviceKey& key) {
    auto after = rows.upper_bound(RowId{key, std::numeric_limits<std::uint64_t>::max()});
    if (after == rows.begin()) return rows.end();
    auto last = std::prev(after);
    return last->first.key == key ? last : rows.end();
}

}  // namespace

DiskRows::iterator DiskRows::find(const DeviceKey& key) { return latest_row(rows_, key); }
DiskRows::const_iterator DiskRows::find(const DeviceKey& key) const { return latest_row(rows_, key); }

const DiskRow& DiskRows::at(const DeviceKey& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no row for " + key.text_form());
    return it->second;
}

DiskRow& DiskRows::at(const DeviceKey& key) { return const_cast<DiskRow&>(std::as_const(*this).at(key)); }

DiskRows::iterator DiskRows::insert(DiskRow row) {
    RowId id{row.key, row.attachment};
    return rows_.insert_or_assign(std::move(id), std::move(row)).first;
}

DiskRows::iterator DiskRows::reattach(iterator row, std::uint64_t attachment) {
    auto node = rows_.extract(row);
    node.key().attachment = attachment;
    node.mapped().attachment = attachment;
    return rows_.insert(std::move(node)).position;
}

DiskRow new_disk_row(DeviceKey key, std::uint32_t disk_number, std::string model, std::string serial, std::uint16_t vid,
                     std::uint16_t pid, std::int64_t now_seconds) {
    DiskRow row;
    row.model = std::move(model);
    row.serial = std::move(serial);
    row.note = "arrived";
    row.key = std::move(key);
    row.first_seen = now_seconds;
    row.arrived = now_seconds;
    row.last_action = now_seconds;
    row.disk_number = disk_number;
    row.seen = 1;
    row.vid = vid;
    row.pid = pid;
    row.state = DiskRowState::Unknown;
    return row;
}

}  // namespace mwb::app
