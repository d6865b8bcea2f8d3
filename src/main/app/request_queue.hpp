#pragma once
// The queue in front of a guard thread: any thread submits requests, the
// guard's thread takes them one at a time in the order they came, and the
// window can wait until every request submitted so far has been handled.
// Stopping refuses every later request and drops those not yet taken; the
// one in hand is finished by its thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace mwb::app {

template <class Request>
class RequestQueue {
public:
    // False once stopped. Thread-safe.
    bool submit(Request request) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return false;
            queue_.push_back(std::move(request));
            ++submitted_;
        }
        changed_.notify_all();
        return true;
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            done_ += queue_.size();
            queue_.clear();
        }
        changed_.notify_all();
    }

    // The next request, waiting for one; nullopt once stopped.
    std::optional<Request> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) return std::nullopt;
        Request request = std::move(queue_.front());
        queue_.pop_front();
        return request;
    }

    // The request taken last has been handled (its outcome sent).
    void done() {
        {
            std::lock_guard lock(mutex_);
            ++done_;
        }
        changed_.notify_all();
    }

    // Waits until every request submitted so far has been handled; false
    // when `timeout` passed first.
    bool wait_idle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = submitted_;
        return changed_.wait_for(lock, timeout, [&] { return stopped_ || done_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> queue_;
    std::uint64_t submitted_ = 0;
    std::uint64_t done_ = 0;
    bool stopped_ = false;
};

}  // namespace mwb::app
