#pragma once
// An App over a simulated machine. The PnP listener, the two guards, the
// disk guard's lanes and the report export run on real threads (joined at
// the end); the disk-list, lockdown, history-save and shadow workers wait in
// a queue until the test runs them, so a test decides when a worker's result
// exists.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/sim_machine_access.hpp"
#include "audit_log/audit_entry.hpp"
#include "platform/sim/machine.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace mwb {
inline void PrintTo(const DeviceKey& k, std::ostream* os) { *os << k.text_form(); }
}  // namespace mwb

namespace mwb::audit {
// Failures show an event as its JSON line.
inline void PrintTo(const AuditEvent& e, std::ostream* os) { *os << e.serialize_compact().value_or("?"); }
}  // namespace mwb::audit

namespace mwb::app::test {

using audit::AuditEvent;

class ManualThreads final : public ThreadStarter {
public:
    ~ManualThreads() override { join_listeners(); }

    void start(ThreadRole role, std::function<void()> body) override {
        std::lock_guard lock(mutex_);
        if (role == ThreadRole::PnpListener || role == ThreadRole::DiskGuard || role == ThreadRole::HidGuard ||
            role == ThreadRole::DiskLane || role == ThreadRole::ReportExportWorker || live_.contains(role)) {
            listeners_.emplace_back(std::move(body));
        } else {
            queued_.push_back({role, std::move(body)});
        }
    }
    // Runs the queued workers (of `role` only, when given) on the calling
    // thread, oldest first; each ends, dropping its sending end.
    std::size_t run_workers(std::optional<ThreadRole> role = std::nullopt) {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> body;
            {
                std::lock_guard lock(mutex_);
                auto it = std::find_if(queued_.begin(), queued_.end(),
                                       [&](const auto& q) { return !role || q.role == *role; });
                if (it == queued_.end()) return ran;
                body = std::move(it->body);
                queued_.erase(it);
            }
            body();
            ++ran;
        }
    }
    // The workers of `role`, those queued and those started from now on,
    // run on threads of their own.
    void run_live(ThreadRole role) {
        std::lock_guard lock(mutex_);
        live_.insert(role);
        for (auto it = queued_.begin(); it != queued_.end();) {
            if (it->role != role) {
                ++it;
                continue;
            }
            listeners_.emplace_back(std::move(it->body));
            it = queued_.erase(it);
        }
    }
    std::size_t queued(ThreadRole role) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(queued_.begin(), queued_.end(), [&](const auto& q) { return q.role == role; }));
    }
    void join_listeners() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(listeners_);
        }
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
    }

private:
    struct Queued {
        ThreadRole role;
        std::function<void()> body;
    };
    mutable std::mutex mutex_;
    std::vector<std::thread> listeners_;
    std::deque<Queued> queued_;
    std::set<ThreadRole> live_;
};

