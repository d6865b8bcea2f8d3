/*
 * Turns the history store into display rows in list_history order and caches them behind a
 * fingerprint of the records, rebuilding only when that changes. Grid clicks are applied in two
 * passes, policies then forgets, and the status keeps the last failure's message.
 */
#include "app/history_actions.hpp"

namespace mwb::app {

std::vector<views::HistoryRow> collect_history_rows(const records::HistoryStore& store) {
    std::vector<views::HistoryRow> rows;
    const auto records = records::list_history(store);
    rows.reserve(records.size());
    // Each row copies the record's fields, so the rows stay valid after the store changes.
    for (const records::HistoryRecord* r : records) {
        rows.push_back({r->key, r->last_model, r->last_serial, r->policy, r->times_seen, r->last_seen});
    }
    return rows;
}

// Count, sum of sightings, sum of last-seen times, and a rolling hash of policies in map order:
// policies 1 then 2 give (0·31+1)·31+2 = 33. Unsigned arithmetic wraps on overflow.
HistoryRowsCache::Fingerprint HistoryRowsCache::fingerprint_of(const records::HistoryStore& store) {
    Fingerprint f;
    f.count = store.records.size();
    for (const auto& [key, r] : store.records) {
        f.seen += r.times_seen;
        f.times += static_cast<std::uint64_t>(r.last_seen);
        f.policies = f.policies * 31u + static_cast<std::uint64_t>(r.policy);
    }
    return f;
}

const std::vector<views::HistoryRow>& HistoryRowsCache::rows_of(const records::HistoryStore& store) {
    const Fingerprint now = fingerprint_of(store);
    // The first call always builds, since fingerprint_ starts empty.
    if (fingerprint_ != now) {
        rows_ = collect_history_rows(store);
        fingerprint_ = now;
    }
    return rows_;
}

void apply_history_clicks(const records::StoreContext& ctx, records::HistoryStore& store,
                          std::optional<std::string>& history_status,
                          const std::vector<views::HistoryRowAction>& actions) {
    // Policies are applied before forgets whatever the click order.
    for (const views::HistoryRowAction& a : actions) {
        if (!a.policy) continue;
        if (auto saved = records::set_policy(ctx, store, a.key, *a.policy); !saved) {
            // Each failure overwrites the last, so only the latest message shows.
            history_status = "policy save failed: " + saved.error().message();
        }
    }
    for (const views::HistoryRowAction& a : actions) {
        if (a.policy) continue;
        if (auto saved = records::forget_device(ctx, store, a.key); !saved) {
            history_status = "forget failed: " + saved.error().message();
        }
    }
}

}  // namespace mwb::app
