#pragma once
// Whether an arriving disk is switched read-only, from the device's stored
// policy, the armed state, the state of its row and whether the disk has a
// serial to tell it from another.

#include <optional>
#include <string>
#include <string_view>

#include "app/disk_rows.hpp"
#include "records/history.hpp"

namespace mwb::app {

struct ArrivalDecision {
    bool block = false;
    // The row's note after a successful block, when it is not the timing.
    std::optional<std::string> note;
    bool operator==(const ArrivalDecision&) const = default;
};

inline constexpr std::string_view read_write_not_applied_note =
    "read-write policy not applied: no serial to tell this disk from another";

// AutoBlock and WhitelistReadOnly block. WhitelistReadWrite does not, except
// while armed for a disk without a serial: its key is its disk number, which
// any later serial-less disk may hold, so it is blocked with the note
// read_write_not_applied_note. Ask blocks while armed, unless the examiner
// unblocked the disk in this run.
ArrivalDecision decide_arrival(records::Policy policy, bool armed, DiskRowState row_state, bool has_serial);

}  // namespace mwb::app
