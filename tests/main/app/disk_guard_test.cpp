// The disk guard: its decisions before and after the history loads, and the
// App over it with the listener, the guard and its lanes on their own
// threads, as in the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "app/app_fixture.hpp"
#include "app/disk_guard.hpp"
#include "audit_log/verify_chain.hpp"
#include "device_control/physical_disk.hpp"
#include "device_control/storage_policy.hpp"
#include "platform/sim/win_errors.hpp"
#include "records/history.hpp"

namespace mwb::app::test {
namespace {

using namespace std::chrono_literals;
using records::Policy;

// A device port that holds every open of one interface path (a disk's
// number is asked through it) until the test lets it go: a disk slow to say
// its number.
class HeldNumberQuery final : public platform::DeviceIo {
public:
    explicit HeldNumberQuery(platform::DeviceIo& inner) : inner_(inner) {}

    // Holds every open of `path`, or only the next `opens` of them after
    // letting `skip` through.
    void hold(std::string path, std::optional<int> opens = std::nullopt, int skip = 0) {
        std::lock_guard lock(mutex_);
        held_ = std::move(path);
        opens_left_ = opens;
        skip_ = skip;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_.reset();
        }
        released_.notify_all();
    }
    bool waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    Result<std::unique_ptr<platform::Device>> open(std::string_view path, platform::DeviceAccess access) override {
        {
            std::unique_lock lock(mutex_);
            if (held_ && *held_ == path && skip_ > 0) {
                --skip_;
            } else if (held_ && *held_ == path && opens_left_.value_or(1) > 0) {
                if (opens_left_) --*opens_left_;
                ++waiting_;
                released_.wait(lock, [&] { return !held_; });
                --waiting_;
            }
        }
        return inner_.open(path, access);
    }

private:
    platform::DeviceIo& inner_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::optional<std::string> held_;
    std::optional<int> opens_left_;
    int skip_ = 0;
    int waiting_ = 0;
};

// An arrival as the listener hands it over: its path and time, no number.
DiskArrived notified(const std::string& path) {
    return DiskArrived{path, std::nullopt, start_ms, std::nullopt, std::nullopt};
}

// --- the guard alone -------------------------------------------------------------

class Guard : public AppFixture {
protected:
    HeldNumberQuery port{machine.disks()};
    std::optional<Channel<GuardOutcome>::Receiver> receiver;
    std::shared_ptr<DiskGuard> guard;

