/*
 * Caches the pointer list from list_history behind a fingerprint of the store's records,
 * re-listing it when the fingerprint changes. History changes are applied as policies first, then
 * forgets. A policy whose save failed is rolled back in memory, and a newly whitelisted device is
 * audited either as saved or as failed.
 */
#include "app/history_rows.hpp"

namespace mwb::app {

HistoryRows::Fingerprint HistoryRows::fingerprint_of(const records::HistoryStore& store) {
    Fingerprint f;
    f.count = store.records.size();
    for (const auto& [key, r] : store.records) {
        f.seen += r.times_seen;
        f.times += static_cast<std::uint64_t>(r.last_seen);
        f.policies = f.policies * 31u + static_cast<std::uint64_t>(r.policy);
    }
    return f;
}

// The pointers point into store.records and are re-listed only when count, sightings, times or the
// policy hash differ.
const std::vector<const records::HistoryRecord*>& HistoryRows::update(const records::HistoryStore& store) {
    const Fingerprint now = fingerprint_of(store);
    if (fingerprint_ != now) {
        rows_ = records::list_history(store);
        fingerprint_ = now;
    }
    return rows_;
}

void apply_history_changes(const records::StoreContext& ctx, records::HistoryStore& store,
                           std::optional<StoreStatus>& history_status, const std::vector<HistoryChange>& changes,
                           const std::function<void(audit::AuditEvent)>& audit_event) {
    using records::Policy;
    for (const HistoryChange& c : changes) {
        if (!c.policy) continue;
        const auto found = store.records.find(c.key);
        // Copied before the save, so a failed save can restore the record or remove a key that did
        // not exist before.
        const std::optional<records::HistoryRecord> before =
            found == store.records.end() ? std::nullopt : std::optional(found->second);
        // An unchanged policy is not audited again, even when it is a whitelist.
        const bool changed = !before || before->policy != *c.policy;
        const bool whitelist = *c.policy == Policy::WhitelistReadOnly || *c.policy == Policy::WhitelistReadWrite;
        const bool read_write = *c.policy == Policy::WhitelistReadWrite;
        if (auto saved = records::set_policy(ctx, store, c.key, *c.policy); !saved) {
            // The file keeps the policy it had, and so does the run: a policy
            // the examiner was told did not save never applies, nor reaches
            // the file with a later save.
            if (before) {
                store.records.insert_or_assign(c.key, *before);
            } else {
                store.records.erase(c.key);
            }
            history_status = StoreStatus{"policy save failed: " + saved.error().message(), true};
            // A failed read-write whitelist of a key whose text form is K audits
            // "whitelist-failed:K (message)" with read_write true.
            if (changed && whitelist) {
                audit_event(audit::DeviceWhitelisted{
                    std::string(whitelist_failed_key_prefix) + c.key.text_form() + " (" + saved.error().message() + ")",
                    read_write});
            }
            continue;
        }
        if (changed && whitelist) audit_event(audit::DeviceWhitelisted{c.key.text_form(), read_write});
    }
    for (const HistoryChange& c : changes) {
        if (c.policy) continue;
        if (auto saved = records::forget_device(ctx, store, c.key); !saved) {
            // A failed forget is not undone; its message overwrites any policy failure's.
            history_status = StoreStatus{"forget failed: " + saved.error().message(), true};
        }
    }
}

}  // namespace mwb::app
