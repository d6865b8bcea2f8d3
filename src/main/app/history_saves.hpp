#pragma once
// The device history's saves, in the order of the changes they carry. A
// sighting only marks the history changed; once a frame the GUI thread
// writes the store's text and hands it to a short-lived worker, one at a
// time, which replaces history.json with it. Saves made on the GUI thread
// (the history view's changes, the last one at exit) take their turn in the
// same order: a worker whose text is older than what was written already
// writes nothing, so the file never goes back to an earlier state. The
// close saves as the run does, on a worker, and waits for its saves to end.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/threads.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "records/history.hpp"

namespace mwb::app {

// A worker's save: its place in the order and its failure, if any.
struct HistorySaveDone {
    std::uint64_t generation = 0;
    std::optional<Error> error;
};

class HistorySaves {
public:
    HistorySaves() : order_(std::make_shared<Order>()) {}

    // The store changed in memory; the next `start_due` saves it.
    void note_change() { changed_ = true; }
    // A save is due or in flight.
    bool pending() const { return changed_ || in_flight_; }
    bool in_flight() const { return in_flight_; }

    // When the store changed and no save is in flight: its text goes to a
    // new worker. `wake` is called when the worker has sent its result.
    void start_due(const records::StoreContext& ctx, const records::HistoryStore& store, ThreadStarter& threads,
                   std::function<void()> wake);
    // The failures of the workers that have ended since the last call, in
    // order; starts the next save when one is due.
    std::vector<Error> take_in();

    // Waits until every worker started so far has written (or failed to
    // write) and sent its result; `take_in` then has every failure.
    void wait_for_saves();

    // Runs `save` (a save of the whole store on this thread) in its turn:
    // after the save in flight, before every later one.
    Result<void> in_order(const std::function<Result<void>()>& save);

private:
    struct Order {
        std::mutex mutex;
        std::uint64_t written = 0;  // the newest generation in the file
        std::uint64_t ended = 0;    // the workers that have sent their result
        std::condition_variable ended_changed;
    };
    std::shared_ptr<Order> order_;
    std::uint64_t generation_ = 0;
    std::uint64_t started_ = 0;  // the workers started
    bool changed_ = false;
    bool in_flight_ = false;
    std::optional<Channel<HistorySaveDone>::Receiver> rx_;
};

}  // namespace mwb::app
