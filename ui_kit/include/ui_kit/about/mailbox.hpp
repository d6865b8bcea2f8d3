#pragma once
// A one-way hand-over of one worker's result to the GUI thread. The worker
// keeps the sending end, the About window the receiving end, which it polls
// once a frame without waiting. Dropping the receiving end drops whatever was
// sent or will be sent; a send after that is ignored.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mwb::ui_kit::about {

template <class T>
class Mailbox {
    struct Shared {
        std::mutex mutex;
        std::optional<T> value;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
        // False when the receiving end is gone; the value is then dropped.
        bool send(T value) const {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->value = std::move(value);
            return true;
        }

    private:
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

        // The value once it has arrived; never blocks.
        std::optional<T> try_take() {
            std::lock_guard lock(shared_->mutex);
            std::optional<T> v = std::move(shared_->value);
            shared_->value.reset();
            return v;
        }

    private:
        void release() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            shared_->value.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<Shared>();
        return {Sender(s), Receiver(s)};
    }
};

}  // namespace mwb::ui_kit::about
