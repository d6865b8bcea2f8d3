// The disk guard: its decisions before and after the history loads, and the
// App over it with the listener and the guard on their own threads, as in
// the program.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app_fixture.hpp"
#include "app/disk_guard.hpp"
#include "device_control/storage_policy.hpp"
#include "records/history.hpp"

namespace mwb::app::test {
namespace {

using records::Policy;

// --- the guard alone, one request at a time --------------------------------

class Guard : public AppFixture {
protected:
    std::optional<Channel<GuardOutcome>::Receiver> receiver;
    std::unique_ptr<DiskGuard> guard;

    Guard() {
        auto [tx, rx] = Channel<GuardOutcome>::make();
        receiver.emplace(std::move(rx));
        guard = std::make_unique<DiskGuard>(GuardPorts{machine.disks(), machine.clock()}, std::move(tx),
                                            std::function<void()>{});
    }
    std::vector<GuardOutcome> taken() {
        std::vector<GuardOutcome> out;
        while (auto o = receiver->try_recv()) out.push_back(std::move(*o));
        return out;
    }
    void publish(bool armed, bool loaded, std::map<DeviceKey, Policy> policies = {}) {
        guard->publish(
            GuardSnapshot{armed, loaded, std::make_shared<const std::map<DeviceKey, Policy>>(std::move(policies))});
    }
    bool read_only(std::uint32_t n) { return machine.disks().disk(n).value().read_only; }
};

TEST_F(Guard, ADiskThatArrivedBeforeTheHistoryLoadedIsDecidedAgainWhenItsPolicyAsksForABlock) {
    // Disarmed: three disks arrive before the history is loaded, none is blocked.
    publish(false, false);
    const char* serials[] = {"AUTO", "READONLY", "WRITABLE", "NEW"};
    for (std::uint32_t n = 2; n <= 5; ++n) {
        machine.disks().add(usb_disk(n, serials[n - 2]));
        guard->handle(arrival(n, start_ms - 40 * n));
    }
    // Armed, still before the load: a disk whose stored policy keeps it
    // writable is blocked like any disk without a policy.
    publish(true, false);
    machine.disks().add(usb_disk(6, "WRITABLE2"));
    guard->handle(arrival(6));
    auto before = taken();
    ASSERT_EQ(before.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(std::get<ArrivalOutcome>(before[i]).timing) << i;
    EXPECT_TRUE(std::get<ArrivalOutcome>(before[4]).timing);
    EXPECT_TRUE(read_only(6));

    // The history loads: the two disks whose policy blocks are blocked, with
    // the time they arrived; nothing is unblocked.
    publish(false, true,
            {{DeviceKey::serial("AUTO"), Policy::AutoBlock},
             {DeviceKey::serial("READONLY"), Policy::WhitelistReadOnly},
             {DeviceKey::serial("WRITABLE"), Policy::WhitelistReadWrite},
             {DeviceKey::serial("WRITABLE2"), Policy::WhitelistReadWrite}});
    guard->handle(RedecideRequest{});
    auto after = taken();
    ASSERT_EQ(after.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        const auto& o = std::get<SwitchOutcome>(after[i]);
        EXPECT_TRUE(o.redecided);
        EXPECT_EQ(o.request.disk_number, 2 + i);
        EXPECT_EQ(o.request.key, DeviceKey::serial(serials[i]));
        ASSERT_TRUE(o.timing && *o.timing);
        EXPECT_EQ((*o.timing)->arrived_at_unix_ms, start_ms - 40 * (2 + i));
    }
    EXPECT_TRUE(read_only(2));
    EXPECT_TRUE(read_only(3));
    EXPECT_FALSE(read_only(4));
    EXPECT_FALSE(read_only(5));
    EXPECT_TRUE(read_only(6)) << "a block is never taken back by a late policy";

    // Decided once: a second load changes nothing.
    guard->handle(RedecideRequest{});
    EXPECT_TRUE(taken().empty());
}

// --- the App over the guard -----------------------------------------------------

class GuardedApp : public AppFixture {
protected:
    GuardedApp() {
        start();
        finish_workers();
    }
    const DiskRow& row(const DeviceKey& key) { return app->disks.rows.at(key); }
    bool read_only(std::uint32_t n) { return machine.disks().disk(n).value().read_only; }
    std::size_t blocks(const std::vector<AuditEvent>& events) {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const AuditEvent& e) {
            return std::holds_alternative<audit::DeviceBlocked>(e.value());
        }));
    }
};

