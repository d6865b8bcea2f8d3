#pragma once
// The human-input devices the HID guard holds disabled while they wait for
// the examiner's decision: their instance ids, kept in hid-held.json in the
// data folder. A held device is disabled persistently (a re-plug would
// otherwise start it), so the list outlives the run: the next start enables
// again every device on it that is still disabled, and a crash does not
// leave a keyboard off for good. Every change rewrites the whole file
// atomically, as the other stores are written.
//
// The HID guard's thread owns the store once it is loaded.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/store_file.hpp"

namespace mwb::records {

struct HidHeldStore {
    Path path;                  // hid-held.json, kept for every save
    std::set<std::string> ids;  // instance ids as enumerated
    // Where load_hid_held moved a file that did not parse; absent otherwise.
    std::optional<Path> quarantined_to;
};

// Loads hid-held.json: missing or empty gives an empty list; a file that does
// not parse or whose version is not 1 is quarantined (hid-held-recovery.log)
// and the list starts empty. Other failures are returned.
Result<HidHeldStore> load_hid_held(const StoreContext& ctx);
// Rewrites hid-held.json at the store's path.
Result<void> save_hid_held(const StoreContext& ctx, const HidHeldStore& store);

// The file's text form, {"version": 1, "held": [ids...]}, and its strict reading.
std::string hid_held_file_text(const std::set<std::string>& ids);
Result<std::set<std::string>> parse_hid_held_file(std::string_view text);

}  // namespace mwb::records
