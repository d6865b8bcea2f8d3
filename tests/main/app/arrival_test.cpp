#include <gtest/gtest.h>

#include <atomic>

#include "app/app_fixture.hpp"
#include "device_control/storage_policy.hpp"
#include "records/history.hpp"

namespace mwb::app::test {
namespace {

using mwb::test::FileOp;
using records::Policy;

class Arrival : public AppFixture {
protected:
    Arrival() {
        start();
        threads.run_workers();  // the first (empty) disk list
        app->take_in_frame();
    }
    const DiskRow& row(const DeviceKey& key) { return app->disks.rows.at(key); }
    bool read_only(std::uint32_t n) { return machine.disks().disk(n).value().read_only; }
    void set_policy(const DeviceKey& key, Policy p) { store_policy(key, p); }
};

TEST_F(Arrival, AnArmedArrivalIsKeyedNotedInTheHistoryAndBlockedWithItsTimes) {
    auto disk = usb_disk(2, "  ab12 ");
    disk.request_time = std::chrono::milliseconds(5);  // every request moves the clock on
    machine.disks().add(disk);
    toggle_armed();
    arrive(arrival(2, start_ms - 120));

    const auto key = DeviceKey::serial("AB12");
    ASSERT_EQ(app->disks.rows.size(), 1u);
    const DiskRow& r = row(key);
    EXPECT_EQ(r.state, DiskRowState::Blocked);
    // Arrival at -120; the serial query's two requests take 10 ms, the
    // attribute request 5 ms.
    EXPECT_EQ(r.note, "set readonly @ T+135ms (ioctl 5ms)");
    EXPECT_EQ(r.serial, "ab12");
    EXPECT_EQ(r.disk_number, 2u);
    EXPECT_EQ(r.seen, 1u);
    EXPECT_EQ(r.first_seen, start_ms / 1000);
    EXPECT_EQ(app->disks.ids_by_number.at(2).key, key);
    EXPECT_TRUE(read_only(2));
    EXPECT_EQ(machine.effects().back(), "disk 2 read-only on");

    const auto& record = app->stores.history->records.at(key);
    EXPECT_EQ(record.policy, Policy::Ask);
    EXPECT_EQ(record.times_seen, 1u);
    EXPECT_EQ(record.last_serial, "ab12");

    EXPECT_EQ(audit_events(),
              (std::vector<AuditEvent>{
                  session_start(), audit::ArmedStateChanged{true}, arrived_event(key, 2, "ab12"),
                  audit::DeviceBlocked{key.text_form(), 2, start_ms - 120, start_ms + 10, start_ms + 15, 135, false}}));
}

// Notes every read-only request among the file system's calls, so that a
// test sees one order of both.
class NotingDeviceIo final : public platform::DeviceIo {
public:
    NotingDeviceIo(platform::DeviceIo& inner, mwb::test::FaultyFiles& files) : inner_(inner), files_(files) {}
    Result<std::unique_ptr<platform::Device>> open(std::string_view path, platform::DeviceAccess access) override {
        auto device = inner_.open(path, access);
        if (!device) return device;
        return std::unique_ptr<platform::Device>(std::make_unique<Noting>(std::move(*device), files_));
    }

private:
    class Noting final : public platform::Device {
    public:
        Noting(std::unique_ptr<platform::Device> inner, mwb::test::FaultyFiles& files)
            : inner_(std::move(inner)), files_(files) {}
        Result<std::string> control(std::uint32_t code, std::string_view input, std::size_t output_size) override {
            if (code == platform::ioctl_disk_set_disk_attributes) files_.note("read-only request");
            return inner_->control(code, input, output_size);
        }

