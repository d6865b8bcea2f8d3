#pragma once
// The device history as the HISTORY view lists it: its records most recently
// seen first, kept between frames while the store does not change, and the
// examiner's policy and forget clicks applied to the store.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// Every policy in the order clicked, then every forget. A failed save sets
// "policy save failed: {}" or "forget failed: {}" (the change holds in
// memory); the other clicks are still applied. A device newly set to
// read-only or read-write is audited as whitelisted (its key's text form,
// `read_write` as set), whether or not the save succeeded, since the policy
// applies for the rest of the run. A change to Ask or AutoBlock and a forget
// have no event kind and are not audited.
void apply_history_changes(const records::StoreContext& ctx, records::HistoryStore& store,
                           std::optional<StoreStatus>& history_status, const std::vector<HistoryChange>& changes,
                           const std::function<void(audit::AuditEvent)>& audit_event);

}  // namespace mwb::app
