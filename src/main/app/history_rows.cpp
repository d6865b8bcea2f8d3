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
        const auto old = store.records.find(c.key);
        const bool changed = old == store.records.end() || old->second.policy != *c.policy;
        if (auto saved = records::set_policy(ctx, store, c.key, *c.policy); !saved) {
            history_status = StoreStatus{"policy save failed: " + saved.error().message(), true};
        }
        if (changed && (*c.policy == Policy::WhitelistReadOnly || *c.policy == Policy::WhitelistReadWrite)) {
            audit_event(audit::DeviceWhitelisted{c.key.text_form(), *c.policy == Policy::WhitelistReadWrite});
        }
    }
    for (const HistoryChange& c : changes) {
        if (c.policy) continue;
        if (auto saved = records::forget_device(ctx, store, c.key); !saved) {
            history_status = StoreStatus{"forget failed: " + saved.error().message(), true};
        }
    }
}

}  // namespace mwb::app
