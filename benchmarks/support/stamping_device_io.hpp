#pragma once
// A device port that notes when a read-only request (the disk-attributes
// control code) is sent and when it has completed, for the race-window
// benchmarks. The notes may be read and awaited from another thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/device_io.hpp"

namespace mwb::bench {

class StampingDeviceIo final : public platform::DeviceIo {
public:
    using Clock = std::chrono::steady_clock;

    explicit StampingDeviceIo(platform::DeviceIo& inner) : inner_(inner) {}
    Result<std::unique_ptr<platform::Device>> open(std::string_view path, platform::DeviceAccess access) override {
        auto device = inner_.open(path, access);
        if (!device) return device;
        return std::unique_ptr<platform::Device>(std::make_unique<Stamping>(std::move(*device), *this));
    }

    Clock::time_point sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Waits for a completion later than `since`; false after 10 s.
    bool wait_completed(Clock::time_point since, Clock::time_point& at) {
        std::unique_lock lock(mutex_);
        bool ok = done_.wait_for(lock, std::chrono::seconds(10), [&] { return completed_ > since; });
        at = completed_;
        return ok;
    }

private:
    class Stamping final : public platform::Device {
    public:
        Stamping(std::unique_ptr<platform::Device> inner, StampingDeviceIo& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        Result<std::string> control(std::uint32_t code, std::string_view input, std::size_t output_size) override {
            const bool read_only_request = code == platform::ioctl_disk_set_disk_attributes;
            if (read_only_request) owner_.stamp(owner_.sent_);
            auto r = inner_->control(code, input, output_size);
            if (read_only_request) owner_.stamp(owner_.completed_);
            return r;
        }

    private:
        std::unique_ptr<platform::Device> inner_;
        StampingDeviceIo& owner_;
    };

    void stamp(Clock::time_point& which) {
        std::lock_guard lock(mutex_);
        which = Clock::now();
        done_.notify_all();
    }

    platform::DeviceIo& inner_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    Clock::time_point sent_{};
    Clock::time_point completed_{};
};

}  // namespace mwb::bench
