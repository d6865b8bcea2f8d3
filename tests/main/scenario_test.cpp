// The write blocker's main road over the simulated machine, with the PnP
// listener on its own thread as in the program.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "frame/fake_host.hpp"
#include "frame/frame.hpp"
#include "frame/view_models.hpp"
#include "ui_kit/harness/imgui_harness.hpp"
#include "audit_log/verify_chain.hpp"
#include "device_control/storage_policy.hpp"
#include "app/single_instance.hpp"
#include "entry/sim_scenario.hpp"
#include "records/history.hpp"
#include "support/slow_device_io.hpp"

namespace mwb::app::test {
namespace {

using records::Policy;

// Adds to the App fixture a fake host for replaying the examiner's clicks, plus helpers. They find
// a disk's row by serial, read a simulated disk's read-only flag, and plug a disk in and frame
// until the App has taken it in.
class Scenario : public AppFixture {
protected:
    // Handed to frame::apply_central_clicks when a test replays clicks from the central panel.
    frame::test::FakeHost host;

protected:
    // Looks the row up only under a serial-based DeviceKey, so a disk keyed by a composite key is
    // never found here. It returns null rather than failing, so a test can ASSERT_TRUE on it
    // before dereferencing.
    const DiskRow* row(const std::string& serial) {
        auto it = app->disks.rows.find(DeviceKey::serial(serial));
        return it == app->disks.rows.end() ? nullptr : &it->second;
    }
    // Reads the simulated disk's own flag rather than the App's row, so a test sees whether the
    // switch reached the disk. The value() unwrap requires disk n to be known to the machine.
    bool read_only(std::uint32_t n) { return machine.disks().disk(n).value().read_only; }
    // Plugs the disk in and frames until the App has handled its arrival.
    void plug(sim::SimDisk disk) {
        // The sum of every row's seen count, taken before the arrival. It grows even when a known
        // disk comes back to its existing row, which a count of rows would miss.
        const std::uint32_t seen_before = sightings();
        machine.disks().arrive(std::move(disk));
        frame_until([&] { return sightings() > seen_before; });
        // Let the listener deliver the volume too, then take in the refresh.
        frame_until([&] { return machine.notifications().pending() == 0; });
        app->take_in_frame();
        // Drained last, so a test can assert on the rows and the disk right after plug returns.
        finish_workers();
    }
    // Counts sightings over all rows rather than rows themselves; a disk plugged in twice adds 2.
    std::uint32_t sightings() {
        std::uint32_t n = 0;
        for (const auto& [k, r] : app->disks.rows) n += r.seen;
        return n;
    }
};

// One session, checked at the end against the whole audit trail in order. It covers start with a
// disk already present, arming, a block on arrival, an operator unblock and a replug, policies
// overriding the armed state both ways, and the panic lockdown.
TEST_F(Scenario, ArrivalsPoliciesUnblockAndLockdownEndToEnd) {
    std::string one("\1\0\0\0", 4);
    // Written before start, so the App finds the counters setting in the registry and reports
    // counters_on.
    machine.registry().set(partmgr_parameters_key, enable_counter_for_ioctl_value, {platform::reg_dword, one});
    // Added rather than arrived: disk 1 exists before start, so no arrival is audited for it and
    // it only appears through the first refresh.
    machine.disks().add(usb_disk(1, "PRESENT01", 'E'));

    // Start: counters on, the history loaded, one session entry; the disk
    // attached before the start comes in with the first refresh.
    start();
    EXPECT_TRUE(app->disks.counters_on);
    ASSERT_TRUE(app->stores.history);
    // Read before finish_workers, while the start's refresh is still outstanding.
    EXPECT_EQ(frame::status_message(*app), "refreshing devices...");
    finish_workers();
    ASSERT_TRUE(row("PRESENT01"));
    EXPECT_EQ(row("PRESENT01")->drive, "E:");
    // A disk attached before arming is neither blocked nor unblocked, so it stays Unknown.
    EXPECT_EQ(row("PRESENT01")->state, DiskRowState::Unknown);

    // Armed: a new disk is blocked on arrival.
    toggle_armed();
    plug(usb_disk(2, "EVID02", 'F'));
    ASSERT_TRUE(row("EVID02"));
    EXPECT_EQ(row("EVID02")->state, DiskRowState::Blocked);
    // Both times read 0 because the simulated clock does not move during this switch. The SlowDisk
    // test gives them real values.
    EXPECT_EQ(row("EVID02")->note, "set readonly @ T+0ms (ioctl 0ms)");
    EXPECT_EQ(row("EVID02")->drive, "F:");
    EXPECT_TRUE(read_only(2));
    // Counts only blocked rows; PRESENT01, still Unknown, does not add to it.
    EXPECT_EQ(frame::status_message(*app), "ARMED \u00B7 1 blocked");
    EXPECT_EQ(frame::central_model(*app).devices.grid.rows.at(0).written->bytes, 0u);  // pristine

    // The examiner unblocks it; pulled and plugged in again it stays writable.
    views::CentralClicks unblock;
    // The action carries the row's key, its current attachment and disk number 2; the final true
    // asks for an unblock rather than a block.
    unblock.devices.grid.row_actions = {{DeviceKey::serial("EVID02"), row("EVID02")->attachment, 2, true}};
    frame::apply_central_clicks(*app, unblock, host);
    settle();
    EXPECT_EQ(row("EVID02")->note, "cleared readonly (operator-cleared)");
    EXPECT_FALSE(read_only(2));
    // Unplugging keeps the row and marks it departed instead of dropping it.
    unplug(2);
    EXPECT_TRUE(row("EVID02")->departed);
    // The replug lands on the same row, so seen becomes 2 and the Unblocked state carries over.
    // The disk stays writable although the session is armed, and no second block is audited.
    plug(usb_disk(2, "EVID02", 'F'));
    EXPECT_EQ(row("EVID02")->state, DiskRowState::Unblocked);
    EXPECT_EQ(row("EVID02")->seen, 2u);
    EXPECT_FALSE(read_only(2));

    // Disarmed, a disk whose policy is AutoBlock is blocked anyway; armed, a
    // disk whitelisted for writing is not.
    store_policy(DeviceKey::serial("AUTO03"), Policy::AutoBlock);
    // Storing this policy is audited at once as DeviceWhitelisted, ahead of the disarm that
    // follows.
    store_policy(DeviceKey::serial("RW04"), Policy::WhitelistReadWrite);
    // This toggle disarms; the one before RW04 arrives arms again.
    toggle_armed();
    plug(usb_disk(3, "AUTO03", 'G'));
    EXPECT_EQ(row("AUTO03")->state, DiskRowState::Blocked);
    EXPECT_TRUE(read_only(3));
    toggle_armed();
    plug(usb_disk(4, "RW04", 'H'));
    // A whitelisted disk is left alone rather than marked Unblocked, and no block event is logged
    // for it.
    EXPECT_EQ(row("RW04")->state, DiskRowState::Unknown);
    EXPECT_FALSE(read_only(4));

    // The panic lockdown, written by its worker.
    views::CentralClicks panic;
    panic.devices.posture.toggle_lockdown = true;
    frame::apply_central_clicks(*app, panic, host);
    // The lockdown is written by a worker, so the flag and the registry policy are only checked
    // after the workers finish.
    finish_workers();
    EXPECT_TRUE(app->protection.lockdown);
    // Checks the simulated registry itself, not just the App's flag.
    EXPECT_TRUE(read_lockdown_policy(machine.registry()));

    close();
    // Closing and stopping before reading the log puts SessionEnd as its last event.
    stop();

    const auto k = [](const char* s) { return DeviceKey::serial(s); };
    // Builds the BlockFailed event expected for each disk the lockdown leaves writable, with the
    // text lockdown_writable_text gives for its disk number.
    const auto lockdown_writable = [](const DeviceKey& key, std::uint32_t n) {
        return audit::BlockFailed{key.text_form(), n, lockdown_writable_text(n)};
    };
    // The lockdown reports EVID02, PRESENT01 and RW04 as still writable. AUTO03 is already
    // read-only and is not listed, and the second EVID02 arrival has no block event because its
    // unblock carried over.
    EXPECT_EQ(audit_events(), (std::vector<AuditEvent>{
                                  session_start(),
                                  audit::ArmedStateChanged{true},
                                  arrived_event(k("EVID02"), 2, "EVID02"),
                                  blocked_event(k("EVID02"), 2),
                                  audit::DeviceUnblocked{k("EVID02").text_form(), 2, "operator-cleared"},
                                  arrived_event(k("EVID02"), 2, "EVID02"),
                                  audit::DeviceWhitelisted{k("RW04").text_form(), true},
                                  audit::ArmedStateChanged{false},
                                  arrived_event(k("AUTO03"), 3, "AUTO03"),
                                  blocked_event(k("AUTO03"), 3),
                                  audit::ArmedStateChanged{true},
                                  arrived_event(k("RW04"), 4, "RW04"),
                                  audit::PanicLockdownEnabled{"operator"},
                                  // The lockdown does not reach a disk attached already.
                                  lockdown_writable(k("EVID02"), 2),
                                  lockdown_writable(k("PRESENT01"), 1),
                                  lockdown_writable(k("RW04"), 4),
                                  audit::SessionEnd{},
                              }));
    // The count equals the 17 events expected above: every logged entry links into the chain.
    EXPECT_EQ(audit::verify_chain(machine.files(), audit_path()), 17u);
}

TEST_F(Scenario, TheShippedScenarioRunsTheProgramsRoad) {
    // A null path loads the shipped scenario, not a file.
    ASSERT_TRUE(entry::load_program_scenario(machine, std::nullopt));
    start();
    EXPECT_TRUE(app->disks.counters_on);
    finish_workers();
    ASSERT_EQ(app->disks.rows.size(), 1u);  // the system disk is not on USB
    const DiskRow& present = app->disks.rows.begin()->second;
    EXPECT_EQ(present.key, DeviceKey::serial("4C530001231120115142"));
    EXPECT_EQ(present.drive, "E:");
    EXPECT_EQ(present.model, "SanDisk Ultra USB Device");
    // The scenario holds eight USB devices, yet only the one USB disk became a row.
    EXPECT_EQ(machine.usb_devices().size(), 8u);

    toggle_armed();
    // The scenario's second disk is due at start_ms + 6000: at 5999 no event applies, and at
    // exactly 6000 one does.
    at_time(start_ms + 5999);
    EXPECT_EQ(machine.disks().apply_due_events(), 0u);
    at_time(start_ms + 6000);
    EXPECT_EQ(machine.disks().apply_due_events(), 1u);
    const auto second_key = DeviceKey::serial("AA00000000012345");
    // The row appears before the App has decided on it, so the wait is for it to leave Unknown as
    // well.
    frame_until([&] {
        return app->disks.rows.contains(second_key) && app->disks.rows.at(second_key).state != DiskRowState::Unknown;
    });
    ASSERT_EQ(app->disks.rows.size(), 2u);
    const DiskRow& second = app->disks.rows.at(second_key);
    EXPECT_EQ(second.state, DiskRowState::Blocked);
    EXPECT_TRUE(machine.disks().disk(2)->read_only);
}

// The program's start gives its children the data folder's own temporary
// folder (an administrators' folder), and the volume query's PowerShell
// starts with the environment the program makes and nothing else.
TEST_F(Scenario, TheVolumeQueryStartsWithTheMadeEnvironment) {
    machine.disks().add(usb_disk(1, "PRESENT01", 'E'));
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    // Claims the data folder through the instance locks and the program starter, as the program's
    // start does. The claim yields a lock and the temporary folder that children get.
    auto claim = claim_data_folder(machine.file_entries().instance_locks(), ctx, &machine.programs());
    ASSERT_NE(claim.lock, nullptr);
    const platform::Path temp = dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo" / "tmp";
    EXPECT_EQ(claim.temp_folder, temp);
    // The temporary folder carries the administrators' access list.
    EXPECT_EQ(machine.file_entries().access_list(temp), platform::admin_folder_access);
    start();
    finish_workers();
    ASSERT_TRUE(row("PRESENT01"));
    EXPECT_EQ(row("PRESENT01")->drive, "E:");

    const auto started = machine.programs().started();
    const auto environments = machine.programs().started_environments();
    // The started programs and their environments are parallel lists, entry i for entry i.
    ASSERT_EQ(started.size(), environments.size());
    const platform::ChildEnvironment expected =
        platform::child_environment("C:\\Windows", "C:\\Windows\\System32", platform::path_to_utf8(temp));
    std::size_t queries = 0;
    // Every started child must get exactly the made environment, not only PowerShell. The
    // PowerShell starts are counted to show that at least one volume query ran.
    for (std::size_t i = 0; i < started.size(); ++i) {
        if (started[i].program.file_name() == "powershell.exe") ++queries;
        EXPECT_EQ(environments[i], expected) << started[i].program.path;
    }
    EXPECT_GE(queries, 1u);
}

// The audited race window starts when the arrival's notification reaches
// the program: the time a slow disk takes over the listener's disk-number
// query lies inside it, as do the serial query and the switch.
class SlowDisk : public Scenario {
protected:
    // Set in the body, after slow is built, so the fixture's device I/O goes through the slowed
    // wrapper from start() on.
    SlowDisk() { device_io = &slow; }
    ~SlowDisk() override { stop(); }  // before the port goes
    // Being a member of the derived class, slow is destroyed before the AppFixture base. That is
    // why stop() runs in this destructor.
    mwb::test::SlowDeviceIo slow{machine, machine.disks()};
};

TEST_F(SlowDisk, TheAuditedRaceWindowStartsAtTheNotification) {
    start();
    finish_workers();
    app->toggle_armed();
    // The notification time the race window must be measured from, 5000 ms after start.
    const std::int64_t notified = start_ms + 5000;
    at_time(notified);
    // Every open of the slow disk now takes 40 ms of simulated time.
    slow.open_time = std::chrono::milliseconds(40);
    plug(usb_disk(2, "SLOW02", 'F'));
    ASSERT_TRUE(row("SLOW02"));
    ASSERT_EQ(row("SLOW02")->state, DiskRowState::Blocked);

    std::optional<audit::DeviceBlocked> blocked;
    // Keeps the last DeviceBlocked in the log; in this test only SLOW02 is blocked.
    for (const auto& e : audit_events()) {
        if (const auto* b = std::get_if<audit::DeviceBlocked>(&e.value())) blocked = *b;
    }
    ASSERT_TRUE(blocked);
    // The window starts at the notification, not when the listener's disk-number query came back.
    EXPECT_EQ(blocked->arrived_at_unix_ms, notified);
    EXPECT_EQ(blocked->race_window_ms, blocked->completed_at_unix_ms - notified);
    // At least the disk-number query's open and the switch's own.
    EXPECT_GE(blocked->race_window_ms, 80);
    // The note's T+ figure is the race window, and its ioctl figure is completion minus attempt.
    // For example, a 95 ms window with a 40 ms switch reads "set readonly @ T+95ms (ioctl 40ms)".
    EXPECT_EQ(row("SLOW02")->note, "set readonly @ T+" + std::to_string(blocked->race_window_ms) + "ms (ioctl " +
                                       std::to_string(blocked->completed_at_unix_ms - blocked->attempted_at_unix_ms) +
                                       "ms)");
}

// The main road as the examiner sees it: the window's frames drawn over the
// App in the headless harness.
class Seen : public Scenario {
protected:
    // A dark headless window 1020 wide and 1400 tall, tall enough for the cards this test reads.
    ui_kit::testing::Harness harness{ui_kit::ThemeMode::Dark, ImVec2(1020.0f, 1400.0f)};
    frame::test::FakeHost host;
    // Draws three frames over the App and returns only the last, so texts laid out from earlier
    // frames are in their final places.
    ui_kit::testing::DrawnFrame draw() {
        harness.frame([&] { frame::update_frame(*app, host, harness.scale()); });
        harness.frame([&] { frame::update_frame(*app, host, harness.scale()); });
        return harness.frame([&] { frame::update_frame(*app, host, harness.scale()); });
    }
    // Joins every drawn text as "[text] " for failure messages.
    static std::string texts(const ui_kit::testing::DrawnFrame& f) {
        std::string out;
        for (const auto& t : f.texts) out += "[" + t.text + "] ";
        return out;
    }
    const ui_kit::Palette dark = ui_kit::palette_for(ui_kit::ThemeMode::Dark);
};

TEST_F(Seen, AFailedBlockWhileArmedIsUnmistakable) {
    start();
    finish_workers();
    toggle_armed();
    auto disk = usb_disk(2, "REFUSES");
    // The switch to read-only is refused with error 5, which surfaces as "os error 5" in the row's
    // note.
    disk.refused_requests[platform::ioctl_disk_set_disk_attributes] = 5;
    plug(disk);
    EXPECT_FALSE(read_only(2));
    // The status shows only ARMED, with no blocked count, because the block failed.
    EXPECT_EQ(frame::status_message(*app), "ARMED");
    EXPECT_EQ(frame::status_bar_model(*app).failed_blocks, 1u);

    const auto seen = draw();
    const auto* note = seen.find("block FAILED: Access is denied. (os error 5)");
    ASSERT_NE(note, nullptr) << texts(seen);
    EXPECT_EQ(note->colour, ui_kit::testing::shown(dark.danger));
    // The header and the status bar count it in the danger colour, and the
    // row's badge reads FAILED instead of a grey UNKNOWN.
    const auto failed = seen.containing("1 block failed");
    ASSERT_EQ(failed.size(), 2u) << texts(seen);
    for (const auto* t : failed) EXPECT_EQ(t->colour, ui_kit::testing::shown(dark.danger)) << t->text;
    EXPECT_NE(seen.find("FAILED"), nullptr) << texts(seen);
    EXPECT_EQ(seen.find("UNKNOWN"), nullptr) << texts(seen);
}

TEST_F(Seen, AFailedDiskListKeepsTheGridWithItsRowsAndButtons) {
    start();
    finish_workers();
    toggle_armed();
    plug(usb_disk(2, "KEPT"));
    ASSERT_EQ(row("KEPT")->state, DiskRowState::Blocked);
    // Every PowerShell start now fails with exit code 1 and an error line, so the next disk
    // refresh fails.
    machine.programs().answer_any("powershell.exe", {std::nullopt, 1, "", "Get-CimInstance : Access denied"});
    app->start_disk_refresh();
    finish_workers();
    ASSERT_TRUE(app->protection.disk_list_error);

    const auto seen = draw();
    EXPECT_FALSE(seen.containing("Could not enumerate USB devices: ").empty()) << texts(seen);
    EXPECT_NE(seen.find("BLOCKED"), nullptr) << texts(seen);
    EXPECT_NE(seen.find("Unblock"), nullptr) << texts(seen);
    // The row taken in before the failed refresh is kept in the grid model.
    EXPECT_EQ(frame::central_model(*app).devices.grid.rows.size(), 1u);
}

TEST_F(Seen, DisarmedUnderTheLockdownTheCardSaysNewDevicesStayReadOnly) {
    start();
    finish_workers();
    // Sets the lockdown directly, without arming; the write runs on a worker.
    app->set_panic_lockdown(true);
    finish_workers();
    ASSERT_TRUE(app->protection.lockdown);
    ASSERT_FALSE(app->protection.armed);

    const auto seen = draw();
    EXPECT_FALSE(seen.containing("The global PANIC LOCKDOWN keeps new USB storage devices read-only").empty())
        << texts(seen);
    EXPECT_TRUE(seen.containing("mount with read-write").empty()) << texts(seen);
}

TEST_F(Seen, AReadWritePolicyOnADiskWithoutASerialIsNotAppliedWhileArmed) {
    start();
    finish_workers();
    // A disk with no serial is keyed by a composite key built from its disk number, here 4.
    const auto bare = DeviceKey::composite(0, 0, 4);
    store_policy(bare, Policy::WhitelistReadWrite);
    toggle_armed();
    machine.disks().arrive(usb_disk(4, ""));
    frame_until(
        [&] { return app->disks.rows.contains(bare) && app->disks.rows.at(bare).state != DiskRowState::Unknown; });
    const DiskRow& r = app->disks.rows.at(bare);
    EXPECT_EQ(r.state, DiskRowState::Blocked);
    // While armed, a read-write policy on a serial-less key is refused, because another disk could
    // take the same key.
    EXPECT_EQ(r.note, "read-write policy not applied: no serial to tell this disk from another");
    EXPECT_TRUE(read_only(4));

    // Disarmed, the policy holds as stored.
    toggle_armed();
    machine.disks().leave(4);
    frame_until([&] { return machine.notifications().pending() == 0; });
    // Disk 4 is unblocked before disk 5 arrives, so only disk 5's policy decides what follows.
    unblock(bare, 4, "operator-cleared");
    machine.disks().add(usb_disk(5, ""));
    const auto bare5 = DeviceKey::composite(0, 0, 5);
    store_policy(bare5, Policy::WhitelistReadWrite);
    // Disarmed, disk 5's stored read-write policy is kept and the disk is left writable.
    arrive(arrival(5));
    EXPECT_EQ(app->disks.rows.at(bare5).state, DiskRowState::Unknown);
    EXPECT_FALSE(read_only(5));
}

TEST_F(Seen, ADamagedHistoryIsNamedInThePostureCard) {
    // A truncated history file, so the store fails to parse it at start.
    place("history.json", "{\"version\": 1, \"records\": [");
    start();
    finish_workers();
    ASSERT_TRUE(app->stores.history_status);
    const auto seen = draw();
    const auto quarantine = seen.containing("history.json did not parse and was moved to ");
    ASSERT_EQ(quarantine.size(), 1u) << texts(seen);
    EXPECT_EQ(quarantine[0]->colour, ui_kit::testing::shown(dark.warning));
    // Lying above the devices card's heading places the line in the posture card.
    EXPECT_LT(quarantine[0]->min.y, seen.find("CONNECTED USB DEVICES")->min.y) << "in the posture card";
}

// A scenario file's path replaces the shipped scenario. A bad section or a missing file yields an
// error naming the file.
TEST(ProgramScenario, AScenarioFileIsReadOrItsFaultIsNamed) {
    mwb::test::TempDir dir;
    sim::Machine machine(dir.path());
    const auto file = dir.path() / "two-disks.json";
    mwb::test::spit(file, R"({"disks": {"present": [{"number": 5, "serial": "FILE5"}]}})");
    ASSERT_TRUE(entry::load_program_scenario(machine, platform::path_to_utf8(file)));
    EXPECT_TRUE(machine.disks().disk(5));
    // Disk 1 belongs to the shipped scenario, so its absence shows the file replaced it rather
    // than adding to it.
    EXPECT_FALSE(machine.disks().disk(1));  // the shipped one is not loaded

    mwb::test::spit(file, R"({"disk": {}})");
    auto bad = entry::load_program_scenario(machine, platform::path_to_utf8(file));
    ASSERT_FALSE(bad);
    // The error names the file first, then the scenario reader's own message about the unknown
    // section.
    EXPECT_EQ(bad.error().message(), "scenario " + platform::path_to_utf8(file) + ": scenario: unknown section `disk`");

    auto missing = entry::load_program_scenario(machine, platform::path_to_utf8(dir.path() / "none.json"));
    ASSERT_FALSE(missing);
    // Only the prefix is checked, since the rest comes from the failed read.
    EXPECT_TRUE(
        missing.error().message().starts_with("scenario " + platform::path_to_utf8(dir.path() / "none.json") + ": "));
}

}  // namespace
}  // namespace mwb::app::test
