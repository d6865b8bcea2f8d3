#pragma once
// The HID guard policy: the guard's mode and the hardware-id prefixes the
// examiner approved and denied. Kept in hid-policy.json in the data folder;
// every change rewrites the whole file atomically before the operation
// returns. A failed save keeps the change in memory, where it governs the
// verdicts of the run, and the next successful save writes it.
//
// GUI thread only; the store is not shared and takes no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.hpp"
#include "base/result.hpp"
#include "records/hid_mode.hpp"
#include "records/store_file.hpp"

namespace mwb::records {

struct HidApproval {
    std::string hardware_id_prefix;    // compared without regard to ASCII case
    std::string label;                 // kept in the file only
    std::int64_t approved_at_unix_ms;  // made or last renewed

    bool operator==(const HidApproval&) const = default;
};

struct HidPolicy {
    HidMode mode = HidMode::Off;
    std::vector<HidApproval> approvals;  // in the order added
    std::vector<std::string> denies;     // hardware-id prefixes, in the order added

    bool operator==(const HidPolicy&) const = default;
};

struct HidPolicyStore {
    Path path;  // hid-policy.json, kept for every save
    HidPolicy policy;
    // Where load_hid_policy moved a file that did not parse (the default
    // policy then applies); absent otherwise.
    std::optional<Path> quarantined_to;
};

// Hardware ids are compared with only A-Z folded (common/ascii.hpp).
using mwb::equals_ignore_ascii_case;
using mwb::starts_with_ignore_ascii_case;

// Loads hid-policy.json: missing or empty gives the default policy; a file
// that does not parse or whose version is not 1 is quarantined
// (hid-policy-recovery.log) and the default applies. Other failures are
// returned.
Result<HidPolicyStore> load_hid_policy(const StoreContext& ctx);

// Renews the first approval whose prefix equals `prefix` (ignoring ASCII case;
// it keeps its stored spelling and its place) or appends a new one; stamped
// with the current Unix milliseconds. Denies are not touched. Saves.
Result<void> approve_hid(const StoreContext& ctx, HidPolicyStore& store, std::string_view prefix,
                         std::string_view label);

// Appends `prefix` to the denies unless one equals it ignoring ASCII case;
// approvals are not touched. Saves in either case.
Result<void> deny_hid(const StoreContext& ctx, HidPolicyStore& store, std::string_view prefix);

// Rewrites hid-policy.json at the store's path. Setting the mode is an
// assignment to `store.policy.mode` followed by this save.
Result<void> save_hid_policy(const StoreContext& ctx, const HidPolicyStore& store);

// The file's text form and its strict reading (version checked).
std::string hid_policy_file_text(const HidPolicy& policy);
Result<HidPolicy> parse_hid_policy_file(std::string_view text);

}  // namespace mwb::records