// Polls `done` for at most 20 s: for what another thread does.
template <class Pred>
bool eventually(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline constexpr std::int64_t start_ms = 1'718'000'000'250;

class AppFixture : public ::testing::Test {
protected:
    mwb::test::TempDir dir;
    sim::Machine machine{dir.path()};
    mwb::test::FaultyFiles files{machine.files()};
    ManualThreads threads;
    std::unique_ptr<App> app;

    AppFixture() { at_time(start_ms); }
    ~AppFixture() override { stop(); }

    void at_time(std::int64_t ms) { machine.set_time(SystemTime(std::chrono::milliseconds(ms))); }

    // Set before start(): the App's wake-up, a device port in place of the
    // machine's, and the disk guard's answer limit in place of its 10 s.
    std::function<void()> wake;
    platform::DeviceIo* device_io = nullptr;
    std::optional<std::chrono::milliseconds> answer_limit;

    MachineAccess access() {
        MachineAccess a =
            sim_machine_access(machine, threads, SimPortOverrides{.files = &files, .device_io = device_io});
        a.disk_answer_limit = answer_limit;
        return a;
    }
    // Starts the App and lets its store loader finish, as the first frames
    // of a run would; the HID guard's first enumeration is taken in.
    App& start() {
        start_loading();
        finish_loading();
        settle_hid();
        return *app;
    }
    // Starts the App; its store loader waits until finish_loading().
    App& start_loading() {
        app = std::make_unique<App>(access(), wake);
        return *app;
    }
    // Runs the store loader and takes in what it sent.
    void finish_loading() {
        threads.run_workers(ThreadRole::StoreLoader);
        for (auto& m : drain<StoreLoadMsg>(app->inbox.stores)) app->take_in_store_load(std::move(m));
    }
    // Closes the App as the window's close does; its history saves run on
    // their workers as they come.
    void close(CloseWait wait = CloseWait::ForDevices,
               std::chrono::milliseconds lockdown_wait = lockdown_wait_at_exit) {
        threads.run_live(ThreadRole::HistorySaveWorker);
        app->on_exit(wait, lockdown_wait);
    }
    // Drops the App and ends the listener thread and the waits for slow
    // disks.
    void stop() {
        app.reset();
        machine.notifications().close();
        machine.disks().end_waits();
        threads.join_listeners();
    }

    platform::Path folder() const { return dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo"; }
    platform::Path audit_path() const { return folder() / "audit.jsonl"; }
    void place(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(folder());
        mwb::test::spit(folder() / name, content);
    }
    // A device history of one disk with a serial, seen three times before.
    void place_history(const std::string& key_serial, const std::string& policy, const std::string& last_serial) {
        place("history.json", R"({"version": 1, "records": [{"key": {"Serial": ")" + key_serial + R"("}, "policy": ")" +
                                  policy + R"(", "last_model": "", "last_vendor": "", "last_serial": ")" + last_serial +
                                  R"(", "first_seen": 1, "last_seen": 2, "times_seen": 3, "note": ""}]})");
    }

    // The events of audit.jsonl, in order.
    std::vector<AuditEvent> audit_events() const {
        std::vector<AuditEvent> out;
        std::string text = mwb::test::slurp(audit_path());
        if (text == "<missing>") return out;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t lf = text.find('\n', start);
            if (lf == std::string::npos) lf = text.size();
            auto entry = audit::parse_audit_entry(std::string_view(text).substr(start, lf - start));
            if (!entry) {
                ADD_FAILURE() << "audit line: " << entry.error().message();
                break;
            }
            out.push_back(std::move(entry->event));
            start = lf + 1;
        }
        return out;
    }
    // The events appended since `before` were read.
    std::vector<AuditEvent> audit_events_since(std::size_t before) const {
        auto all = audit_events();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }

    // A USB flash disk of the simulated machine.
    static sim::SimDisk usb_disk(std::uint32_t number, const std::string& serial, char letter = 'E') {
        sim::SimDisk d;
        d.number = number;
        d.interface_path = sim::SimDisk::usbstor_path("SIM" + std::to_string(number));
        d.descriptor = sim::SimDisk::descriptor_with_serial(serial);
        d.model = "Flash Disk " + std::to_string(number);
        d.volumes.push_back({letter, "VOL" + std::to_string(number), "exFAT", 1000u * (number + 1), 10u * number});
        return d;
    }

    // Frames until `done` holds (the listener works on its own thread).
    template <class Pred>
    void frame_until(Pred done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the awaited frame never came";
                return;
            }
            app->take_in_frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Runs the shadow action's worker and takes its result in.
    void finish_shadow() {
        threads.run_workers(ThreadRole::ShadowWorker);
        app->take_in_frame();
    }
    // Runs the queued workers and takes their results in, with what the
    // disk guard answers for a disk list (the disks it names).
    void finish_workers() {
        threads.run_workers();
        app->take_in_frame();
        settle();
    }
    // Waits for the disk guard to handle what it was given and takes its
    // outcomes in.
    void settle() { EXPECT_TRUE(app->settle_disk_guard(std::chrono::seconds(10))) << "the disk guard never settled"; }
    // The same for the HID guard.
    void settle_hid() { EXPECT_TRUE(app->settle_hid_guard(std::chrono::seconds(10))) << "the HID guard never settled"; }
    // Whether the simulated device is present and disabled, read under the
    // device tree's lock (the HID guard may be acting on it).
    bool node_disabled(std::string_view instance_id) {
        auto node = machine.usb_devices().node(instance_id);
        return node && node->disabled();
    }
    // An arrival, Block and Unblock as the listener and the grid hand them
    // to the guard, and their outcomes taken in.
    void arrive(const DiskArrived& e) {
        app->handle_disk_arrived(e);
        settle();
    }
    // Arming or disarming, and its entry taken in: the guard arms in its
    // order, after what it decided before.
    void toggle_armed() {
        app->toggle_armed();
        settle();
    }
    // The row the grid shows for `key` (its latest attachment).
    RowId row_id(const DeviceKey& key) const {
        auto row = app->disks.rows.find(key);
        return {key, row == app->disks.rows.end() ? 0 : row->second.attachment};
    }
    void block(const DeviceKey& key, std::uint32_t n, std::int64_t at) {
        app->block_device(row_id(key), n, at);
        settle();
    }
    void unblock(const DeviceKey& key, std::uint32_t n, std::string_view reason) {
        app->unblock_device(row_id(key), n, reason);
        settle();
    }
    // The disk leaves, and the App has taken in the guard's word of it.
    void unplug(std::uint32_t n) {
        auto known = app->disks.ids_by_number.find(n);
        const std::optional<RowId> key =
            known == app->disks.ids_by_number.end() ? std::nullopt : std::optional<RowId>(known->second);
        machine.disks().leave(n);
        frame_until([&] {
            if (!key) return machine.notifications().pending() == 0;
            auto row = app->disks.rows.find(*key);
            return row == app->disks.rows.end() || row->second.departed || !row->second.holds_number;
        });
        settle();
    }
    // Stores a device's policy as the history view does (the guard decides
    // from it at once).
    void store_policy(const DeviceKey& key, records::Policy policy) {
        app->apply_history_changes({HistoryChange{key, policy}});
        EXPECT_FALSE(app->stores.history_status && app->stores.history_status->failure);
    }
    // The history's pending save runs on its worker and its result is taken in.
    void save_history_now() {
        app->take_in_frame();
        threads.run_workers(ThreadRole::HistorySaveWorker);
        app->take_in_frame();
    }
};