    Guard() {
        auto [tx, rx] = Channel<GuardOutcome>::make();
        receiver.emplace(std::move(rx));
        guard = std::make_shared<DiskGuard>(GuardPorts{port, machine.clock(), threads}, std::move(tx),
                                            std::function<void()>{});
        threads.start(ThreadRole::DiskGuard, [g = guard] { g->run(); });
    }
    ~Guard() override {
        port.release();
        guard->stop();
        threads.join_listeners();
    }
    // Hands `r` over and waits until the guard has answered it.
    void handle(GuardRequest r) {
        ASSERT_TRUE(guard->submit(std::move(r)));
        ASSERT_TRUE(guard->wait_idle(10s));
    }
    std::vector<GuardOutcome> taken() {
        std::vector<GuardOutcome> out;
        while (auto o = receiver->try_recv()) out.push_back(std::move(*o));
        return out;
    }
    void publish(bool loaded, std::map<DeviceKey, Policy> policies = {}) {
        guard->publish(GuardSnapshot{loaded, std::make_shared<const std::map<DeviceKey, Policy>>(std::move(policies))});
    }
    bool read_only(std::uint32_t n) { return machine.disks().disk(n).value().read_only; }
};

TEST_F(Guard, ADiskThatArrivedBeforeTheHistoryLoadedIsDecidedAgainWhenItsPolicyAsksForABlock) {
    // Disarmed: four disks arrive before the history is loaded, none is blocked.
    publish(false);
    const char* serials[] = {"AUTO", "READONLY", "WRITABLE", "NEW"};
    for (std::uint32_t n = 2; n <= 5; ++n) {
        machine.disks().add(usb_disk(n, serials[n - 2]));
        handle(arrival(n, start_ms - 40 * n));
    }
    // Armed, still before the load: a disk whose stored policy keeps it
    // writable is blocked like any disk without a policy.
    handle(ArmRequest{true});
    machine.disks().add(usb_disk(6, "WRITABLE2"));
    handle(arrival(6));
    auto before = taken();
    ASSERT_EQ(before.size(), 7u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(std::get<ArrivalOutcome>(before[i]).decision.block) << i;
    EXPECT_TRUE(std::holds_alternative<ArmOutcome>(before[4]));
    EXPECT_TRUE(std::get<ArrivalOutcome>(before[5]).decision.block);
    EXPECT_EQ(std::get<SwitchOutcome>(before[6]).origin, SwitchOrigin::Arrival);
    EXPECT_TRUE(read_only(6));

    // The history loads: the two disks whose policy blocks are blocked, with
    // the time they arrived; nothing is unblocked.
    handle(ArmRequest{false});
    publish(true, {{DeviceKey::serial("AUTO"), Policy::AutoBlock},
                   {DeviceKey::serial("READONLY"), Policy::WhitelistReadOnly},
                   {DeviceKey::serial("WRITABLE"), Policy::WhitelistReadWrite},
                   {DeviceKey::serial("WRITABLE2"), Policy::WhitelistReadWrite}});
    handle(RedecideRequest{});
    auto after = taken();
    ASSERT_EQ(after.size(), 3u);
    // The two disks are switched side by side: their answers in either order.
    std::vector<SwitchOutcome> redecided{std::get<SwitchOutcome>(after[1]), std::get<SwitchOutcome>(after[2])};
    std::sort(redecided.begin(), redecided.end(),
              [](const auto& a, const auto& b) { return a.request.disk_number < b.request.disk_number; });
    for (std::uint32_t i = 0; i < 2; ++i) {
        const auto& o = redecided[i];
        EXPECT_EQ(o.origin, SwitchOrigin::Redecided);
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
    handle(RedecideRequest{});
    EXPECT_TRUE(taken().empty());
}

// An arrival whose number cannot be asked (no such device, or the query is
// refused) is recorded as it came, without a number, and nothing is switched.
TEST_F(Guard, AnArrivalWhoseNumberCannotBeAskedIsRecordedWithoutOne) {
    handle(ArmRequest{true});
    auto refusing = usb_disk(5, "REFUSES");
    refusing.refused_requests[platform::ioctl_storage_get_device_number] = 31;
    machine.disks().add(refusing);
    // A path that names no device is no proof that the disk has gone: its
    // number is unknown all the same (the removal that follows mends it).
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"\\\\?\\usbstor#nothing#here", "The system cannot find the file specified. (os error 2)"},
        {disk_path(5), "Unknown error (os error 31)"},
    };
    for (const auto& [path, error] : cases) {
        taken();
        handle(notified(path));
        const auto out = taken();
        ASSERT_EQ(out.size(), 1u) << path;
        const auto& arrived = std::get<ArrivalOutcome>(out[0]);
        EXPECT_EQ(arrived.event, notified(path));
        EXPECT_FALSE(arrived.key.has_value());
        EXPECT_TRUE(arrived.decided_armed);
        EXPECT_FALSE(arrived.number_unanswered);
        EXPECT_EQ(arrived.number_error, error) << path;
    }
    EXPECT_FALSE(read_only(5));
}

// A removal handed over while the disk's number is still being asked
// follows the arrival: it names the disk the arrival keyed.
TEST_F(Guard, ARemovalWhileTheNumberIsAskedFollowsTheArrival) {
    publish(true);
    machine.disks().add(usb_disk(2, "GONE"));
    port.hold(disk_path(2));
    ASSERT_TRUE(guard->submit(notified(disk_path(2))));
    ASSERT_TRUE(eventually([&] { return port.waiting(); }));
    ASSERT_TRUE(guard->submit(DiskRemoved{disk_path(2)}));
    port.release();
    ASSERT_TRUE(guard->wait_idle(10s));
    const auto out = taken();
    ASSERT_EQ(out.size(), 2u);
    const auto& arrived = std::get<ArrivalOutcome>(out[0]);
    EXPECT_EQ(arrived.event.disk_number, 2u);
    EXPECT_EQ(arrived.key, DeviceKey::serial("GONE"));
    const auto& removed = std::get<RemovalOutcome>(out[1]);
    EXPECT_EQ(removed.key, DeviceKey::serial("GONE"));
    EXPECT_EQ(removed.disk_number, 2u);
    EXPECT_EQ(removed.attachment, arrived.attachment);
}

// Armed: a disk is pulled and plugged in again while its first arrival's
// serial is still being asked. The removal departs the first attachment, not
// the one that came back, and the disk that came back is switched.
TEST_F(Guard, ARemovalDepartsTheAttachmentItFollowsNotTheDiskThatCameBack) {
    publish(true);
    handle(ArmRequest{true});
    taken();
    machine.disks().add(usb_disk(2, "REPLUG"));
    port.hold("\\\\.\\PhysicalDrive2");  // the serial query
    ASSERT_TRUE(guard->submit(notified(disk_path(2))));
    ASSERT_TRUE(eventually([&] { return port.waiting(); }));
    ASSERT_TRUE(guard->submit(DiskRemoved{disk_path(2)}));
    ASSERT_TRUE(guard->submit(notified(disk_path(2))));
    port.release();
    ASSERT_TRUE(guard->wait_idle(10s));
    const auto out = taken();

    std::vector<std::uint64_t> arrivals;
    std::vector<std::uint64_t> removals;
    std::map<std::uint64_t, std::vector<SwitchOutcome>> switches;
    for (const auto& o : out) {
        if (const auto* a = std::get_if<ArrivalOutcome>(&o)) arrivals.push_back(a->attachment);
        if (const auto* r = std::get_if<RemovalOutcome>(&o)) removals.push_back(r->attachment);
        if (const auto* s = std::get_if<SwitchOutcome>(&o)) switches[s->request.attachment].push_back(*s);
    }
    // The two attachments are asked side by side: their outcomes in either
    // order.
    ASSERT_EQ(arrivals.size(), 2u);
    std::sort(arrivals.begin(), arrivals.end());
    EXPECT_EQ(removals, std::vector<std::uint64_t>{arrivals[0]});
    ASSERT_EQ(switches[arrivals[1]].size(), 1u);
    const SwitchOutcome& second = switches[arrivals[1]][0];
    EXPECT_FALSE(second.refused) << *second.refused;
    ASSERT_TRUE(second.timing && *second.timing);
    EXPECT_TRUE(read_only(2));
    // The first attachment's block, if it was asked for, is refused as removed.
    for (const auto& s : switches[arrivals[0]]) EXPECT_EQ(s.refused, removed_text(2));
}

// Armed: while a disk's serial is asked its number comes to hold another
// disk (its removal unheard). The first arrival's own block is refused as
// meant for another attachment; nobody clicked.
TEST_F(Guard, AnArrivalsBlockRefusedForALaterAttachmentNamesNoClick) {
    publish(true);
    handle(ArmRequest{true});
    taken();
    machine.disks().add(usb_disk(2, "FIRST"));
    port.hold("\\\\.\\PhysicalDrive2");
    ASSERT_TRUE(guard->submit(arrival(2)));
    ASSERT_TRUE(eventually([&] { return port.waiting(); }));
    ASSERT_TRUE(guard->submit(arrival(2)));
    port.release();
    ASSERT_TRUE(guard->wait_idle(10s));
    std::vector<std::string> refusals;
    for (const auto& o : taken()) {
        if (const auto* s = std::get_if<SwitchOutcome>(&o); s != nullptr && s->refused) refusals.push_back(*s->refused);
    }
    EXPECT_EQ(refusals, std::vector<std::string>{"disk 2 now holds another attachment"});
    EXPECT_TRUE(read_only(2));
}

// Armed: a disk that never answers is pulled and an evidence disk is given
// its number. The evidence disk's requests do not wait behind the departed
// disk's: it is switched while the first request is still in hand.
TEST_F(Guard, ADepartedDisksUnansweredRequestHoldsUpNoDiskGivenItsNumber) {
    publish(true);
    handle(ArmRequest{true});
    taken();
    machine.disks().add(usb_disk(2, "HOSTILE"));
    port.hold("\\\\.\\PhysicalDrive2", 1);  // the hostile disk's serial query
    ASSERT_TRUE(guard->submit(arrival(2)));
    ASSERT_TRUE(eventually([&] { return port.waiting(); }));
    ASSERT_TRUE(guard->submit(DiskRemoved{disk_path(2)}));
    machine.disks().leave(2);
    machine.disks().add(usb_disk(2, "EVIDENCE"));
    ASSERT_TRUE(guard->submit(DiskArrived{disk_path(2) + "-evidence", 2u, start_ms, std::nullopt, std::nullopt}));
    EXPECT_TRUE(eventually([&] { return read_only(2); })) << "the evidence disk waited behind the departed one";
    EXPECT_TRUE(port.waiting()) << "the departed disk's request is still in hand";
}

// Armed: a path is notified twice and its second number query hangs. The
// attachment the first query made is served at once, not behind it.
TEST_F(Guard, AnAttachmentIsServedAheadOfAnotherNumberQueryOnItsPath) {
    publish(true);
    handle(ArmRequest{true});
    taken();
    machine.disks().add(usb_disk(2, "TWICE"));
    port.hold(disk_path(2), 1, 1);  // the second number query
    ASSERT_TRUE(guard->submit(notified(disk_path(2))));
    ASSERT_TRUE(guard->submit(notified(disk_path(2))));
    EXPECT_TRUE(eventually([&] { return read_only(2); })) << "the disk waited behind its path's second query";
    EXPECT_TRUE(eventually([&] { return port.waiting(); })) << "the second query was never asked";
}

// --- the App over the guard -----------------------------------------------------

class GuardedApp : public AppFixture {
protected:
    // `limit`: the disk guard's answer limit in place of its 10 s.
    explicit GuardedApp(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        answer_limit = limit;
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
    EXPECT_TRUE(eventually([&] { return read_only(2); }));
    EXPECT_TRUE(app->disks.rows.empty()) << "the window has taken nothing in yet";

    const auto key = DeviceKey::serial("AWAY");
    frame_until([&] { return app->disks.rows.contains(key) && row(key).state == DiskRowState::Blocked; });
    const auto events = audit_events_since(1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (AuditEvent{audit::ArmedStateChanged{true}}));
    EXPECT_EQ(events[1], (AuditEvent{arrived_event(key, 2, "AWAY")}));
    EXPECT_TRUE(std::holds_alternative<audit::DeviceBlocked>(events[2].value()));
}

TEST_F(GuardedApp, AnExaminersUnblockAndAnArrivalOfTheSameDiskNeverCross) {
    const auto key = DeviceKey::serial("RACE");
    app->toggle_armed();
    machine.disks().add(usb_disk(2, "RACE"));
    arrive(arrival(2));
    ASSERT_EQ(row(key).state, DiskRowState::Blocked);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Plugged in again at the moment the examiner clicks Unblock on its
        // row as it was drawn.
        const std::uint32_t seen = row(key).seen;
        const RowId clicked = row_id(key);
        std::thread plug([&] { machine.disks().arrive(usb_disk(2, "RACE")); });
        if (round % 2 == 0) std::this_thread::yield();
        app->unblock_device(clicked, 2, "operator-cleared");
        plug.join();
        frame_until([&] { return row(key).seen > seen; });
        settle();
        // Whichever came first, the row says what the disk is.
        EXPECT_EQ(row(key).state == DiskRowState::Blocked, read_only(2)) << row(key).note;
        EXPECT_EQ(row(key).state == DiskRowState::Unblocked, !read_only(2)) << row(key).note;
        // An Unblock holds for its device in this run: blocked again by hand
        // for the next round.
        if (!read_only(2)) block(key, 2, start_ms);
        ASSERT_TRUE(read_only(2));
    }
}

// The log's order is the order of the guard's decisions: replaying it, every
// arrival reads blocked exactly when the last arming before it says armed.
TEST_F(GuardedApp, ArmingWhileDisksArriveDecidesEachByTheStateItMetAndTheLogSaysSo) {
    std::atomic<bool> done{false};
    std::thread plugging([&] {
        for (std::uint32_t n = 2; n < 22; ++n) {
            machine.disks().arrive(usb_disk(n, "SNAP" + std::to_string(n)));
            std::this_thread::sleep_for(2ms);
        }
        done = true;
    });
    while (!done) {
        app->toggle_armed();
        app->take_in_frame();
        std::this_thread::sleep_for(1ms);
    }
    plugging.join();
    frame_until([&] { return app->disks.rows.size() == 20u; });
    settle();

    std::size_t armed_arrivals = 0;
    for (const auto& [id, r] : app->disks.rows) {
        EXPECT_EQ(r.state == DiskRowState::Blocked, r.armed_at_arrival) << id.key.text_form();
        EXPECT_EQ(read_only(r.disk_number), r.armed_at_arrival) << id.key.text_form();
        if (r.armed_at_arrival) ++armed_arrivals;
    }
    const auto events = audit_events();
    EXPECT_EQ(blocks(events), armed_arrivals);
    bool armed = false;
    std::set<std::string> awaiting_block;
    for (const auto& e : events) {
        if (const auto* a = std::get_if<audit::ArmedStateChanged>(&e.value())) armed = a->armed;
        if (const auto* arrived = std::get_if<audit::DeviceArrived>(&e.value()); arrived && armed) {
            awaiting_block.insert(arrived->device_key);
        }
        if (const auto* b = std::get_if<audit::DeviceBlocked>(&e.value())) {
            EXPECT_EQ(awaiting_block.erase(b->device_key), 1u) << b->device_key << " blocked, though decided disarmed";
        }
    }
    EXPECT_TRUE(awaiting_block.empty()) << "decided armed, never blocked";
}

// A disk decided while disarmed, just before the arming, stays writable; the
// log reads its arrival before the arming, and the row is marked WRITABLE.
TEST_F(GuardedApp, ADiskDecidedBeforeTheArmingIsAuditedBeforeItAndStaysWritable) {
    const auto key = DeviceKey::serial("EARLY");
    machine.disks().add(usb_disk(2, "EARLY"));
    app->handle_disk_arrived(arrival(2));
    ASSERT_TRUE(app->guard.wait_idle(10s)) << "decided, not taken in";
    app->toggle_armed();
    settle();
    EXPECT_FALSE(read_only(2));
    EXPECT_TRUE(ConnectedDisks::writable_before_arming(row(key), app->protection.armed));
    EXPECT_EQ(audit_events_since(1),
              (std::vector<AuditEvent>{arrived_event(key, 2, "EARLY"), audit::ArmedStateChanged{true}}));

    // Armed, then disarmed while a disk is switched read-only and before the
    // window took it in: its arrival and block read before the disarming.
    const auto armed_key = DeviceKey::serial("ARMED");
    machine.disks().add(usb_disk(3, "ARMED"));
    app->handle_disk_arrived(arrival(3));
    // The switch is confirmed and its outcome decided (read back, volumes
    // looked at) after the disk reads read-only: wait for the decision.
    ASSERT_TRUE(eventually([&] { return read_only(3); }));
    ASSERT_TRUE(app->guard.wait_idle(10s)) << "decided, not taken in";
    app->toggle_armed();
    settle();
    EXPECT_EQ(audit_events_since(3),
              (std::vector<AuditEvent>{arrived_event(armed_key, 3, "ARMED"), blocked_event(armed_key, 3),
                                       audit::ArmedStateChanged{false}}));
}

// A serial-less disk met through the disk list is replaced on its number by
// another serial-less disk with the same key: a click on the old row, made
// after the new disk arrived, never reaches the new disk, and the new disk
// takes a row of its own.
TEST_F(GuardedApp, AClickOnTheRowOfADiskThatLeftNeverSwitchesTheDiskThatTookItsNumber) {
    stop();
    machine.disks().add(usb_disk(3, ""));
    start();
    finish_workers();
    settle();
    const auto bare = DeviceKey::composite(0, 0, 3);
    ASSERT_EQ(app->disks.rows.size(), 1u);
    const RowId old_row = row_id(bare);
    EXPECT_NE(old_row.attachment, 0u) << "a disk met through the disk list is an attachment too";
    app->toggle_armed();
    settle();

    // Pulled; another serial-less disk arrives on number 3 while armed and is
    // blocked before the window has drawn it.
    machine.disks().leave(3);
    machine.disks().arrive(usb_disk(3, ""));
    ASSERT_TRUE(eventually([&] { return read_only(3); }));
    const std::size_t before = audit_events().size();
    app->unblock_device(old_row, 3, "operator-cleared");
    settle();
    EXPECT_TRUE(read_only(3)) << "the new disk stays read-only";
    const auto events = audit_events_since(before);
    ASSERT_FALSE(events.empty());
    // Whether the guard heard first that the old disk left or that the number
    // holds another, both are true; neither names a click.
    const AuditEvent removed{audit::BlockFailed{bare.text_form(), 3, "unblock: disk 3 was removed"}};
    const AuditEvent taken{audit::BlockFailed{bare.text_form(), 3, "unblock: disk 3 now holds another attachment"}};
    EXPECT_TRUE(events.back() == removed || events.back() == taken) << events.back().serialize_compact().value_or("");
    for (const auto& e : events) EXPECT_FALSE(std::holds_alternative<audit::DeviceUnblocked>(e.value()));

    // Two rows under the one key: the old one removed, in its place; the new
    // one blocked, with an attachment of its own.
    ASSERT_EQ(app->disks.rows.size(), 2u);
    const DiskRow& first = app->disks.rows.begin()->second;
    const DiskRow& second = std::next(app->disks.rows.begin())->second;
    EXPECT_EQ(first.attachment, old_row.attachment);
    EXPECT_FALSE(first.attached());
    EXPECT_GT(second.attachment, old_row.attachment);
    EXPECT_EQ(second.state, DiskRowState::Blocked);
    EXPECT_EQ(app->disks.ids_by_number.at(3), (RowId{bare, second.attachment}));
}

// A USB disk's interface path names no vendor or product: the ids of a disk
// without a serial come from the USB device above its node.
TEST_F(GuardedApp, ADiskWithoutASerialIsKeyedByTheIdsOfItsUsbAncestor) {
    sim::DeviceNode usb;
    usb.instance_id = "USB\\VID_0781&PID_5581\\6&1A2B3C4D&0&4";
    ASSERT_TRUE(machine.usb_devices().add_device(usb));
    sim::DeviceNode storage;
    storage.instance_id = "USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_1.00\\SIM3&0";
    storage.parent_id = usb.instance_id;
    ASSERT_TRUE(machine.usb_devices().add_device(storage));

    machine.disks().arrive(usb_disk(3, ""));
    const auto key = DeviceKey::composite(0x0781, 0x5581, 3);
    frame_until([&] { return app->disks.rows.contains(key); });
    EXPECT_EQ(row(key).vid, 0x0781);
    EXPECT_EQ(row(key).pid, 0x5581);
    EXPECT_EQ(app->disks.rows.size(), 1u);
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
    const std::uint64_t old_attachment = row(bare).attachment;

    // The disk leaves: its row says so and claims nothing.
    machine.disks().leave(3);
    frame_until([&] { return row(bare).departed; });

    // Another disk without a serial, with the same ids, takes number 3: a
    // row of its own, which inherits nothing of the old one.
    auto new_disk = usb_disk(3, "");
    new_disk.model = "New Disk";
    machine.disks().add(new_disk);
    arrive(arrival(3, start_ms, 0x1234, 0x5678));
    app->start_disk_refresh();
    finish_workers();
    settle();
    const DiskRow& r = row(bare);
    EXPECT_NE(r.attachment, old_attachment);
    EXPECT_FALSE(r.departed);
    EXPECT_EQ(r.state, DiskRowState::Blocked);
    EXPECT_TRUE(read_only(3));
    EXPECT_EQ(r.seen, 1u);
    EXPECT_TRUE(r.note.starts_with("set readonly @ T+")) << r.note;
    EXPECT_EQ(r.model, "New Disk");
    const DiskRow& old_row = app->disks.rows.find(RowId{bare, old_attachment})->second;
    EXPECT_EQ(old_row.state, DiskRowState::Unblocked);
    EXPECT_EQ(old_row.model, "Old Disk");
    EXPECT_FALSE(old_row.attached());
}

TEST_F(GuardedApp, ARemovedDiskIsNoLongerCountedAsBlockedNorAsWritable) {
    // One disk attached before the start (met through the disk list), one
    // that arrives while armed.
    stop();
    machine.disks().add(usb_disk(1, "BEFORE"));
    start();
    finish_workers();
    settle();
    const auto before = DeviceKey::serial("BEFORE");
    const auto armed = DeviceKey::serial("ARMED");
    ASSERT_TRUE(app->disks.rows.contains(before));
    EXPECT_EQ(app->disks.writable_before_arming_count(false), 0u) << "counted only while armed";
    app->toggle_armed();
    EXPECT_EQ(app->disks.writable_before_arming_count(true), 1u);
    machine.disks().arrive(usb_disk(2, "ARMED"));
    frame_until([&] { return app->disks.rows.contains(armed) && row(armed).state == DiskRowState::Blocked; });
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
    close();
    saved = records::load_history(app->stores.context);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->records.contains(DeviceKey::serial("LAST")));
}