TEST_F(GuardedApp, AnArrivalIsSwitchedReadOnlyWhileTheWindowTakesNothingIn) {
    app->toggle_armed();
    machine.disks().arrive(usb_disk(2, "AWAY"));
    // No frame runs: the listener hands the arrival to the guard, which
    // switches the disk on its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!read_only(2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(read_only(2));
    EXPECT_TRUE(app->disks.rows.empty()) << "the window has taken nothing in yet";

    const auto key = DeviceKey::serial("AWAY");
    frame_until([&] { return app->disks.rows.contains(key); });
    EXPECT_EQ(row(key).state, DiskRowState::Blocked);
    const auto events = audit_events_since(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (AuditEvent{arrived_event(key, 2, "AWAY")}));
    EXPECT_TRUE(std::holds_alternative<audit::DeviceBlocked>(events[1].value()));
}

TEST_F(GuardedApp, AnExaminersUnblockAndAnArrivalOfTheSameDiskNeverCross) {
    const auto key = DeviceKey::serial("RACE");
    app->toggle_armed();
    machine.disks().add(usb_disk(2, "RACE"));
    arrive(arrival(2));
    ASSERT_EQ(row(key).state, DiskRowState::Blocked);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Pulled; then plugged in again at the moment the examiner clicks
        // Unblock on its row.
        const std::uint32_t seen = row(key).seen;
        machine.disks().leave(2);
        frame_until([&] { return row(key).departed; });
        std::thread plug([&] { machine.disks().arrive(usb_disk(2, "RACE")); });
        if (round % 2 == 0) std::this_thread::yield();
        app->unblock_device(key, 2, "operator-cleared");
        plug.join();
        frame_until([&] { return row(key).seen > seen; });
        settle();
        // Whichever came first, the row says what the disk is.
        EXPECT_EQ(row(key).state == DiskRowState::Blocked, read_only(2)) << row(key).note;
        EXPECT_EQ(row(key).state == DiskRowState::Unblocked, !read_only(2)) << row(key).note;
        EXPECT_FALSE(row(key).departed);
        // An Unblock holds for its device in this run: blocked again by hand
        // for the next round.
        if (!read_only(2)) block(key, 2, start_ms);
        ASSERT_TRUE(read_only(2));
    }
}

