#pragma once
// The HISTORY view's side in the application: its display rows, kept between
// frames while the store does not change, and the clicks of its grid applied
// to the store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/history.hpp"
#include "records/store_file.hpp"
#include "views/history_view.hpp"

namespace mwb::app {

// The display rows of the store, most recently seen first.
std::vector<views::HistoryRow> collect_history_rows(const records::HistoryStore& store);

// The grid's rows, rebuilt only when the store's records change (count,
// sightings, times or policies), so a large history is not copied and sorted
// every frame.
class HistoryRowsCache {
public:
    const std::vector<views::HistoryRow>& rows_of(const records::HistoryStore& store);
    void invalidate() { fingerprint_.reset(); }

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
    std::vector<views::HistoryRow> rows_;
};

// Applies the grid's clicks: every policy in the order clicked, then every
// forget. A failed save sets "policy save failed: {}" or "forget failed: {}"
// (the change holds in memory); the other clicks are still applied.
void apply_history_clicks(const records::StoreContext& ctx, records::HistoryStore& store,
                          std::optional<std::string>& history_status,
                          const std::vector<views::HistoryRowAction>& actions);

}  // namespace mwb::app
