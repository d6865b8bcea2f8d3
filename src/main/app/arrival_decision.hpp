#pragma once
// Whether an arriving disk is switched read-only, from the device's stored
// policy, the armed state and the state its row was in before the arrival.

#include "app/disk_rows.hpp"
#include "records/history.hpp"

namespace mwb::app {

// AutoBlock and WhitelistReadOnly block; WhitelistReadWrite never does; Ask
// blocks while armed, unless the examiner unblocked the disk in this run.
bool block_on_arrival(records::Policy policy, bool armed, DiskRowState row_state);

}  // namespace mwb::app
