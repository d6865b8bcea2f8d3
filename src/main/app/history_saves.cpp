#include "app/history_saves.hpp"

#include <string>
#include <utility>

#include "app/inbox.hpp"
#include "records/store_file.hpp"

namespace mwb::app {

void HistorySaves::start_due(const records::StoreContext& ctx, const records::HistoryStore& store,
                             ThreadStarter& threads, std::function<void()> wake) {
    if (!changed_ || in_flight_) return;
    changed_ = false;
    in_flight_ = true;
    const std::uint64_t generation = ++generation_;
    auto [tx, rx] = Channel<HistorySaveDone>::make();
    rx_.emplace(std::move(rx));
    threads.start(ThreadRole::HistorySaveWorker,
                  [order = order_, &files = ctx.files, path = store.path, text = records::history_file_text(store),
                   generation, tx = std::move(tx), wake = std::move(wake)]() mutable {
                      HistorySaveDone done{generation, std::nullopt};
                      {
                          std::lock_guard lock(order->mutex);
                          if (generation > order->written) {
                              if (auto saved = records::write_atomic(files, path, text)) {
                                  order->written = generation;
                              } else {
                                  done.error = saved.error();
                              }
                          }
                      }
                      if (tx.send(std::move(done)) && wake) wake();
                  });
}

std::vector<Error> HistorySaves::take_in() {
    std::vector<Error> failures;
    const bool had = rx_.has_value();
    for (auto& done : drain<HistorySaveDone>(rx_)) {
        in_flight_ = false;
        if (done.error) failures.push_back(std::move(*done.error));
    }
    // A worker that ended without a word (its thread was never run to the end).
    if (had && !rx_) in_flight_ = false;
    return failures;
}

Result<void> HistorySaves::in_order(const std::function<Result<void>()>& save) {
    std::lock_guard lock(order_->mutex);
    const std::uint64_t generation = ++generation_;
    changed_ = false;
    auto saved = save();
    if (saved) order_->written = generation;
    return saved;
}

}  // namespace mwb::app
