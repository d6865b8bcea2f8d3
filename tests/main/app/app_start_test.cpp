/*
 * Tests that drive the application fixture through start, store loading and close, against a
 * simulated registry, disk set and file system, and check the stores, protection state and audit
 * chain left behind. start() loads the history and HID stores, reads the registry switches, opens
 * the audit log and writes a session-start entry. Later events append to that one hash chain, and
 * close() writes SessionEnd last. Files can be made to fail, or be given another owner, through
 * `files`. The store loader and the device, lockdown and history-save workers only run when the
 * test releases them through `threads`, so each test picks the order of calls.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/app_fixture.hpp"
#include "audit_log/verify_chain.hpp"
#include "device_control/storage_policy.hpp"
#include "records/history.hpp"

namespace mwb::app::test {
namespace {

using namespace std::chrono_literals;
using mwb::test::FileOp;
using records::Policy;

// Status line expected while neither armed nor in lockdown; lockdown_line is the one expected when
// the registry write-protect policy is found set at start.
constexpr const char* disarmed_line = "DISARMED. New USB devices mount with read-write access.";
constexpr const char* lockdown_line = "PANIC LOCKDOWN active. Global write-protect set by registry policy.";

void set_dword(sim::Machine& m, std::string_view key, std::string_view name, std::uint32_t v) {
    std::string bytes(4, '\0');
    // Byte i takes bits 8i to 8i+7 of v, so for v = 2 only byte 0 is non-zero.
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    m.registry().set(key, name, {platform::reg_dword, bytes});
}

// An empty subclass, so these tests share the fixture under their own suite name.
class AppStart : public AppFixture {};

TEST_F(AppStart, LoadsTheStoresReadsTheSwitchesAndOpensTheSession) {
    place_history("S1", "AutoBlock", "s1");
    place("hid-policy.json",
          R"({"version": 1, "policy": {"mode": "Active", "approvals": [], "denies": ["USB\\VID_1"]}})");
    // The counter switch is already on before start, so counters_on must read true; the next test
    // covers the switch found off.
    set_dword(machine, partmgr_parameters_key, enable_counter_for_ioctl_value, 1);

    start();
    ASSERT_TRUE(app->stores.history);
    EXPECT_EQ(app->stores.history->records.at(DeviceKey::serial("S1")).policy, Policy::AutoBlock);
    EXPECT_FALSE(app->stores.history_status);
    ASSERT_TRUE(app->stores.hid_policy);
    EXPECT_EQ(app->stores.hid_policy->policy.mode, records::HidMode::Active);
    EXPECT_FALSE(app->stores.hid_status);
    EXPECT_TRUE(app->disks.counters_on);
    EXPECT_FALSE(app->protection.lockdown);
    EXPECT_FALSE(app->protection.armed);
    EXPECT_EQ(app->protection.status_line(), disarmed_line);
    EXPECT_FALSE(app->protection.notice);
    EXPECT_TRUE(app->inbox.pnp);
    // The first disk-list refresh is under way.
    EXPECT_TRUE(app->protection.refresh_busy);
    EXPECT_TRUE(app->inbox.disk_list);
    // Exactly one disk-list worker is queued and has not run, which is why refresh_busy above
    // still holds.
    EXPECT_EQ(threads.queued(ThreadRole::DiskListWorker), 1u);

    // The one entry of the session so far, as written.
    const std::string text = mwb::test::slurp(audit_path());
    // Only the first line is parsed; the size check below then proves the file holds that one
    // newline-ended entry and nothing more.
    auto entry = audit::parse_audit_entry(text.substr(0, text.find('\n')));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->sequence, 1u);
    EXPECT_EQ(entry->timestamp_unix_ms, start_ms);
    // Sequence 1 links to the genesis hash, so this entry starts a new chain.
    EXPECT_EQ(entry->prev_hash, audit::genesis_prev_hash);
    EXPECT_EQ(entry->event.serialize_compact(), session_start_line);
    EXPECT_EQ(text.size(), text.find('\n') + 1);

    // Closing the window ends the session, after everything else.
    toggle_armed();
    close();
    EXPECT_EQ(audit_events(),
              (std::vector<AuditEvent>{session_start(), audit::ArmedStateChanged{true}, audit::SessionEnd{}}));
    EXPECT_EQ(audit::verify_chain(machine.files(), audit_path()), 3u);
}

// Only a REG_DWORD of exactly 1 counts: a DWORD of 2, or a REG_SZ with the same four bytes as
// DWORD 1, leaves the lockdown off.
TEST_F(AppStart, TheLockdownIsOnOnlyWhenWriteProtectReadsOne) {
    struct Case {
        const char* name;
        std::function<void()> set;
        bool on;
    };
    const Case cases[] = {
        {"absent", [] {}, false},
        {"two", [&] { set_dword(machine, storage_device_policies_key, write_protect_value, 2); }, false},
        {"text 1",
         [&] {
             machine.registry().set(storage_device_policies_key, write_protect_value,
                                    {platform::reg_sz, std::string("1\0\0\0", 4)});
         },
         false},
        {"one", [&] { set_dword(machine, storage_device_policies_key, write_protect_value, 1); }, true},
    };
    // The cases share one registry and one audit log, so each later case overwrites the same
    // value, and the count taken before start limits the check to this start's events.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The app is stopped first so the next start reads the value just set.
        stop();
        c.set();
        std::size_t before = audit_events().size();
        start();
        EXPECT_EQ(app->protection.lockdown, c.on);
        EXPECT_FALSE(app->protection.armed);
        EXPECT_EQ(app->protection.status_line(), c.on ? lockdown_line : disarmed_line);
        std::vector<AuditEvent> expected{session_start()};
        // A lockdown found at start is audited with the reason "auto-on-startup", right after the
        // session start.
        if (c.on) expected.push_back(audit::PanicLockdownEnabled{"auto-on-startup"});
        EXPECT_EQ(audit_events_since(before), expected);
    }
}

// A disk is present so that a blocked row exists when take_in_frame runs.
TEST_F(AppStart, CountersFoundOffAreSwitchedOnForTheNextRunOnly) {
    machine.disks().add(usb_disk(2, "C2"));
    start();
    // counters_on reflects what start found (off), even though start then writes DWORD 1 for the
    // next run.
    EXPECT_FALSE(app->disks.counters_on);
    EXPECT_EQ(machine.registry().get(partmgr_parameters_key, enable_counter_for_ioctl_value),
              (platform::RegistryValue{platform::reg_dword, std::string("\1\0\0\0", 4)}));
    toggle_armed();
    arrive(arrival(2));
    ASSERT_EQ(app->disks.rows.begin()->second.state, DiskRowState::Blocked);
    app->take_in_frame();
    // With counters off in this run, a frame records no I/O baseline or latest figures for the
    // blocked disk.
    EXPECT_TRUE(app->disks.io_baseline.empty());
    EXPECT_TRUE(app->disks.io_latest.empty());
}

// A damaged store, here one that is not UTF-8, is moved aside and named, so
// it cannot fail every later start.
TEST_F(AppStart, QuarantinedStoresSayWhereTheirFilesWent) {
    // The byte 0xFF can never appear in UTF-8, so this JSON fails to load although its shape
    // matches a history.
    const std::string not_utf8 = "{\"version\": 1, \"records\": [[{\"Serial\": \"\xFF\"}, \"AutoBlock\"]]}";
    place("history.json", not_utf8);
    place("hid-policy.json", R"({"version": 2, "policy": {}})");
    // An audit log whose last line is cut off mid-object.
    place("audit.jsonl", "{\"sequence\":1,\"broken\n");
    start();
    // Quarantined files keep their name plus ".broken-" and the start time in milliseconds.
    const std::string suffix = ".broken-" + std::to_string(start_ms);
    auto moved = [&](const std::string& name) { return platform::path_to_utf8(folder() / (name + suffix)); };
    ASSERT_TRUE(app->stores.history);
    EXPECT_TRUE(app->stores.history->records.empty());
    EXPECT_EQ(app->stores.history_status,
              "history.json did not parse and was moved to " + moved("history.json") +
                  "; its stored policies are not applied: every device policy starts again from Ask");
    ASSERT_TRUE(app->stores.hid_policy);
    EXPECT_EQ(app->stores.hid_status,
              "hid-policy.json did not parse and was moved to " + moved("hid-policy.json") +
                  "; its stored policies are not applied: the HID guard starts again from Off with no approvals or "
                  "denies");
    EXPECT_EQ(app->protection.notice, "audit.jsonl ended in a line that did not parse and was moved to " +
                                          moved("audit.jsonl") + "; a fresh chain begins");
    EXPECT_EQ(mwb::test::slurp(folder() / ("history.json" + suffix)), not_utf8);
    // The original path is left empty, so the next start cannot hit the same damaged file.
    EXPECT_EQ(mwb::test::slurp(folder() / "history.json"), "<missing>");
    // The moved-aside log is not carried on: the new chain holds only this start's session entry.
    EXPECT_EQ(audit_events(), std::vector<AuditEvent>{session_start()});
}

// A store quarantined at one start stays named, with its quarantine file, at
// every later start until that file is gone: its policies are not applied.
TEST_F(AppStart, AQuarantinedStoreIsNamedAtEveryStartUntilItsFileIsGone) {
    place("history.json", "not a history");
    place("hid-policy.json", R"({"version": 2, "policy": {}})");
    start();
    const std::string suffix = ".broken-" + std::to_string(start_ms);
    auto moved = [&](const std::string& name) { return platform::path_to_utf8(folder() / (name + suffix)); };
    const std::string history_text = "history.json did not parse and was moved to " + moved("history.json") +
                                     "; its stored policies are not applied: every device policy starts again from "
                                     "Ask";
    const std::string hid_text = "hid-policy.json did not parse and was moved to " + moved("hid-policy.json") +
                                 "; its stored policies are not applied: the HID guard starts again from Off with "
                                 "no approvals or denies";
    ASSERT_EQ(app->stores.history_status, history_text);
    ASSERT_EQ(app->stores.hid_status, hid_text);

    // Two more starts, one and two minutes later; the status texts must still name the files moved
    // at the first start.
    for (int later = 1; later <= 2; ++later) {
        stop();
        at_time(start_ms + later * 60'000);
        start();
        EXPECT_EQ(app->stores.history_status, history_text) << "start " << later + 1;
        EXPECT_EQ(app->stores.hid_status, hid_text) << "start " << later + 1;
    }

    // Once both quarantine files are deleted, a restart reports both stores without a status.
    std::filesystem::remove(folder() / ("history.json" + suffix));
    std::filesystem::remove(folder() / ("hid-policy.json" + suffix));
    stop();
    start();
    EXPECT_EQ(app->stores.history_status, std::nullopt);
    EXPECT_EQ(app->stores.hid_status, std::nullopt);
}

TEST_F(AppStart, WithoutAnAuditLogTheRunGoesOnAndWritesNoEvent) {
    // Opening audit.jsonl is made to fail with access denied.
    files.add({FileOp::Open, "audit.jsonl"});
    machine.disks().add(usb_disk(2, "NOLOG"));
    start();
    EXPECT_FALSE(app->stores.audit_log);
    EXPECT_EQ(app->protection.notice, "audit log unavailable: Access is denied. (os error 5)");
    toggle_armed();
    arrive(arrival(2));
    close();
    // Arming and blocking still work without a log, and the notice set at start is not replaced by
    // later events.
    EXPECT_TRUE(app->protection.armed);
    EXPECT_EQ(app->disks.rows.at(DeviceKey::serial("NOLOG")).state, DiskRowState::Blocked);
    EXPECT_EQ(app->protection.notice, "audit log unavailable: Access is denied. (os error 5)");
    EXPECT_FALSE(std::filesystem::exists(audit_path()));
}

TEST_F(AppStart, AFailedAppendIsShownAndTheNextEventIsWritten) {
    start();
    // The next write to audit.jsonl fails, so the armed-on event is lost.
    files.add({FileOp::Write, "audit.jsonl"});
    toggle_armed();
    EXPECT_TRUE(app->protection.armed);
    EXPECT_EQ(app->protection.notice, "audit append failed: Access is denied. (os error 5)");
    toggle_armed();
    // Only the later disarm is in the log, and the chain still verifies over both entries, so the
    // failed append left no gap in the sequence.
    EXPECT_EQ(audit_events(), (std::vector<AuditEvent>{session_start(), audit::ArmedStateChanged{false}}));
    EXPECT_EQ(audit::verify_chain(machine.files(), audit_path()), 2u);
}

// The HISTORY view's whitelistings reach the audit log as the examiner set
// them; a block and a forget have no event kind and write nothing.
TEST_F(AppStart, HistoryWhitelistingsAreAudited) {
    start();
    const DeviceKey key = DeviceKey::serial("H1");
    const std::size_t before = audit_events().size();
    // Each call applies the pairs in order: the read-write whitelisting is audited as true, the
    // block after it writes nothing, the read-only one is audited as false and the forget
    // (nullopt) writes nothing.
    app->apply_history_changes({{key, Policy::WhitelistReadWrite}, {key, Policy::AutoBlock}});
    app->apply_history_changes({{key, Policy::WhitelistReadOnly}, {key, std::nullopt}});
    EXPECT_EQ(audit_events_since(before), (std::vector<AuditEvent>{audit::DeviceWhitelisted{"Serial(\"H1\")", true},
                                                                   audit::DeviceWhitelisted{"Serial(\"H1\")", false}}));
    EXPECT_EQ(audit::verify_chain(machine.files(), audit_path()), before + 2);
}

}  // namespace
}  // namespace mwb::app::test

namespace mwb::app::test {
namespace {

// What a user planted in the data folder is not loaded, and the examiner is
// told which file and whose it is.
TEST_F(AppStart, WhatTheAdministratorsDoNotOwnIsNotLoaded) {
    // Both files are valid, but each is given a non-administrator owner.
    place("history.json", R"({"version": 1, "devices": []})");
    place("audit.jsonl", "");
    files.set_owner("history.json", platform::FileOwner{"WORKSTATION\\mallory", false});
    files.set_owner("audit.jsonl", platform::FileOwner{"WORKSTATION\\mallory", false});
    start();
    const std::string tail = " is owned by WORKSTATION\\mallory, not by SYSTEM or the Administrators";
    EXPECT_FALSE(app->stores.history);
    // Refused for ownership, the history is left unloaded, with no empty history in its place,
    // unlike a store that did not parse.
    EXPECT_EQ(app->stores.history_status,
              "history unavailable: " + platform::path_to_utf8(folder() / "history.json") + tail);
    EXPECT_TRUE(app->stores.hid_policy);
    EXPECT_FALSE(app->stores.audit_log);
    EXPECT_EQ(app->protection.notice, "audit log unavailable: " + platform::path_to_utf8(audit_path()) + tail);
    close();
    // The log that was refused is left exactly as it was, even across close.
    EXPECT_EQ(mwb::test::slurp(audit_path()), "");
}

TEST_F(AppStart, ANewSigningKeyAndATornLastLineAreShown) {
    start();
    stop();
    // Deleting the private key makes the next start create a new signing key.
    std::filesystem::remove(folder() / "keys" / "audit-signing.key");
    const std::string old_pub = mwb::test::slurp(folder() / "audit-signing.pub");
    // The appended text {"sequence":2,"tim is 18 bytes, the size the notice reports for the torn
    // tail.
    mwb::test::spit(audit_path(), mwb::test::slurp(audit_path()) + R"({"sequence":2,"tim)");
    start();
    const std::string at = std::to_string(start_ms);
    EXPECT_EQ(
        app->protection.notice,
        "audit.jsonl ended in a torn line of 18 bytes, which was moved to " +
            platform::path_to_utf8(folder() / ("audit.jsonl.torn-tail-" + at)) +
            "; the chain goes on after sequence 1; a new audit signing key signs from sequence 2 on; the "
            "earlier verifying key was moved to " +
            platform::path_to_utf8(folder() / ("audit-signing-" + old_pub.substr(0, 16) + "-retired-" + at + ".pub")));
    // The torn tail is dropped, so the second session start takes sequence 2 after the first one.
    EXPECT_EQ(audit_events(), (std::vector<AuditEvent>{session_start(), session_start()}));
    EXPECT_EQ(audit::verify_chain(machine.files(), audit_path()), 2u);
}

// A lockdown write still in flight at close: its event comes before
// SessionEnd; one that never answers holds the close only for the wait.
TEST_F(AppStart, ALockdownWriteInFlightAtCloseIsWaitedFor) {
    // The lockdown write is queued on a worker and only runs 50 ms later on another thread, while
    // close is already waiting.
    start();
    app->set_panic_lockdown(true);
    std::thread late_worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        threads.run_workers(ThreadRole::LockdownWorker);
    });
    close();
    late_worker.join();
    EXPECT_TRUE(app->protection.lockdown);
    // close waited for that worker, so the lockdown event lands before SessionEnd.
    EXPECT_EQ(audit_events(),
              (std::vector<AuditEvent>{session_start(), audit::PanicLockdownEnabled{"operator"}, audit::SessionEnd{}}));

    app->set_panic_lockdown(false);
    const auto before = std::chrono::steady_clock::now();
    // The lockdown worker is never run this time; close gives up after its 30 ms wait, and the 5 s
    // bound only guards against a hang.
    close(CloseWait::ForDevices, std::chrono::milliseconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_TRUE(app->protection.lockdown_busy);
    // The three earlier entries are skipped; the pending lockdown write left no event, only
    // SessionEnd.
    EXPECT_EQ(audit_events_since(3), std::vector<AuditEvent>{audit::SessionEnd{}});
}

// The window runs while the store loader opens the log and loads the
// stores: events wait for the log in order, stamped when they were made; a
// disk arriving meanwhile is decided as one without a stored policy, and its
// sighting reaches the history once that is loaded.
TEST_F(AppStart, WhileTheStoresLoadEventsWaitAndArrivalsAreDecidedWithoutStoredPolicies) {
    place_history("RW1", "WhitelistReadWrite", "rw1");
    machine.disks().add(usb_disk(2, "RW1"));
    // Start up to the point where the store loader is queued but not yet run.
    start_loading();
    EXPECT_TRUE(app->stores.loading());
    EXPECT_FALSE(app->stores.history);
    EXPECT_EQ(threads.queued(ThreadRole::StoreLoader), 1u);

    at_time(start_ms + 400);
    toggle_armed();
    EXPECT_TRUE(app->protection.armed);
    at_time(start_ms + 500);
    arrive(arrival(2, start_ms + 500));
    const auto key = DeviceKey::serial("RW1");
    // With no history loaded the disk is treated as having no stored policy, and since the app is
    // armed it is blocked despite its read-write whitelisting.
    EXPECT_EQ(app->disks.rows.at(key).state, DiskRowState::Blocked);
    EXPECT_TRUE(machine.disks().disk(2).value().read_only);
    // The sighting is held here until the history loads, then merged and the list emptied.
    ASSERT_EQ(app->arrivals_before_history.size(), 1u);
    EXPECT_EQ(app->arrivals_before_history[0].key, key);
    EXPECT_TRUE(audit_events().empty()) << "nothing is written before the log is open";

    finish_loading();
    EXPECT_FALSE(app->stores.loading());
    EXPECT_TRUE(app->arrivals_before_history.empty());
    const auto& record = app->stores.history->records.at(key);
    EXPECT_EQ(record.policy, Policy::WhitelistReadWrite);
    EXPECT_EQ(record.times_seen, 4u);
    EXPECT_EQ(audit_events(),
              (std::vector<AuditEvent>{session_start(), audit::ArmedStateChanged{true}, arrived_event(key, 2, "RW1"),
                                       blocked_event(key, 2, start_ms + 500)}));
    std::vector<std::int64_t> stamps;
    std::istringstream text(mwb::test::slurp(audit_path()));
    for (std::string line; std::getline(text, line);)
        stamps.push_back(audit::parse_audit_entry(line)->timestamp_unix_ms);
    // Each entry keeps the time its event was made, not the later time it was written.
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{start_ms, start_ms + 400, start_ms + 500, start_ms + 500}));
    EXPECT_EQ(audit::verify_chain(machine.files(), audit_path()), 4u);
}

// Closing before the log has opened waits for it, however long it takes
// (longer than the wait for a lockdown write here): nothing made in the run
// is lost.
TEST_F(AppStart, ClosingBeforeTheLogIsOpenWaitsForIt) {
    start_loading();
    toggle_armed();
    std::thread late_loader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        threads.run_workers(ThreadRole::StoreLoader);
    });
    // Only 10 ms is allowed for devices, yet close still waits the 300 ms until the loader opens
    // the log.
    close(CloseWait::ForDevices, std::chrono::milliseconds(10));
    late_loader.join();
    EXPECT_EQ(audit_events(),
              (std::vector<AuditEvent>{session_start(), audit::ArmedStateChanged{true}, audit::SessionEnd{}}));
}

// At the end of the desktop session nothing waits for a device: a disk that
// has not answered is audited at once as left without an answer, long before
// its limit.
TEST_F(AppStart, AtTheSessionsEndTheCloseWaitsForNoDisk) {
    // Both the limit and the disk's answer delay are far longer than the test, so only a close
    // that waits for no disk can finish.
    answer_limit = std::chrono::minutes(30);
    sim::SimDisk silent = usb_disk(2, "SILENT");
    silent.answer_after = std::chrono::hours(1);
    machine.disks().add(silent);
    start();
    toggle_armed();
    app->handle_disk_arrived(arrival(2));
    close(CloseWait::None);
    // The read-only request never took effect.
    EXPECT_FALSE(machine.disks().disk(2)->read_only);
    auto events = audit_events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), AuditEvent{audit::SessionEnd{}});
    // Which text appears depends on whether the request was already sent when the session ended.
    const std::set<std::string> unanswered{
        "read-only request to disk 2 unanswered when the session ended: outcome unknown",
        "read-only request to disk 2 not sent: the session ended while the disk had not answered an earlier request"};
    // The event just before SessionEnd must be the BlockFailed for disk 2.
    const auto* failed = std::get_if<audit::BlockFailed>(&events[events.size() - 2].value());
    ASSERT_TRUE(failed) << events[events.size() - 2].serialize_compact().value_or("?");
    EXPECT_EQ(failed->disk_number, 2u);
    EXPECT_TRUE(unanswered.contains(failed->error)) << failed->error;
}

// The close saves the history as the run does: a save that has written is
// not written again, and a change not yet saved is written once, by its
// worker, not on the window's thread.
TEST_F(AppStart, TheCloseSavesOnlyWhatChangedAndOnAWorker) {
    place_history("S1", "Ask", "s1");
    machine.disks().add(usb_disk(2, "S2"));
    machine.disks().add(usb_disk(3, "S3", 'F'));
    start();
    finish_workers();
    // Counts history saves by their final rename of the temporary file.
    auto saves = [&] {
        const auto calls = files.calls();
        return std::count(calls.begin(), calls.end(), "rename_replace history.json.tmp");
    };
    std::thread::id saved_on;
    // The hook on a later rename of history.json.tmp records the thread the save ran on.
    files.add({.op = FileOp::RenameReplace, .name_suffix = "history.json.tmp", .skip = 1, .meanwhile = [&] {
                   saved_on = std::this_thread::get_id();
               }});

    // Disk 2's sighting is written by its worker before the close takes in
    // that it was.
    arrive(arrival(2));
    app->take_in_frame();
    // One save worker ran, writing disk 2's sighting before the close.
    EXPECT_EQ(threads.run_workers(ThreadRole::HistorySaveWorker), 1u);
    EXPECT_EQ(saves(), 1);
    // Disk 3's is not saved yet when the window closes.
    arrive(arrival(3));
    close();
    // Disk 2's save is not repeated by the close; only disk 3's unsaved change is written.
    EXPECT_EQ(saves(), 2) << "each change written once";
    EXPECT_NE(saved_on, std::thread::id());
    EXPECT_NE(saved_on, std::this_thread::get_id()) << "written on the window's thread";
    // Reloads the history from disk to prove both sightings were saved.
    const auto history = records::load_history(app->stores.context);
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->records.contains(DeviceKey::serial("S2")));
    EXPECT_TRUE(history->records.contains(DeviceKey::serial("S3")));
    EXPECT_FALSE(app->stores.history_status);
    EXPECT_EQ(audit_events().back(), AuditEvent{audit::SessionEnd{}});
}

}  // namespace
}  // namespace mwb::app::test
