#pragma once
// The device history as the HISTORY view lists it: its records most recently
// seen first, kept between frames while the store does not change, and the
// examiner's policy and forget clicks applied to the store.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit_log/audit_entry.hpp"
#include "device_control/device_key.hpp"
#include "records/history.hpp"
#include "records/store_file.hpp"
#include "app/stores.hpp"

namespace mwb::app {

// The records in list_history order, re-listed only when the store's records
// change (count, sightings, times or policies), so a large history is not
// sorted every frame. The pointers are valid until the store changes: call
// `update` before they are read, and `invalidate` after forgetting a device.
class HistoryRows {
public:
    const std::vector<const records::HistoryRecord*>& update(const records::HistoryStore& store);
    const std::vector<const records::HistoryRecord*>& rows() const { return rows_; }
    void invalidate() {
        fingerprint_.reset();
        rows_.clear();
    }

private:
    struct Fingerprint {
        std::size_t count = 0;
        std::uint64_t seen = 0;
        std::uint64_t times = 0;
        std::uint64_t policies = 0;
        bool operator==(const Fingerprint&) const = default;
    };
    static Fingerprint fingerprint_of(const records::HistoryStore& store);

    std::optional<Fingerprint> fingerprint_;
    std::vector<const records::HistoryRecord*> rows_;
};

// One click of the history grid: the policy to set, or none to forget.
struct HistoryChange {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::optional<records::Policy> policy;
};

// Audited in place of the key when a whitelist could not be saved:
// "whitelist-failed:{key's text form} ({error})".
inline constexpr std::string_view whitelist_failed_key_prefix = "whitelist-failed:";

// Every policy in the order clicked, then every forget; the other clicks are
// still applied after a failed one. A policy whose save failed sets "policy
// save failed: {}" and is undone in memory, so the device keeps the policy the
// file holds; a failed forget sets "forget failed: {}" (the forget holds in
// memory). A device newly set to read-only or read-write is audited as
// whitelisted (its key's text form, `read_write` as set) once the policy is
// saved; when the save failed, the failure is audited instead, under the key
// "whitelist-failed:{key} ({error})". A change to Ask or AutoBlock and a
// forget have no event kind and are not audited.
void apply_history_changes(const records::StoreContext& ctx, records::HistoryStore& store,
                           std::optional<StoreStatus>& history_status, const std::vector<HistoryChange>& changes,
                           const std::function<void(audit::AuditEvent)>& audit_event);

}  // namespace mwb::app
