#include "app/disk_rows.hpp"

namespace mwb::app {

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