// --- a slow disk ------------------------------------------------------------------

// The App whose disks' number queries go through a port the test can hold.
class HeldNumber : public AppFixture {
protected:
    HeldNumberQuery held{machine.disks()};

    // `limit`: the disk guard's answer limit in place of its 10 s.
    explicit HeldNumber(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        answer_limit = limit;
        device_io = &held;
        start();
        finish_workers();
    }
    ~HeldNumber() override {
        held.release();
        stop();
    }
    bool read_only(std::uint32_t n) { return machine.disks().disk(n).value().read_only; }
};

// Armed: two disks arrive at once and the first is slow to say its number.
// The second is switched without waiting for it, and the first's audited
// race window runs from its notification, its wait included.
TEST_F(HeldNumber, ADiskSlowToSayItsNumberHoldsUpNoOtherAndItsWaitIsAudited) {
    app->toggle_armed();
    settle();
    held.hold(disk_path(2));
    machine.disks().arrive(usb_disk(2, "HELD"));
    machine.disks().arrive(usb_disk(3, "FREE"));
    EXPECT_TRUE(eventually([&] { return read_only(3); })) << "the second disk waited for the first";
    EXPECT_TRUE(eventually([&] { return held.waiting(); })) << "the first disk was never asked its number";
    EXPECT_FALSE(read_only(2));

    // The first disk says its number 30 ms after both notifications came:
    // the second's audited window starts at its notification, not after the
    // first's wait.
    machine.advance(30ms);
    held.release();
    const auto key = DeviceKey::serial("HELD");
    frame_until(
        [&] { return app->disks.rows.contains(key) && app->disks.rows.at(key).state == DiskRowState::Blocked; });
    EXPECT_TRUE(read_only(2));
    const auto free = DeviceKey::serial("FREE");
    // Since the session's start and its arming.
    const auto events = audit_events_since(2);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], (AuditEvent{arrived_event(free, 3, "FREE")}));
    EXPECT_EQ(events[1], (AuditEvent{blocked_event(free, 3)}));
    EXPECT_EQ(events[2], (AuditEvent{arrived_event(key, 2, "HELD")}));
    EXPECT_EQ(
        events[3],
        (AuditEvent{audit::DeviceBlocked{key.text_form(), 2, start_ms, start_ms + 30, start_ms + 30, 30, false}}));
}