    private:
        std::unique_ptr<platform::Device> inner_;
        mwb::test::FaultyFiles& files_;
    };
    platform::DeviceIo& inner_;
    mwb::test::FaultyFiles& files_;
};

class ArrivalOrder : public AppFixture {
protected:
    NotingDeviceIo io{machine.disks(), files};
    ArrivalOrder() {
        device_io = &io;
        start();
        threads.run_workers();
        app->take_in_frame();
    }
    // The file system's calls from the first read-only request on, writes and
    // renames only.
    std::vector<std::string> writes_from_the_request() const {
        std::vector<std::string> out;
        bool after = false;
        for (const auto& c : files.calls()) {
            after = after || c == "read-only request";
            if (after && (c == "read-only request" || c.starts_with("write ") || c.starts_with("rename") ||
                          c.starts_with("flush "))) {
                out.push_back(c);
            }
        }
        return out;
    }
};

TEST_F(ArrivalOrder, TheReadOnlyRequestGoesOutBeforeTheAuditLogAndTheHistoryAreWritten) {
    const auto known = DeviceKey::serial("KNOWN");
    store_policy(known, Policy::AutoBlock);
    save_history_now();
    machine.disks().add(usb_disk(2, "known"));
    const std::size_t calls_before = files.calls().size();
    arrive(arrival(2));
    save_history_now();

    EXPECT_TRUE(machine.disks().disk(2).value().read_only);
    // Nothing of the arrival was written before the request; the log keeps
    // its order after it: DeviceArrived, DeviceBlocked; the history's
    // sighting is saved by a worker after them.
    ASSERT_GT(files.calls().size(), calls_before);
    EXPECT_EQ(files.calls()[calls_before], "read-only request") << "the decision reads nothing from disk";
    EXPECT_EQ(writes_from_the_request(),
              (std::vector<std::string>{"read-only request", "write audit.jsonl", "flush audit.jsonl",
                                        "write audit.jsonl", "flush audit.jsonl", "write history.json.tmp",
                                        "flush history.json.tmp", "rename_replace history.json.tmp"}));
    EXPECT_EQ(audit_events_since(1),
              (std::vector<AuditEvent>{arrived_event(known, 2, "known"), blocked_event(known, 2)}));
    EXPECT_EQ(app->stores.history->records.at(known).times_seen, 2u);
    EXPECT_NE(mwb::test::slurp(folder() / "history.json").find("\"times_seen\": 2"), std::string::npos);
}

TEST_F(ArrivalOrder, ALaterWriteThatFailsIsReportedAndTakesNothingBack) {
    toggle_armed();
    machine.disks().add(usb_disk(3, "LATE"));
    files.add({FileOp::Write, "history.json.tmp"});
    files.add({FileOp::Write, "audit.jsonl", Error::os(112, "There is not enough space on the disk."), false, 1});
    arrive(arrival(3));
    save_history_now();

    const auto key = DeviceKey::serial("LATE");
    EXPECT_TRUE(machine.disks().disk(3).value().read_only);
    EXPECT_EQ(app->disks.rows.at(key).state, DiskRowState::Blocked);
    EXPECT_EQ(app->stores.history_status, "history note_arrival: Access is denied. (os error 5)");
    EXPECT_EQ(app->protection.notice, "audit append failed: There is not enough space on the disk. (os error 112)");
    EXPECT_EQ(audit_events_since(2), (std::vector<AuditEvent>{arrived_event(key, 3, "LATE")}));
}

TEST_F(Arrival, TheStoredPolicyOrTheArmedStateDecides) {
    struct Case {
        const char* serial;
        std::optional<Policy> policy;  // none: a disk never seen
        bool armed;
        bool lockdown;
        bool blocked;
    };
    const Case cases[] = {
        {"NEW-DISARMED", std::nullopt, false, false, false},
        {"NEW-ARMED", std::nullopt, true, false, true},
        {"NEW-LOCKDOWN-ONLY", std::nullopt, false, true, false},
        {"ASK-ARMED", Policy::Ask, true, false, true},
        {"AUTO-DISARMED", Policy::AutoBlock, false, false, true},
        {"RO-DISARMED", Policy::WhitelistReadOnly, false, false, true},
        {"RW-ARMED", Policy::WhitelistReadWrite, true, false, false},
    };
    std::uint32_t n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        const auto key = DeviceKey::serial(c.serial);
        if (c.policy) set_policy(key, *c.policy);
        if (app->protection.armed != c.armed) toggle_armed();
        app->protection.lockdown = c.lockdown;
        machine.disks().add(usb_disk(n, c.serial));
        std::size_t before = audit_events().size();
        arrive(arrival(n));

        EXPECT_EQ(row(key).state, c.blocked ? DiskRowState::Blocked : DiskRowState::Unknown);
        EXPECT_EQ(row(key).note, c.blocked ? "set readonly @ T+0ms (ioctl 0ms)" : "arrived");
        EXPECT_EQ(read_only(n), c.blocked);
        std::vector<AuditEvent> expected{arrived_event(key, n, c.serial)};
        if (c.blocked) expected.push_back(blocked_event(key, n));
        EXPECT_EQ(audit_events_since(before), expected);
        EXPECT_EQ(app->stores.history->records.at(key).policy, c.policy.value_or(Policy::Ask));
        ++n;
    }
    EXPECT_FALSE(app->stores.history_status);
}

TEST_F(Arrival, ABlockedRowThatComesBackIsBlockedAgainOrClaimsNothing) {
    const auto key = DeviceKey::serial("BACK");
    machine.disks().add(usb_disk(2, "BACK"));
    toggle_armed();
    arrive(arrival(2));
    ASSERT_EQ(row(key).state, DiskRowState::Blocked);

    // Pulled and plugged in again: the new attachment is writable.
    unplug(2);
    machine.disks().add(usb_disk(2, "BACK"));
    toggle_armed();
    arrive(arrival(2));
    EXPECT_EQ(row(key).state, DiskRowState::Unknown);
    EXPECT_EQ(row(key).note, "arrived");
    EXPECT_EQ(row(key).seen, 2u);
    EXPECT_FALSE(read_only(2));

    unplug(2);
    machine.disks().add(usb_disk(4, "BACK"));
    toggle_armed();
    std::size_t before = audit_events().size();
    arrive(arrival(4));
    EXPECT_EQ(row(key).state, DiskRowState::Blocked);
    EXPECT_EQ(row(key).disk_number, 4u);
    EXPECT_EQ(row(key).seen, 3u);
    EXPECT_TRUE(read_only(4));
    EXPECT_EQ(audit_events_since(before),
              (std::vector<AuditEvent>{arrived_event(key, 4, "BACK"), blocked_event(key, 4)}));
}

TEST_F(Arrival, ADiskWithoutASerialIsKeyedByItsIdsAndNumber) {
    machine.disks().add(usb_disk(3, ""));
    arrive(arrival(3, start_ms, 0x1234, 0x5678));
    unplug(3);
    machine.disks().add(usb_disk(4, ""));
    arrive(arrival(4, start_ms, 0x1234, 0x5678));

    const auto first = DeviceKey::composite(4660, 22136, 3);
    const auto second = DeviceKey::composite(4660, 22136, 4);
    ASSERT_EQ(app->disks.rows.size(), 2u);
    EXPECT_EQ(row(first).serial, "");
    EXPECT_EQ(row(first).vid, 4660);
    EXPECT_EQ(row(second).pid, 22136);
    auto events = audit_events();
    EXPECT_EQ(events.back(), (AuditEvent{audit::DeviceArrived{"Composite { vid: 4660, pid: 22136, disk_number: 4 }", 4,
                                                              disk_path(4), 0x1234, 0x5678, "", ""}}));
}

// Armed, an arrival whose number cannot be read, even because its path names
// no device, has no row and is a failed block without a number until a
// removal of its path mends it.
TEST_F(Arrival, AnArrivalWithoutADiskNumberIsAFailedBlockWithoutANumberWhileArmed) {
    const std::string path = "\\\\?\\usb#vid_0781&pid_5581#x";
    toggle_armed();
    std::size_t before = audit_events().size();
    arrive(DiskArrived{path, std::nullopt, start_ms, 0x0781, 0x5581});
    EXPECT_TRUE(app->disks.rows.empty());
    EXPECT_TRUE(app->disks.ids_by_number.empty());
    EXPECT_TRUE(app->stores.history->records.empty());
    EXPECT_EQ(app->disks.failed_block_count(), 1u);
    EXPECT_EQ(audit_events_since(before),
              (std::vector<AuditEvent>{
                  audit::DeviceArrived{"path:" + path, std::nullopt, path, 0x0781, 0x5581, "", ""},
                  audit::BlockFailed{"path:" + path, 0,
                                     "no number: disk number of " + path +
                                         " not read: The system cannot find the file specified. (os error 2)"}}));
    app->handle_disk_removed(DiskRemoved{path});
    settle();
    EXPECT_EQ(app->disks.failed_block_count(), 0u);
}

TEST_F(Arrival, RefusedRequestsLeaveTheStateAndSayWhy) {
    const auto key = DeviceKey::serial("DENY");
    auto disk = usb_disk(2, "DENY");
    disk.refused_requests[platform::ioctl_disk_set_disk_attributes] = 5;
    machine.disks().add(disk);
    toggle_armed();
    std::size_t before = audit_events().size();
    arrive(arrival(2));
    EXPECT_EQ(row(key).state, DiskRowState::Unknown);
    EXPECT_EQ(row(key).note, "block FAILED: Access is denied. (os error 5)");
    EXPECT_FALSE(read_only(2));

    // Blocked once the request goes through; then the unblock is refused.
    machine.disks().modify(2, [](sim::SimDisk& d) { d.refused_requests.clear(); });
    block(key, 2, start_ms);
    ASSERT_EQ(row(key).state, DiskRowState::Blocked);
    machine.disks().modify(2,
                           [](sim::SimDisk& d) { d.refused_requests[platform::ioctl_disk_set_disk_attributes] = 5; });
    unblock(key, 2, "operator-cleared");
    EXPECT_EQ(row(key).state, DiskRowState::Blocked);
    EXPECT_EQ(row(key).note, "unblock FAILED: Access is denied. (os error 5)");
    EXPECT_TRUE(read_only(2));
    EXPECT_EQ(
        audit_events_since(before),
        (std::vector<AuditEvent>{
            arrived_event(key, 2, "DENY"), audit::BlockFailed{key.text_form(), 2, "Access is denied. (os error 5)"},
            blocked_event(key, 2), audit::BlockFailed{key.text_form(), 2, "unblock: Access is denied. (os error 5)"}}));
}

TEST_F(Arrival, BlockAndUnblockRefuseADiskNumberThatNoLongerHoldsTheRowsDevice) {
    const auto a = DeviceKey::serial("AAA");
    const auto c = DeviceKey::serial("CCC");
    const auto bare = DeviceKey::composite(0x1111, 0x2222, 7);
    machine.disks().add(usb_disk(2, "AAA"));
    machine.disks().add(usb_disk(5, "CCC"));
    machine.disks().add(usb_disk(7, ""));
    arrive(arrival(2));
    arrive(arrival(5));
    arrive(arrival(7, start_ms, 0x1111, 0x2222));

    // Disk 2 is now another device, announced by its arrival.
    unplug(2);
    machine.disks().add(usb_disk(2, "BBB"));
    arrive(arrival(2));
    // Disk 5 changed without an arrival the listener saw.
    machine.disks().modify(5, [](sim::SimDisk& d) { d.descriptor = sim::SimDisk::descriptor_with_serial("DDD"); });
    // Disk 7's number went to a disk with other ids.
    unplug(7);
    machine.disks().add(usb_disk(7, ""));
    arrive(arrival(7, start_ms, 0x3333, 0x4444));

    machine.clear_effects();
    std::size_t before = audit_events().size();
    block(a, 2, start_ms);
    block(c, 5, start_ms);
    unblock(bare, 7, "operator-cleared");
    unplug(5);
    unblock(c, 5, "operator-cleared");

    EXPECT_TRUE(machine.effects().empty());  // nothing was switched
    const std::string on_2 = "disk 2 now holds another device: Serial(\"BBB\")";
    const std::string on_5 = "disk 5 now holds another device: Serial(\"DDD\")";
    const std::string on_7 = "disk 7 now holds another device: Composite { vid: 13107, pid: 17476, disk_number: 7 }";
    const std::string gone_5 = "disk 5 was removed";
    EXPECT_EQ(row(a).note, "block FAILED: " + on_2);
    EXPECT_EQ(row(bare).note, "unblock FAILED: " + on_7);
    EXPECT_EQ(row(c).note, "unblock FAILED: " + gone_5);
    for (const auto& k : {a, c, bare}) EXPECT_EQ(row(k).state, DiskRowState::Unknown);
    EXPECT_EQ(
        audit_events_since(before),
        (std::vector<AuditEvent>{audit::BlockFailed{a.text_form(), 2, on_2}, audit::BlockFailed{c.text_form(), 5, on_5},
                                 audit::BlockFailed{bare.text_form(), 7, "unblock: " + on_7},
                                 audit::BlockFailed{c.text_form(), 5, "unblock: " + gone_5}}));
}

TEST_F(Arrival, ADiskNumberThatComesToHoldAnotherDeviceIsGivenUpByEveryOtherRow) {
    // A run that found the counters on.
    stop();
    machine.registry().set(partmgr_parameters_key, enable_counter_for_ioctl_value,
                           {platform::reg_dword, std::string("\1\0\0\0", 4)});
    machine.disks().add(usb_disk(2, "EVIDENCE"));
    start();
    finish_workers();
    const auto evidence = DeviceKey::serial("EVIDENCE");
    const auto other = DeviceKey::serial("OTHER");
    toggle_armed();
    arrive(arrival(2));
    ASSERT_EQ(row(evidence).state, DiskRowState::Blocked);
    app->take_in_frame();
    ASSERT_TRUE(app->disks.io_latest.contains(2));

    // The evidence disk leaves; disarmed, another disk takes its number.
    toggle_armed();
    unplug(2);
    machine.disks().add(usb_disk(2, "OTHER"));
    std::size_t before = audit_events().size();
    arrive(arrival(2));
    machine.disks().modify(2, [](sim::SimDisk& d) { d.counters.bytes_written = 4096; });
    app->take_in_frame();

    EXPECT_EQ(row(evidence).state, DiskRowState::Unknown);
    EXPECT_EQ(row(evidence).note, "disk 2 now holds another device");
    EXPECT_FALSE(row(evidence).holds_number);
    EXPECT_TRUE(row(other).holds_number);
    EXPECT_EQ(row(other).state, DiskRowState::Unknown);
    EXPECT_EQ(app->disks.ids_by_number.at(2).key, other);
    EXPECT_EQ(app->disks.blocked_count(), 0u);
    EXPECT_TRUE(app->disks.blocked_disk_numbers().empty());
    EXPECT_FALSE(app->disks.io_baseline.contains(2)) << "the other disk's writes are not polled for the old row";
    EXPECT_FALSE(app->disks.io_latest.contains(2));
    EXPECT_FALSE(app->disks.written_since_block(row(evidence)));
    // Giving the number up is not audited; only the arrival is.
    EXPECT_EQ(audit_events_since(before), std::vector<AuditEvent>{arrived_event(other, 2, "OTHER")});

    // The evidence disk comes back on another number: its row holds that one.
    machine.disks().add(usb_disk(3, "EVIDENCE"));
    arrive(arrival(3));
    EXPECT_TRUE(row(evidence).holds_number);
    EXPECT_EQ(row(evidence).disk_number, 3u);
    EXPECT_TRUE(row(other).holds_number) << "another number leaves disk 2's holder alone";
}

// A device port that counts the handles opened on one disk: each request
// to it opens one.
class CountedOpens final : public platform::DeviceIo {
public:
    CountedOpens(platform::DeviceIo& inner, std::string path) : inner_(inner), path_(std::move(path)) {}
    int count() const { return count_.load(); }
    Result<std::unique_ptr<platform::Device>> open(std::string_view path, platform::DeviceAccess access) override {
        if (path == path_) ++count_;
        return inner_.open(path, access);
    }

private:
    platform::DeviceIo& inner_;
    std::string path_;
    std::atomic<int> count_{0};
};

// A blocked disk is sampled at most every 500 ms of the clock however often
// the window draws, and a sample wakes the window only when a count moved.
TEST_F(AppFixture, CountersAreSampledAtTheirPaceAndWakeTheWindowOnlyWhenTheyMove) {
    machine.registry().set(partmgr_parameters_key, enable_counter_for_ioctl_value,
                           {platform::reg_dword, std::string("\1\0\0\0", 4)});
    CountedOpens counted(machine.disks(), "\\\\.\\PhysicalDrive2");
    device_io = &counted;
    std::atomic<int> wakes{0};
    wake = [&] { ++wakes; };
    machine.disks().add(usb_disk(2, "EVIDENCE"));
    start();
    finish_workers();
    app->toggle_armed();
    settle();
    app->handle_disk_arrived(arrival(2));
    settle();
    app->take_in_frame();
    settle();
    ASSERT_EQ(app->disks.blocked_count(), 1u);

    // Twenty more frames within the interval of that frame's sample: none.
    const int opens = counted.count();
    std::optional<std::chrono::milliseconds> next;
    for (int i = 0; i < 20; ++i) {
        next = app->take_in_frame();
        settle();
    }
    EXPECT_EQ(counted.count(), opens);
    ASSERT_TRUE(next);
    EXPECT_LE(*next, std::chrono::milliseconds(500));

    // Nothing written: the samples of the next intervals wake nothing.
    const int woken = wakes.load();
    for (int i = 0; i < 4; ++i) {
        machine.advance(std::chrono::milliseconds(500));
        app->take_in_frame();
        settle();
    }
    EXPECT_EQ(counted.count() - opens, 4) << "one sample an interval";
    EXPECT_EQ(wakes.load(), woken) << "an unchanged sample woke the window";

    // A write moves the count: the next sample wakes the window and shows it.
    machine.disks().modify(2, [](sim::SimDisk& d) { d.counters.bytes_written += 4096; });
    machine.advance(std::chrono::milliseconds(500));
    app->take_in_frame();
    settle();
    EXPECT_GT(wakes.load(), woken);
    ASSERT_TRUE(app->disks.written_since_block(app->disks.rows.at(DeviceKey::serial("EVIDENCE"))));
    EXPECT_EQ(app->disks.written_since_block(app->disks.rows.at(DeviceKey::serial("EVIDENCE")))->bytes, 4096u);
}

TEST_F(Arrival, ARowWhoseBlockFailedIsMarkedUntilABlockSucceeds) {
    machine.disks().add(usb_disk(2, "FAILS"));
    machine.disks().modify(2,
                           [](sim::SimDisk& d) { d.refused_requests[platform::ioctl_disk_set_disk_attributes] = 5; });
    toggle_armed();
    arrive(arrival(2));
    const auto key = DeviceKey::serial("FAILS");
    EXPECT_TRUE(row(key).block_failed);
    EXPECT_EQ(row(key).note, "block FAILED: Access is denied. (os error 5)");
    EXPECT_EQ(app->disks.failed_block_count(), 1u);

    machine.disks().modify(2, [](sim::SimDisk& d) { d.refused_requests.clear(); });
    block(key, 2, start_ms);
    EXPECT_FALSE(row(key).block_failed);
    EXPECT_EQ(row(key).state, DiskRowState::Blocked);
    EXPECT_EQ(app->disks.failed_block_count(), 0u);
}

// Windows may mount a volume read-write before the program hears the
// arrival; the read-only attribute does not remount it. The block dismounts
// it, so that it mounts read-only at its next open, and the row says so; a
// volume held open stays mounted and is named in the danger colour.
TEST_F(Arrival, AVolumeMountedBeforeTheBlockIsDismountedAndRemountsReadOnly) {
    auto disk = usb_disk(2, "EARLY");
    disk.volumes = {{'F', "", "NTFS", 100, 0, 1 << 20, sim::SimMount::read_write, false},
                    {'G', "", "NTFS", 100, 0, 2 << 20, sim::SimMount::read_write, true}};
    machine.disks().add(disk);
    toggle_armed();
    arrive(arrival(2, start_ms));
    const auto key = DeviceKey::serial("EARLY");
    EXPECT_EQ(row(key).state, DiskRowState::Blocked);
    EXPECT_EQ(row(key).note,
              "set readonly @ T+0ms (ioctl 0ms); volume F: was mounted before the block; dismounted; volume G: was "
              "mounted before the block; held open, not dismounted: Access is denied. (os error 5)");
    EXPECT_TRUE(row(key).volume_held);
    ASSERT_TRUE(machine.disks().mount('F'));
    const auto effects = machine.effects();
    ASSERT_GE(effects.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(effects.end() - 3, effects.end()),
        (std::vector<std::string>{"disk 2 read-only on", "volume F: flush refused by read-only disk 2; dismounted",
                                  "volume F: mounted read-only"}));

    // Unblocked, F: is dismounted again to mount writable; G: needs a re-plug.
    unblock(key, 2, "imaging done");
    EXPECT_EQ(row(key).note,
              "cleared readonly (imaging done); volume F: dismounted to mount writable; volume G: held open, re-plug "
              "to write: Access is denied. (os error 5)");
    EXPECT_TRUE(row(key).volume_held);
    ASSERT_TRUE(machine.disks().mount('F'));
    EXPECT_EQ(machine.effects().back(), "volume F: mounted read-write: dirty bit set");
}

// A reader that arrives with its slot empty refuses the attribute until a
// card is in: that is audited, not shown as a failed block, and the card is
// blocked as it goes in.
TEST_F(Arrival, AnEmptySlotIsNotAFailureAndItsCardIsBlocked) {
    auto reader = usb_disk(5, "EMPTY", 'L');
    reader.removable_media = true;
    reader.media_present = false;
    machine.disks().add(reader);
    toggle_armed();
    arrive(arrival(5));
    const auto key = DeviceKey::serial("EMPTY");
    const std::string text =
        "disk 5 has no media to switch read-only; while armed, media is blocked as it arrives (The device is not "
        "ready. (os error 21))";
    EXPECT_FALSE(row(key).block_failed);
    EXPECT_EQ(row(key).note, text);
    EXPECT_EQ(app->disks.failed_block_count(), 0u);
    EXPECT_EQ(audit_events().back(), (AuditEvent{audit::BlockFailed{key.text_form(), 5, text}}));

    ASSERT_TRUE(machine.disks().insert_media(5));
    frame_until([&] {
        settle();
        return row(key).state == DiskRowState::Blocked;
    });
    EXPECT_TRUE(read_only(5));
}

// A card inserted into a reader that is already attached brings no disk
// arrival, only a volume arrival flagged as a media change: while armed, it
// is an arrival of the reader's disk, blocked and audited as any other.
TEST_F(Arrival, ACardInsertedIntoAnAttachedReaderWhileArmedIsBlocked) {
    auto reader = usb_disk(4, "READER", 'K');
    reader.removable_media = true;
    reader.media_present = false;
    machine.disks().add(reader);
    const auto key = DeviceKey::serial("READER");
    auto blocked = [&] {
        for (const AuditEvent& e : audit_events()) {
            const auto* b = std::get_if<audit::DeviceBlocked>(&e.value());
            if (b && b->device_key == key.text_form()) return true;
        }
        return false;
    };

    // Disarmed, a card is left as it is.
    ASSERT_TRUE(machine.disks().insert_media(4));
    frame_until([&] { return machine.notifications().pending() == 0; });
    settle();
    EXPECT_FALSE(read_only(4));
    ASSERT_TRUE(machine.disks().eject_media(4));

    toggle_armed();
    ASSERT_TRUE(machine.disks().insert_media(4));
    frame_until([&] {
        settle();
        return blocked();
    });
    EXPECT_TRUE(read_only(4));
    EXPECT_EQ(row(key).state, DiskRowState::Blocked);
    EXPECT_EQ(row(key).disk_number, 4u);
    const auto events = audit_events();
    auto arrived = std::find_if(events.begin(), events.end(), [&](const AuditEvent& e) {
        const auto* a = std::get_if<audit::DeviceArrived>(&e.value());
        return a && a->device_key == key.text_form();
    });
    ASSERT_NE(arrived, events.end()) << "the insertion is audited as an arrival";
    EXPECT_EQ(std::get<audit::DeviceArrived>(arrived->value()).disk_number, 4u);
}

// The write-protect policy is read as a disk starts: switching the lockdown
// on names every attached disk that stays writable, as a failed block on its
// row and in the audit log, until Block mends it.
TEST_F(Arrival, TheLockdownNamesTheAttachedDisksItDoesNotReach) {
    machine.disks().add(usb_disk(2, "WRITABLE"));
    machine.disks().add(usb_disk(3, "GUARDED"));
    arrive(arrival(2));
    toggle_armed();
    arrive(arrival(3));
    const auto writable = DeviceKey::serial("WRITABLE");
    const auto guarded = DeviceKey::serial("GUARDED");
    const std::size_t before = audit_events().size();

    app->set_panic_lockdown(true);
    threads.run_workers(ThreadRole::LockdownWorker);
    app->take_in_frame();
    const std::string text = "disk 2 stays writable under the lockdown until it is re-plugged or blocked";
    EXPECT_EQ(audit_events_since(before), (std::vector<AuditEvent>{audit::PanicLockdownEnabled{"operator"},
                                                                   audit::BlockFailed{writable.text_form(), 2, text}}));
    EXPECT_TRUE(row(writable).block_failed);
    EXPECT_EQ(row(writable).note, "block FAILED: " + text);
    EXPECT_FALSE(row(guarded).block_failed);

    block(writable, 2, start_ms);
    EXPECT_FALSE(row(writable).block_failed);
    EXPECT_TRUE(read_only(2));
}

// Two attached disks with one serial (cheap sticks, or a device copying
// another's) are two rows, each with its own state, counted apart.
TEST_F(Arrival, TwoAttachedDisksWithOneSerialAreTwoRowsCountedApart) {
    const auto twin = DeviceKey::serial("TWIN");
    const auto rows_of_twin = [&] {
        std::vector<const DiskRow*> out;
        for (const auto& [id, r] : app->disks.rows) {
            if (id.key == twin && r.attached()) out.push_back(&r);
        }
        return out;
    };
    // Armed: the second refuses read-only.
    machine.disks().add(usb_disk(2, "TWIN"));
    auto refusing = usb_disk(3, "TWIN", 'F');
    refusing.refuse_read_only = 5;
    machine.disks().add(refusing);
    toggle_armed();
    arrive(arrival(2));
    arrive(arrival(3));
    auto rows = rows_of_twin();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->disk_number, 2u);
    EXPECT_EQ(rows[0]->state, DiskRowState::Blocked);
    EXPECT_EQ(rows[1]->disk_number, 3u);
    EXPECT_TRUE(rows[1]->block_failed);
    EXPECT_EQ(app->disks.blocked_count(), 1u);
    EXPECT_EQ(app->disks.failed_block_count(), 1u) << "the writable twin is not counted";
    EXPECT_TRUE(read_only(2));
    EXPECT_FALSE(read_only(3));

