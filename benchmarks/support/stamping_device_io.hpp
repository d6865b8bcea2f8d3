#pragma once
// A device port that notes when a read-only request (the disk-attributes
// control code) is sent and when it has completed, also for each disk number,
// for the race-window benchmarks. The notes may be read and awaited from
// another thread.

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/device_io.hpp"

namespace mwb::bench {

class StampingDeviceIo final : public platform::DeviceIo {
public:
    using Clock = std::chrono::steady_clock;

    explicit StampingDeviceIo(platform::DeviceIo& inner) : inner_(inner) {}
    Result<std::unique_ptr<platform::Device>> open(std::string_view path, platform::DeviceAccess access) override {
        auto device = inner_.open(path, access);
        if (!device) return device;
        return std::unique_ptr<platform::Device>(
            std::make_unique<Stamping>(std::move(*device), *this, physical_drive_number(path)));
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
    // Waits for a completion of disk `disk_number`'s request later than
    // `since`; false after `limit`.
    bool wait_completed(std::uint32_t disk_number, Clock::time_point since, Clock::time_point& at,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        auto done = [&] {
            auto it = completed_by_disk_.find(disk_number);
            return it != completed_by_disk_.end() && it->second > since;
        };
        bool ok = done_.wait_for(lock, limit, done);
        if (ok) at = completed_by_disk_[disk_number];
        return ok;
    }

private:
    class Stamping final : public platform::Device {
    public:
        Stamping(std::unique_ptr<platform::Device> inner, StampingDeviceIo& owner,
                 std::optional<std::uint32_t> disk_number)
            : inner_(std::move(inner)), owner_(owner), disk_number_(disk_number) {}
        Result<std::string> control(std::uint32_t code, std::string_view input, std::size_t output_size) override {
            const bool read_only_request = code == platform::ioctl_disk_set_disk_attributes;
            if (read_only_request) owner_.stamp(owner_.sent_, std::nullopt);
            auto r = inner_->control(code, input, output_size);
            if (read_only_request) owner_.stamp(owner_.completed_, disk_number_);
            return r;
        }

    private:
        std::unique_ptr<platform::Device> inner_;
        StampingDeviceIo& owner_;
        std::optional<std::uint32_t> disk_number_;
    };

    // N of a path \\.\PhysicalDriveN.
    static std::optional<std::uint32_t> physical_drive_number(std::string_view path) {
        constexpr std::string_view prefix = "\\\\.\\PhysicalDrive";
        if (!path.starts_with(prefix)) return std::nullopt;
        std::uint32_t n = 0;
        const char* end = path.data() + path.size();
        auto [at, error] = std::from_chars(path.data() + prefix.size(), end, n);
        if (error != std::errc() || at != end) return std::nullopt;
        return n;
    }

    void stamp(Clock::time_point& which, std::optional<std::uint32_t> disk_number) {
        std::lock_guard lock(mutex_);
        which = Clock::now();
        if (disk_number) completed_by_disk_[*disk_number] = which;
        done_.notify_all();
    }

    platform::DeviceIo& inner_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    Clock::time_point sent_{};
    Clock::time_point completed_{};
    std::map<std::uint32_t, Clock::time_point> completed_by_disk_;
};

}  // namespace mwb::bench