// The same with a minute for each answer, which the clock steps past.
class HeldNumberOneMinute : public HeldNumber {
protected:
    HeldNumberOneMinute() : HeldNumber(1min) {}
    // A disk that refuses the number query.
    static sim::SimDisk refusing_number(std::uint32_t n) {
        auto d = usb_disk(n, "REFUSES");
        d.refused_requests[platform::ioctl_storage_get_device_number] = sim::error_not_ready;
        return d;
    }
};

// Armed: a disk whose number is refused and one whose number has no answer
// by the limit were switched by nothing. Each is audited as a failed block
// and counted as one until it leaves or its number answers late.
TEST_F(HeldNumberOneMinute, ADiskWhoseNumberIsNotReadWhileArmedIsAFailedBlockUntilMended) {
    app->toggle_armed();
    settle();
    held.hold(disk_path(2));
    machine.disks().arrive(refusing_number(4));
    machine.disks().arrive(usb_disk(2, "HELD"));
    ASSERT_TRUE(eventually([&] { return held.waiting(); }));
    // The refused number is taken in first, then the clock steps past the
    // held one's limit.
    frame_until([&] { return app->disks.failed_block_count() == 1; });
    machine.advance(1min);
    frame_until([&] { return app->disks.failed_block_count() == 2; });
    EXPECT_TRUE(app->disks.rows.empty()) << "no number, no row";
    EXPECT_FALSE(read_only(2));
    EXPECT_FALSE(read_only(4));
    const std::vector<AuditEvent> expected{
        audit::DeviceArrived{"path:" + disk_path(4), std::nullopt, disk_path(4), std::nullopt, std::nullopt, "", ""},
        audit::BlockFailed{
            "path:" + disk_path(4), 0,
            "no number: disk number of " + disk_path(4) + " not read: The device is not ready. (os error 21)"},
        audit::DeviceArrived{"path:" + disk_path(2), std::nullopt, disk_path(2), std::nullopt, std::nullopt, "", ""},
        audit::BlockFailed{"path:" + disk_path(2), 0, "no number: no answer from disk " + disk_path(2) + " after 60 s"},
    };
    // Since the session's start and its arming.
    EXPECT_EQ(audit_events_since(2), expected);

    // The held number answers late: the disk arrives as any disk and is
    // blocked; the failed block stays in the log.
    held.release();
    const auto key = DeviceKey::serial("HELD");
    frame_until(
        [&] { return app->disks.rows.contains(key) && app->disks.rows.at(key).state == DiskRowState::Blocked; });
    EXPECT_TRUE(read_only(2));
    EXPECT_EQ(app->disks.failed_block_count(), 1u);
    // Its race window runs from its notification, the minute stepped past
    // included.
    EXPECT_EQ(audit_events_since(6),
              (std::vector<AuditEvent>{arrived_event(key, 2, "HELD"),
                                       audit::DeviceBlocked{key.text_form(), 2, start_ms, start_ms + 60'000,
                                                            start_ms + 60'000, 60'000, false}}));

    // The refusing disk leaves: nothing is left to mend.
    machine.disks().leave(4);
    frame_until([&] { return app->disks.failed_block_count() == 0; });
    EXPECT_TRUE(app->disks.numbers_not_read.empty());
}

