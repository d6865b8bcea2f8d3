#pragma once
// A device history of many records written into a simulated machine's data
// folder, for the benchmarks that measure against a large history.

#include <cstddef>
#include <string>

#include "platform/sim/machine.hpp"
#include "records/history.hpp"

namespace mwb::bench {

inline void seed_history(sim::Machine& machine, std::size_t records) {
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    auto path = records::data_file_path(ctx, "history.json");
    if (!path) return;
    records::HistoryStore store{*path, {}, std::nullopt};
    for (std::size_t i = 0; i < records; ++i) {
        DeviceKey key = DeviceKey::serial("SEEN" + std::to_string(1000000 + i));
        store.records.emplace(key, records::new_history_record(key, "", "", "S", 1718000000));
    }
    (void)records::save_history(ctx, store);
}

}  // namespace mwb::bench