    // A Block on the first row's attachment goes to that disk alone; the
    // second stays a failed block.
    block(twin, 2, start_ms);
    EXPECT_EQ(app->disks.failed_block_count(), 1u);
    EXPECT_EQ(app->disks.blocked_count(), 1u);
}

TEST_F(Arrival, TwoIdenticalSticksOneBlockedBeforeArmingLeaveTheOtherCountedAsWritable) {
    machine.disks().add(usb_disk(2, "TWIN"));
    machine.disks().add(usb_disk(3, "TWIN", 'F'));
    arrive(arrival(2));
    arrive(arrival(3));
    const auto twin = DeviceKey::serial("TWIN");
    // The row the grid shows for the latest attachment: disk 3.
    block(twin, 3, start_ms);
    toggle_armed();
    EXPECT_TRUE(read_only(3));
    EXPECT_FALSE(read_only(2));
    EXPECT_EQ(app->disks.blocked_count(), 1u);
    EXPECT_EQ(app->disks.writable_before_arming_count(true), 1u);
    const DiskRow* on_2 = app->disks.row_on(2);
    ASSERT_NE(on_2, nullptr);
    EXPECT_TRUE(ConnectedDisks::writable_before_arming(*on_2, true));
}

TEST_F(Arrival, AHistoryThatCannotBeSavedStillAppliesTheStoredPolicy) {
    const auto key = DeviceKey::serial("AUTO");
    set_policy(key, Policy::AutoBlock);
    files.add({FileOp::Open, "history.json.tmp"});
    machine.disks().add(usb_disk(2, "AUTO"));
    arrive(arrival(2));
    save_history_now();
    EXPECT_EQ(app->stores.history_status, "history note_arrival: Access is denied. (os error 5)");
    EXPECT_EQ(row(key).state, DiskRowState::Blocked);
    EXPECT_TRUE(read_only(2));
}

class ArrivalWithoutHistory : public AppFixture {};

TEST_F(ArrivalWithoutHistory, TheArmedStateAloneDecides) {
    place("history.json", "\xFF");
    machine.disks().add(usb_disk(2, "ONE"));
    machine.disks().add(usb_disk(3, "TWO"));
    start();
    const std::string status = app->stores.history_status.value_or(StoreStatus{}).text;
    arrive(arrival(2));
    toggle_armed();
    arrive(arrival(3));
    EXPECT_EQ(app->disks.rows.at(DeviceKey::serial("ONE")).state, DiskRowState::Unknown);
    EXPECT_EQ(app->disks.rows.at(DeviceKey::serial("TWO")).state, DiskRowState::Blocked);
    EXPECT_EQ(app->stores.history_status, status);  // no text of its own
}

}  // namespace
}  // namespace mwb::app::test