// Disarmed, a disk whose number is not read is only recorded as it came.
TEST_F(HeldNumberOneMinute, ADiskWhoseNumberIsNotReadWhileDisarmedIsOnlyRecorded) {
    held.hold(disk_path(2));
    machine.disks().arrive(refusing_number(4));
    machine.disks().arrive(usb_disk(2, "HELD"));
    ASSERT_TRUE(eventually([&] { return held.waiting(); }));
    frame_until([&] { return audit_events_since(1).size() == 1; });
    // The held number's arrival is recorded at its limit.
    machine.advance(1min);
    frame_until([&] { return audit_events_since(1).size() >= 2; });
    EXPECT_EQ(audit_events_since(1),
              (std::vector<AuditEvent>{audit::DeviceArrived{"path:" + disk_path(4), std::nullopt, disk_path(4),
                                                            std::nullopt, std::nullopt, "", ""},
                                       audit::DeviceArrived{"path:" + disk_path(2), std::nullopt, disk_path(2),
                                                            std::nullopt, std::nullopt, "", ""}}));
    EXPECT_EQ(app->disks.failed_block_count(), 0u);
}

// A disk guard that gives each disk a minute to answer, which the clock
// steps past; the test holds a disk's answers (the serial query, the
// switches) by holding the opens of its drive.
class SlowDisk : public HeldNumber {
protected:
    SlowDisk() : HeldNumber(1min) {}
    const DiskRow& row(const DeviceKey& key) { return app->disks.rows.at(key); }
    void hold_drive(std::uint32_t n) { held.hold(physical_drive_path(n)); }
};

