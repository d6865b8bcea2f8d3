#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <future>

#include "app/app_fixture.hpp"
#include "app/threads.hpp"
#include "device_control/storage_policy.hpp"

namespace mwb::app::test {
namespace {

using namespace std::chrono_literals;

class Workers : public AppFixture {
protected:
    const DiskRow& row(const DeviceKey& key) { return app->disks.rows.at(key); }
};

TEST_F(Workers, TheFirstRefreshBringsInTheDisksAttachedBeforeTheStart) {
    auto one = usb_disk(1, "P1", 'G');
    one.volumes.push_back({'E', "FIRST", "NTFS", 111, 11});  // listed before G
    machine.disks().add(one);
    machine.disks().add(usb_disk(3, "", 'H'));
    auto system = usb_disk(0, "SYS", 'C');
    system.bus = "NVMe";
    machine.disks().add(system);

    start();
    EXPECT_EQ(app->take_in_frame(), 100ms);  // the refresh is in flight
    EXPECT_TRUE(app->disks.rows.empty());
    threads.run_workers();
    app->take_in_frame();  // the list: the guard keys the disks it names
    ASSERT_TRUE(app->guard.wait_idle(10s));
    // A frame takes the disks in: they came with their volumes, so no
    // second list is asked for.
    app->take_in_frame();

    EXPECT_FALSE(app->protection.refresh_busy);
    EXPECT_FALSE(app->inbox.disk_list);  // the worker has ended
    EXPECT_FALSE(app->protection.disk_list_error);
    ASSERT_EQ(app->disks.rows.size(), 2u);
    const DiskRow& p1 = row(DeviceKey::serial("P1"));
    EXPECT_EQ(p1.drive, "G:");  // the later of its two volumes
    EXPECT_EQ(p1.volume_name, "VOL1");
    EXPECT_EQ(p1.file_system, "exFAT");
    EXPECT_EQ(p1.size, 2000u);
    EXPECT_EQ(p1.free, 10u);
    EXPECT_EQ(p1.model, "Flash Disk 1");
    EXPECT_EQ(p1.serial, "P1");
    EXPECT_EQ(p1.note, "arrived");
    EXPECT_EQ(p1.seen, 1u);
    EXPECT_EQ(p1.state, DiskRowState::Unknown);
    EXPECT_EQ(row(DeviceKey::composite(0, 0, 3)).drive, "H:");
    EXPECT_EQ(app->take_in_frame(), 2500ms) << "nothing in flight: only the next USB rescan's timer";

    // Nothing is audited or blocked for them, armed or not.
    toggle_armed();
    finish_workers();
    EXPECT_EQ(audit_events(), (std::vector<AuditEvent>{session_start(), audit::ArmedStateChanged{true}}));
    EXPECT_FALSE(machine.disks().disk(1)->read_only);
}

TEST_F(Workers, ADiskListFillsKnownRowsAndMakesAFreshRowForADiskBackUnheard) {
    machine.disks().add(usb_disk(6, "KNOWN"));
    start();
    finish_workers();
    settle();
    machine.disks().add(usb_disk(2, "ARR"));  // arrives after the first list
    toggle_armed();
    arrive(arrival(2));
    const auto arr = DeviceKey::serial("ARR");
    const auto known = DeviceKey::serial("KNOWN");
    const std::string note = row(arr).note;
    const std::uint64_t first_stay = row(known).attachment;

    // KNOWN's row becomes Blocked; its disk leaves, and is back without a
    // word (a notification Windows never sent): the next list names its
    // number, and the guard keys it anew as a fresh row under its key.
    block(known, 6, start_ms);
    ASSERT_EQ(row(known).state, DiskRowState::Blocked);
    unplug(6);
    ASSERT_TRUE(row(known).departed);
    machine.disks().add(usb_disk(6, "KNOWN"));

    UsbVolume nameless{std::nullopt, "Z:", "NONE", "FAT", 1, 1, "Nobody"};
    UsbVolume arr_volume{2, "E:", "CASE", "NTFS", 4096, 1024, "  Model A  "};
    UsbVolume known_volume{6, "K:", "K", "FAT32", 8, 4, "Model K"};
    app->take_in_worker_msg(DiskList{{nameless, arr_volume, known_volume}});
    settle();

    EXPECT_EQ(app->disks.rows.size(), 2u);  // the volume without a disk is skipped
    const DiskRow& a = row(arr);
    EXPECT_EQ(a.drive, "E:");
    EXPECT_EQ(a.volume_name, "CASE");
    EXPECT_EQ(a.file_system, "NTFS");
    EXPECT_EQ(a.size, 4096u);
    EXPECT_EQ(a.free, 1024u);
    EXPECT_EQ(a.model, "  Model A  ");  // filled while blank
    EXPECT_EQ(a.state, DiskRowState::Blocked);
    EXPECT_EQ(a.note, note);
    const DiskRow& k = row(known);
    EXPECT_EQ(k.state, DiskRowState::Unknown);
    EXPECT_EQ(k.note, "arrived");
    EXPECT_EQ(k.drive, "K:");
    EXPECT_FALSE(k.departed);
    EXPECT_NE(k.attachment, first_stay) << "a new stay of the disk";
    EXPECT_EQ(app->disks.ids_by_number.at(6), (RowId{known, k.attachment}));

    // A model that is there stays.
    arr_volume.model = "Other";
    app->take_in_worker_msg(DiskList{{arr_volume}});
    EXPECT_EQ(row(arr).model, "  Model A  ");
}

// A device that came back under another disk number leaves its old number
// in the cache: a line for the old number (another device's) must not fill
// the moved row, whose own line still does. A line for a number that holds
// no disk by the time the guard looks (a list older than a removal) makes
// no row.
TEST_F(Workers, ADiskListLineFillsOnlyTheRowThatHoldsItsDiskNumber) {
    machine.disks().add(usb_disk(2, "ARR"));
    start();
    finish_workers();
    const auto arr = DeviceKey::serial("ARR");
    ASSERT_EQ(row(arr).drive, "E:");
    unplug(2);
    machine.disks().add(usb_disk(5, "ARR"));
    arrive(arrival(5));
    ASSERT_EQ(row(arr).disk_number, 5u);
    ASSERT_EQ(app->disks.ids_by_number.at(2).key, arr);
    machine.disks().add(usb_disk(2, ""));  // taken, unheard, by a disk without a serial

    const UsbVolume other{2, "X:", "EXAM-OUT", "NTFS", 1, 1, "Other"};
    const UsbVolume own{5, "F:", "CASE", "exFAT", 8, 4, "Model"};
    const UsbVolume gone{9, "Y:", "GONE", "NTFS", 1, 1, "Gone"};
    app->take_in_worker_msg(DiskList{{other, own, gone}});
    settle();
    EXPECT_EQ(app->disks.rows.size(), 2u) << "no row for disk 9, which holds no disk";

    const DiskRow& a = row(arr);
    EXPECT_EQ(a.disk_number, 5u);
    EXPECT_EQ(a.drive, "F:");
    EXPECT_EQ(a.volume_name, "CASE");
    const DiskRow& fresh = row(DeviceKey::composite(0, 0, 2));
    EXPECT_EQ(fresh.disk_number, 2u);
    EXPECT_EQ(fresh.drive, "X:");
    EXPECT_EQ(fresh.volume_name, "EXAM-OUT");
    EXPECT_EQ(app->disks.ids_by_number.at(2).key, DeviceKey::composite(0, 0, 2));
    EXPECT_EQ(app->disks.ids_by_number.at(5).key, arr);
}

TEST_F(Workers, AFailedDiskListKeepsTheRowsUntilASuccessClearsItsText) {
    machine.disks().add(usb_disk(2, "KEEP"));
    start();
    finish_workers();
    machine.programs().answer_any("powershell.exe", {std::nullopt, 1, "", "Get-CimInstance : Access denied\r\nmore"});
    app->start_disk_refresh();
    finish_workers();
    EXPECT_EQ(app->protection.disk_list_error, "Get-CimInstance : Access denied");
    EXPECT_FALSE(app->protection.refresh_busy);
    EXPECT_EQ(row(DeviceKey::serial("KEEP")).drive, "E:");
    app->take_in_worker_msg(DiskList{});
    EXPECT_FALSE(app->protection.disk_list_error);
}

// A disk whose volumes the list no longer names (taken offline) keeps no
// drive letter; online again, it shows its letter again.
TEST_F(Workers, ADiskTheListNoLongerNamesLosesItsDriveLetter) {
    machine.disks().add(usb_disk(2, "OFF", 'E'));
    start();
    finish_workers();
    ASSERT_EQ(row(DeviceKey::serial("OFF")).drive, "E:");
    ASSERT_TRUE(machine.disks().set_offline(2, true));
    frame_until([&] { return threads.queued(ThreadRole::DiskListWorker) == 1; });  // the volume's removal
    finish_workers();
    const DiskRow& off = row(DeviceKey::serial("OFF"));
    EXPECT_EQ(off.drive, "");
    EXPECT_EQ(off.volume_name, "");
    EXPECT_EQ(off.size, 0u);
    EXPECT_EQ(off.model, "Flash Disk 2") << "what is the disk's own stays";
    ASSERT_TRUE(machine.disks().set_offline(2, false));
    frame_until([&] { return threads.queued(ThreadRole::DiskListWorker) == 1; });
    finish_workers();
    EXPECT_EQ(row(DeviceKey::serial("OFF")).drive, "E:");
}

TEST_F(Workers, OneRefreshAndOneLockdownWriteAtATimeBothInFlightTogether) {
    start();
    app->start_disk_refresh();  // the first is still in flight
    EXPECT_EQ(threads.queued(ThreadRole::DiskListWorker), 1u);
    app->set_panic_lockdown(true);
    app->set_panic_lockdown(false);  // ignored while the first is in flight
    EXPECT_EQ(threads.queued(ThreadRole::LockdownWorker), 1u);
    EXPECT_TRUE(app->protection.lockdown_busy);
    EXPECT_FALSE(app->protection.lockdown);  // only the result changes it

    threads.run_workers();
    EXPECT_EQ(app->take_in_frame(), 2500ms);  // the next USB rescan only
    EXPECT_FALSE(app->protection.refresh_busy);
    EXPECT_FALSE(app->protection.lockdown_busy);
    EXPECT_FALSE(app->inbox.disk_list);
    EXPECT_FALSE(app->inbox.lockdown);
    EXPECT_TRUE(app->protection.lockdown);
    EXPECT_EQ(app->protection.status_line(), "PANIC LOCKDOWN active. Global write-protect set by registry policy.");
    EXPECT_TRUE(read_lockdown_policy(machine.registry()));

    toggle_armed();
    EXPECT_EQ(app->protection.status_line(), "ARMED + PANIC LOCKDOWN active. All new USB writes refused.");
    app->set_panic_lockdown(false);
    finish_workers();
    EXPECT_EQ(app->protection.status_line(), "ARMED. New USB devices auto-block at the physical-disk level.");
    EXPECT_EQ(audit_events(),
              (std::vector<AuditEvent>{session_start(), audit::PanicLockdownEnabled{"operator"},
                                       audit::ArmedStateChanged{true}, audit::PanicLockdownDisabled{"operator"}}));
}

TEST_F(Workers, AFailedLockdownWriteChangesOnlyItsText) {
    machine.registry().refuse_writes(storage_device_policies_key, 5);
    start();
    app->set_panic_lockdown(true);
    finish_workers();
    EXPECT_EQ(app->protection.lockdown_error, "PANIC LOCKDOWN toggle failed: Access is denied. (os error 5)");
    EXPECT_FALSE(app->protection.lockdown);
    EXPECT_FALSE(app->protection.lockdown_busy);
    EXPECT_EQ(app->protection.status_line(), "DISARMED. New USB devices mount with read-write access.");
    EXPECT_EQ(audit_events(), std::vector<AuditEvent>{session_start()});
    app->set_panic_lockdown(true);  // usable again; the old text goes
    EXPECT_FALSE(app->protection.lockdown_error);
}

class PnpEvents : public AppFixture {
protected:
    // Replaces the listener's channel by one the test sends on.
    Channel<PnpEvent>::Sender take_over_listener() {
        auto [tx, rx] = Channel<PnpEvent>::make();
        app->inbox.pnp.emplace(std::move(rx));
        return tx;
    }
};

TEST_F(PnpEvents, TheDeviceEventsOfAFrameStartOneRefresh) {
    machine.disks().add(usb_disk(2, "ONE"));
    machine.disks().add(usb_disk(3, "TWO"));
    start();
    finish_workers();
    auto tx = take_over_listener();
    tx.send(arrival(2));
    tx.send(arrival(3));
    tx.send(VolumeArrived{"E:", "E:\\", start_ms});
    EXPECT_EQ(app->take_in_frame(), 100ms);
    settle();  // the arrivals went to the disk guard
    EXPECT_EQ(app->disks.rows.size(), 2u);
    EXPECT_EQ(threads.queued(ThreadRole::DiskListWorker), 1u);

    // While it runs, a removal starts none; once it is done, a removal starts
    // one, and the row of a removed disk stays, marked, without any event.
    tx.send(DiskRemoved{disk_path(2)});
    app->take_in_frame();
    settle();
    EXPECT_EQ(threads.queued(ThreadRole::DiskListWorker), 1u);
    finish_workers();
    std::size_t before = audit_events().size();
    tx.send(DiskRemoved{disk_path(3)});
    tx.send(VolumeRemoved{"F:"});
    app->take_in_frame();
    settle();
    EXPECT_EQ(threads.queued(ThreadRole::DiskListWorker), 1u);
    EXPECT_EQ(app->disks.rows.size(), 2u);
    EXPECT_TRUE(app->disks.rows.at(DeviceKey::serial("TWO")).departed) << "the removed disk's row says so";
    EXPECT_EQ(audit_events().size(), before);
}

TEST_F(PnpEvents, AListenerErrorStopsTheEventsWithItsTextAndStartsNoRefresh) {
    machine.notifications().fail_setup(platform::ListenerStep::ClassRegistration, 1410);
    start();
    finish_workers();
    frame_until([&] { return !app->inbox.pnp; });
    EXPECT_EQ(app->protection.notice, "PnP listener stopped: RegisterClassExW failed (GetLastError=1410)");
    EXPECT_EQ(threads.queued(ThreadRole::DiskListWorker), 0u);
    EXPECT_FALSE(app->protection.refresh_busy);
}

// A listener that ends while the program runs is shown: disks are no longer heard.
TEST_F(PnpEvents, AListenerThatEndsIsShown) {
    start();
    { auto tx = take_over_listener(); }
    app->take_in_frame();
    EXPECT_FALSE(app->inbox.pnp);
    EXPECT_EQ(app->protection.notice, "PnP listener stopped: listener ended");
    app->protection.notice.reset();
    app->take_in_frame();  // said once
    EXPECT_FALSE(app->protection.notice);
}

#ifdef __linux__
// The listener and the disk guard's lane threads run above normal priority
// when the process may raise them; other threads keep the normal one.
TEST(ThreadPriority, TheListenerAndTheLanesRunAboveNormal) {
    const int ours = getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), ours - 1) != 0) {
        GTEST_SKIP() << "this process may not raise a thread's priority";
    }
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), ours);
    KeptThreads threads;
    auto nice_of = [&](ThreadRole role) {
        std::promise<int> nice;
        threads.start(role,
                      [&] { nice.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)))); });
        const int value = nice.get_future().get();
        threads.join_all();
        return value;
    };
    EXPECT_LT(nice_of(ThreadRole::PnpListener), ours);
    EXPECT_LT(nice_of(ThreadRole::DiskLane), ours);
    EXPECT_EQ(nice_of(ThreadRole::StoreLoader), ours);
}
#endif

}  // namespace
}  // namespace mwb::app::test