inline const std::string session_start_line =
    R"({"kind":"session_start","product_id":"marrowby-did-ezodizo","version":"1.1.0"})";

inline std::string disk_path(std::uint32_t disk_number) {
    return sim::SimDisk::usbstor_path("SIM" + std::to_string(disk_number));
}

inline audit::SessionStart session_start() { return {"marrowby-did-ezodizo", "1.1.0"}; }

// DeviceArrived of a disk of the fixture's making, without USB ids.
inline audit::DeviceArrived arrived_event(const DeviceKey& key, std::uint32_t n, const std::string& serial) {
    return {key.text_form(), n, disk_path(n), std::nullopt, std::nullopt, "", serial};
}

// DeviceBlocked of a block whose three times are all `at`.
inline audit::DeviceBlocked blocked_event(const DeviceKey& key, std::uint32_t n, std::int64_t at = start_ms) {
    return {key.text_form(), n, at, at, at, 0, false};
}

inline DiskArrived arrival(std::uint32_t disk_number, std::uint64_t at_ms = start_ms,
                           std::optional<std::uint16_t> vid = std::nullopt,
                           std::optional<std::uint16_t> pid = std::nullopt) {
    return DiskArrived{disk_path(disk_number), disk_number, at_ms, vid, pid};
}

}  // namespace mwb::app::test