// Armed: a disk that does not answer holds up no other disk; past the limit
// its row and the log say so, and its late answers are audited.
TEST_F(SlowDisk, ADiskThatDoesNotAnswerHoldsUpNoOtherAndIsReportedAtItsLimit) {
    app->toggle_armed();
    settle();
    hold_drive(2);
    machine.disks().arrive(usb_disk(2, "SLOW"));
    ASSERT_TRUE(eventually([&] { return held.waiting(); }));
    machine.disks().arrive(usb_disk(3, "QUICK"));
    ASSERT_TRUE(eventually([&] { return read_only(3); })) << "the quick disk waited for the slow one";
    EXPECT_FALSE(read_only(2));
    const auto quick = DeviceKey::serial("QUICK");
    frame_until([&] { return app->disks.rows.contains(quick); });

    // At the limit the slow disk is decided as one whose serial query
    // failed; its block cannot go out before its serial query answers.
    machine.advance(1min);
    const auto bare = DeviceKey::composite(0, 0, 2);
    frame_until([&] { return app->disks.rows.contains(bare) && row(bare).block_failed; });
    EXPECT_TRUE(row(bare).block_failed);
    EXPECT_EQ(row(bare).note, "block FAILED: no answer from disk 2 after 60 s");
    // Since the session's start and its arming.
    const auto events = audit_events_since(2);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], (AuditEvent{arrived_event(quick, 3, "QUICK")}));
    EXPECT_TRUE(std::holds_alternative<audit::DeviceBlocked>(events[1].value()));
    EXPECT_EQ(events[2], (AuditEvent{arrived_event(bare, 2, "")}));
    EXPECT_EQ(events[3], (AuditEvent{audit::BlockFailed{bare.text_form(), 2, "no answer from disk 2 after 60 s"}}));

    // Its late answer is audited when it comes, and the row shows it.
    held.release();
    frame_until([&] { return row(bare).state == DiskRowState::Blocked; });
    EXPECT_TRUE(read_only(2));
    EXPECT_FALSE(row(bare).block_failed);
    const auto late = audit_events_since(6);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<audit::DeviceBlocked>(late[0].value()));
}

