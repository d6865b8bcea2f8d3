#pragma once
// The device history: every disk the system has met, across runs, with the
// examiner's per-device policy that decides what happens when it arrives
// again. Kept in history.json in the data folder; every change rewrites the
// whole file atomically before the operation returns.
//
// GUI thread only; the store is not shared and takes no lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "device_control/device_key.hpp"
#include "records/history_record.hpp"
#include "records/store_file.hpp"

namespace mwb::records {

struct HistoryStore {
    Path path;  // history.json, kept for every save
    std::map<DeviceKey, HistoryRecord> records;
    // Where load_history moved a file that did not parse (the store then
    // started empty); absent otherwise.
    std::optional<Path> quarantined_to;
};

// The outcome of a sighting. The policy is always the device's stored one,
// also when the save failed, so that a disk set to block is never left
// writable because the file could not be rewritten; the change stays in
// memory and goes out with the next successful save.
struct Sighting {
    Policy policy = Policy::Ask;
    std::optional<Error> save_error;
};

// Loads history.json: missing or empty starts empty; a file that does not
// parse or whose version is not 1 is quarantined (history-recovery.log) and
// the store starts empty. Other failures are returned.
Result<HistoryStore> load_history(const StoreContext& ctx);

// A record first seen now: policy Ask, seen once, empty note.
HistoryRecord new_history_record(DeviceKey key, std::string model, std::string vendor, std::string serial,
                                 std::int64_t now_seconds);

// Notes one sighting of `key` in memory (creating its record with Ask when it
// is new) and returns its policy; the caller saves.
Policy note_sighting(const platform::Clock& clock, HistoryStore& store, const DeviceKey& key, std::string_view model,
                     std::string_view vendor, std::string_view serial);

// Notes one sighting of `key` (creating its record with Ask when it is new)
// and saves.
Sighting note_arrival(const StoreContext& ctx, HistoryStore& store, const DeviceKey& key, std::string_view model,
                      std::string_view vendor, std::string_view serial);

// Sets the policy of `key`, creating a record with empty texts when it has
// none; saves.
Result<void> set_policy(const StoreContext& ctx, HistoryStore& store, const DeviceKey& key, Policy policy);

// Removes the record of `key` when there is one; saves in every case.
Result<void> forget_device(const StoreContext& ctx, HistoryStore& store, const DeviceKey& key);

// The records, most recently seen first; equal times keep key order.
std::vector<const HistoryRecord*> list_history(const HistoryStore& store);

// Rewrites history.json at the store's path with every record in key order.
Result<void> save_history(const StoreContext& ctx, const HistoryStore& store);

// The file's text form and its strict reading (the records as listed in the
// file, version checked).
std::string history_file_text(const HistoryStore& store);
Result<std::vector<HistoryRecord>> parse_history_file(std::string_view text);

}  // namespace mwb::records