TEST_F(GuardedApp, ArmingWhileDisksArriveDecidesEachByTheStateItMet) {
    std::atomic<bool> done{false};
    std::thread plugging([&] {
        for (std::uint32_t n = 2; n < 22; ++n) {
            machine.disks().arrive(usb_disk(n, "SNAP" + std::to_string(n)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    while (!done) {
        app->toggle_armed();
        app->take_in_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    plugging.join();
    frame_until([&] { return app->disks.rows.size() == 20u; });
    settle();

    std::size_t armed_arrivals = 0;
    for (const auto& [key, r] : app->disks.rows) {
        EXPECT_EQ(r.state == DiskRowState::Blocked, r.armed_at_arrival) << key.text_form();
        EXPECT_EQ(read_only(r.disk_number), r.armed_at_arrival) << key.text_form();
        if (r.armed_at_arrival) ++armed_arrivals;
    }
    const auto events = audit_events();
    EXPECT_EQ(blocks(events), armed_arrivals);
}

TEST_F(GuardedApp, ADiskWithoutASerialOnTheNumberOfAnUnblockedOneStartsAfresh) {
    const auto bare = DeviceKey::composite(0x1234, 0x5678, 3);
    app->toggle_armed();
    auto old_disk = usb_disk(3, "");
    old_disk.model = "Old Disk";
    machine.disks().add(old_disk);
    arrive(arrival(3, start_ms, 0x1234, 0x5678));
    app->start_disk_refresh();
    finish_workers();
    ASSERT_EQ(row(bare).model, "Old Disk");
    unblock(bare, 3, "operator-cleared");
    ASSERT_EQ(row(bare).state, DiskRowState::Unblocked);
    ASSERT_FALSE(read_only(3));

    // The disk leaves: its row says so and claims nothing.
    machine.disks().leave(3);
    frame_until([&] { return row(bare).departed; });

    // Another disk without a serial, with the same ids, takes number 3.
    auto new_disk = usb_disk(3, "");
    new_disk.model = "New Disk";
    machine.disks().add(new_disk);
    arrive(arrival(3, start_ms, 0x1234, 0x5678));
    EXPECT_FALSE(row(bare).departed);
    app->start_disk_refresh();
    finish_workers();
    const DiskRow& r = row(bare);
    EXPECT_EQ(r.state, DiskRowState::Blocked);
    EXPECT_TRUE(read_only(3));
    EXPECT_EQ(r.seen, 1u);
    EXPECT_TRUE(r.note.starts_with("set readonly @ T+")) << r.note;
    EXPECT_EQ(r.model, "New Disk");
}

TEST_F(GuardedApp, ARemovedDiskIsNoLongerCountedAsBlockedNorAsWritable) {
    // One disk attached before the start (met through the disk list), one
    // that arrives while armed.
    stop();
    machine.disks().add(usb_disk(1, "BEFORE"));
    start();
    finish_workers();
    const auto before = DeviceKey::serial("BEFORE");
    const auto armed = DeviceKey::serial("ARMED");
    ASSERT_TRUE(app->disks.rows.contains(before));
    EXPECT_EQ(app->disks.writable_before_arming_count(false), 0u) << "counted only while armed";
    app->toggle_armed();
    EXPECT_EQ(app->disks.writable_before_arming_count(true), 1u);
    machine.disks().arrive(usb_disk(2, "ARMED"));
    frame_until([&] { return app->disks.rows.contains(armed); });
    EXPECT_EQ(app->disks.blocked_count(), 1u);
    EXPECT_EQ(app->disks.writable_before_arming_count(true), 1u) << "the armed arrival was blocked";

    machine.disks().leave(2);
    frame_until([&] { return row(armed).departed; });
    EXPECT_EQ(row(armed).state, DiskRowState::Blocked) << "the row keeps what was done";
    EXPECT_EQ(app->disks.blocked_count(), 0u);
    EXPECT_TRUE(app->disks.blocked_disk_numbers().empty());

    // A disk met through the disk list is looked for by the guard.
    machine.disks().leave(1);
    frame_until([&] { return row(before).departed; });
    EXPECT_EQ(app->disks.writable_before_arming_count(true), 0u);
}

TEST_F(GuardedApp, TheSightingsOfAFrameAreSavedOnceAndNeverOverANewerSave) {
    const auto one = DeviceKey::serial("ONE");
    const auto two = DeviceKey::serial("TWO");
    machine.disks().add(usb_disk(2, "ONE"));
    machine.disks().add(usb_disk(3, "TWO"));
    app->handle_disk_arrived(arrival(2));
    app->handle_disk_arrived(arrival(3));
    settle();
    app->take_in_frame();
    EXPECT_EQ(threads.queued(ThreadRole::HistorySaveWorker), 1u) << "one save for both sightings";

    // The examiner sets a policy while that save waits: saved on the
    // window's thread, it is the newer; the waiting save writes nothing.
    store_policy(one, Policy::AutoBlock);
    threads.run_workers(ThreadRole::HistorySaveWorker);
    app->take_in_frame();
    EXPECT_EQ(threads.queued(ThreadRole::HistorySaveWorker), 0u);
    auto saved = records::load_history(app->stores.context);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->records.size(), 2u);
    EXPECT_EQ(saved->records.at(one).policy, Policy::AutoBlock);
    EXPECT_EQ(saved->records.at(two).times_seen, 1u);
    EXPECT_FALSE(app->stores.history_status);

    // A sighting left unsaved at the end is saved before SessionEnd.
    machine.disks().add(usb_disk(4, "LAST"));
    arrive(arrival(4));
    app->on_exit();
    saved = records::load_history(app->stores.context);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->records.contains(DeviceKey::serial("LAST")));
}

}  // namespace
}  // namespace mwb::app::test