// Closing while the guard has a request in hand: what answered is audited
// as it is; what does not answer is audited as unknown at its limit; both
// before SessionEnd. The close waits for the silent disk until its limit,
// which the clock steps past while it waits.
TEST_F(SlowDisk, ClosingAuditsEveryRequestInHandBeforeSessionEnd) {
    app->toggle_armed();
    settle();
    hold_drive(3);
    machine.disks().add(usb_disk(2, "ANSWERS"));
    machine.disks().add(usb_disk(3, "SILENT"));
    app->handle_disk_arrived(arrival(2));
    app->handle_disk_arrived(arrival(3));
    ASSERT_TRUE(eventually([&] { return held.waiting(); }));
    const auto answers = DeviceKey::serial("ANSWERS");
    frame_until([&] { return app->disks.rows.contains(answers) && row(answers).state == DiskRowState::Blocked; });
    std::thread stepper([&] {
        // Once the close has stopped the intake.
        eventually([&] { return !app->guard.intake_open(); });
        machine.advance(1min);
    });
    close();
    stepper.join();
    EXPECT_TRUE(read_only(2));

    const auto silent = DeviceKey::composite(0, 0, 3);
    auto events = audit_events_since(2);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (AuditEvent{audit::SessionEnd{}}));
    events.pop_back();
    const std::vector<AuditEvent> expected_answers{arrived_event(answers, 2, "ANSWERS"), blocked_event(answers, 2)};
    const std::vector<AuditEvent> expected_silent{
        arrived_event(silent, 3, ""), audit::BlockFailed{silent.text_form(), 3, "no answer from disk 3 after 60 s"},
        audit::BlockFailed{silent.text_form(), 3,
                           "read-only request to disk 3 not sent: the session ended while the disk had not answered "
                           "an earlier request"}};
    std::vector<AuditEvent> of_answers, of_silent;
    for (const auto& e : events) {
        const std::string text = e.serialize_compact().value_or("");
        (text.find("ANSWERS") != std::string::npos ? of_answers : of_silent).push_back(e);
    }
    EXPECT_EQ(of_answers, expected_answers);
    EXPECT_EQ(of_silent, expected_silent);
    EXPECT_EQ(audit::verify_chain(machine.files(), audit_path()), audit_events().size());
}

// --- the history's load --------------------------------------------------------------

// An Unblock the examiner made before the history loaded stands when the
// disk's stored policy says AutoBlock.
TEST_F(AppFixture, AnExaminersUnblockBeforeTheHistoryLoadsStands) {
    place_history("AUTO", "AutoBlock", "AUTO");
    machine.disks().add(usb_disk(2, "AUTO"));
    start_loading();
    app->toggle_armed();
    arrive(arrival(2));
    const auto key = DeviceKey::serial("AUTO");
    ASSERT_TRUE(machine.disks().disk(2)->read_only);
    unblock(key, 2, "operator-cleared");
    ASSERT_FALSE(machine.disks().disk(2)->read_only);

    finish_loading();
    settle();
    EXPECT_FALSE(machine.disks().disk(2)->read_only);
    EXPECT_EQ(app->disks.rows.at(key).state, DiskRowState::Unblocked);
    const auto events = audit_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (AuditEvent{audit::DeviceUnblocked{key.text_form(), 2, "operator-cleared"}}));
}

}  // namespace
}  // namespace mwb::app::test
