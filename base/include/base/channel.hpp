#pragma once
// An unbounded one-way queue between threads. The receiving end belongs to the
// GUI thread, which polls it without blocking; a send fails once the receiver
// has been dropped, which is how a sending thread learns to end, and the
// receiver learns that every sending end is gone once its queue runs dry.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mwb {

template <class T>
class Channel {
    struct Shared {
        std::mutex mutex;
        std::deque<T> queue;
        bool receiver_alive = true;
        std::size_t senders = 0;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Shared> s) : shared_(std::move(s)) { attach(); }
        Sender(const Sender& other) : shared_(other.shared_) { attach(); }
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        Sender& operator=(const Sender& other) {
            if (this != &other) {
                detach();
                shared_ = other.shared_;
                attach();
            }
            return *this;
        }
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                detach();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        ~Sender() { detach(); }

        // False when the receiver is gone (or this end was moved from); the
        // value is then dropped.
        bool send(T value) const {
            if (!shared_) return false;
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(value));
            return true;
        }

    private:
        void attach() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
        void detach() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            --shared_->senders;
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                release();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        // The oldest value, or nullopt when the queue is empty. Never blocks.
        std::optional<T> try_recv() {
            std::lock_guard lock(shared_->mutex);
            if (shared_->queue.empty()) return std::nullopt;
            T v = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            return v;
        }

        // True once every sending end is gone and nothing waits in the queue:
        // no value will ever arrive again. Never blocks.
        bool disconnected() const {
            std::lock_guard lock(shared_->mutex);
            return shared_->senders == 0 && shared_->queue.empty();
        }

    private:
        void release() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            shared_->queue.clear();
        }
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<Shared>();
        return {Sender(s), Receiver(s)};
    }
};

}  // namespace mwb
