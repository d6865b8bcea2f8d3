/*
 * Writes the history file on worker threads, starting at most one at a time from start_due. Every
 * write, on a worker or in in_order, takes a generation number and writes under the shared mutex,
 * so an older text never replaces a newer one on disk. take_in drains the workers' results and
 * clears in_flight_. wait_for_saves blocks until every started worker has ended.
 */
#include "app/history_saves.hpp"

#include <string>
#include <utility>

#include "app/inbox.hpp"
#include "records/store_file.hpp"

namespace mwb::app {

void HistorySaves::start_due(const records::StoreContext& ctx, const records::HistoryStore& store,
                             ThreadStarter& threads, std::function<void()> wake) {
    // Flags are set before the thread starts: a change made meanwhile sets changed_ again and is
    // saved by the next call after take_in clears in_flight_.
    if (!changed_ || in_flight_) return;
    changed_ = false;
    in_flight_ = true;
    const std::uint64_t generation = ++generation_;
    ++started_;
    auto [tx, rx] = Channel<HistorySaveDone>::make();
    rx_.emplace(std::move(rx));
    // The text is rendered now, on the caller's thread. The worker keeps a reference to ctx.files,
    // which must outlive it.
    threads.start(ThreadRole::HistorySaveWorker,
                  [order = order_, &files = ctx.files, path = store.path, text = records::history_file_text(store),
                   generation, tx = std::move(tx), wake = std::move(wake)]() mutable {
                      bool sent = false;
                      {
                          std::lock_guard lock(order->mutex);
                          HistorySaveDone done{generation, std::nullopt};
                          // When in_order has written generation 5 and this worker holds 4, it
                          // skips the write and reports no error.
                          if (generation > order->written) {
                              if (auto saved = records::write_atomic(files, path, text)) {
                                  order->written = generation;
                              } else {
                                  done.error = saved.error();
                              }
                          }
                          // Sent before the end is counted, so that a wait
                          // for the saves finds every result in the channel.
                          sent = tx.send(std::move(done));
                          ++order->ended;
                      }
                      // Notified after the lock is released, so waiters wake without having to
                      // block on the mutex again.
                      order->ended_changed.notify_all();
                      if (sent && wake) wake();
                  });
}

void HistorySaves::wait_for_saves() {
    std::unique_lock lock(order_->mutex);
    order_->ended_changed.wait(lock, [&] { return order_->ended >= started_; });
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
    // Under the mutex, this save gets a generation newer than any worker started before, so such a
    // worker skips its older text.
    const std::uint64_t generation = ++generation_;
    // The synchronous save covers any pending change, so start_due has nothing left to write.
    changed_ = false;
    auto saved = save();
    if (saved) order_->written = generation;
    return saved;
}

}  // namespace mwb::app
