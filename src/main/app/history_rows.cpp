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
                           std::optional<StoreStatus>& history_status, const std::vector<HistoryChange>& changes) {
    for (const HistoryChange& c : changes) {
        if (!c.policy) continue;
        if (auto saved = records::set_policy(ctx, store, c.key, *c.policy); !saved) {
            history_status = StoreStatus{"policy save failed: " + saved.error().message(), true};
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
