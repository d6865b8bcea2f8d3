/*
 * Builds the frame's view models from an App on the simulated machine and applies the frame's
 * clicks to it. Most tests set the app's fields by hand, or insert disk rows directly instead of
 * going through an arrival, then read the rail, status bar, devices, HID guard and report models
 * and check their counts and texts. Some go through the workers instead: the write indicator polls
 * the simulated disk counters as frames pass, the clicks test checks the order in which one
 * frame's clicks take effect and are audited, and the report test waits frame by frame for the
 * export worker's verdict.
 */
#include "frame/view_models.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_fixture.hpp"
#include "frame/fake_host.hpp"
#include "device_control/storage_policy.hpp"

namespace mwb::app::test {
namespace {

using frame::central_model;
using frame::devices_view_model;
using frame::rail_model;
using frame::status_bar_model;
using frame::status_message;

// The fixture starts the app and drains its workers, so every test begins with settled rows.
class ViewModels : public AppFixture {
protected:
    frame::test::FakeHost host;

protected:
    ViewModels() {
        start();
        finish_workers();
    }
    // The row is inserted straight into the app's rows with no arrival or disk-guard work, so its
    // state is only what is set here; the key is the serial, which is also passed as the row's
    // serial text.
    void add_row(const std::string& serial, std::uint32_t n, DiskRowState state) {
        auto key = DeviceKey::serial(serial);
        DiskRow r = new_disk_row(key, n, "", serial, 0, 0, 0);
        r.state = state;
        app->disks.rows.insert(r);
    }
};

TEST_F(ViewModels, TheStatusMessageIsTheFirstThatAppliesBesideTheFailedAndWritableCounts) {
    // One case sets the protection flags and the numbers of each kind of row, then gives the
    // expected status message and writable count.
    struct Case {
        const char* name;
        bool armed, lockdown, refresh_busy, lockdown_busy;
        int blocked_rows;
        int failed_rows;
        int unknown_rows;  // attached before arming, never switched
        std::optional<std::string> message;
        std::uint32_t writable;
    };
    // The message follows a fixed precedence: armed wins even over a lockdown, lockdown over a
    // refresh, and a refresh over writing the policy. Writable counts only when armed: in the case
    // armed, one failed, two writable, the two unknown rows are writable, the failed one is not,
    // and not_read_only is 1 + 2 = 3.
    const Case cases[] = {
        {"armed, none blocked", true, false, false, false, 0, 0, 0, "ARMED", 0},
        {"armed, three blocked", true, true, true, true, 3, 0, 0, "ARMED \u00B7 3 blocked", 0},
        {"lockdown over a refresh", false, true, true, false, 3, 0, 0, "PANIC LOCKDOWN", 0},
        {"refreshing", false, false, true, true, 0, 0, 0, "refreshing devices...", 0},
        {"writing the policy", false, false, false, true, 0, 0, 0, "applying policy...", 0},
        {"idle", false, false, false, false, 2, 0, 2, std::nullopt, 0},
        {"armed, one failed, two writable", true, false, false, false, 1, 1, 2, "ARMED \u00B7 1 blocked", 2},
        {"lockdown, two failed", false, true, false, false, 0, 2, 1, "PANIC LOCKDOWN", 0},
        {"idle, one failed", false, false, false, false, 0, 1, 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows are cleared so each case counts only its own rows.
        app->disks.rows.clear();
        // One unblocked row in every case adds 1 to disk_rows but is never counted as writable.
        add_row("UNBLOCKED", 9, DiskRowState::Unblocked);
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(c.blocked_rows); ++i)
            add_row(std::string(1, static_cast<char>('A' + i)), i, DiskRowState::Blocked);
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(c.failed_rows); ++i) {
            add_row("F" + std::to_string(i), 20 + i, DiskRowState::Unknown);
            // A failed row stays Unknown with block_failed set; it counts as a failed block, not
            // as writable.
            app->disks.rows.at(DeviceKey::serial("F" + std::to_string(i))).block_failed = true;
        }
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(c.unknown_rows); ++i)
            add_row("W" + std::to_string(i), 40 + i, DiskRowState::Unknown);
        // A removed disk counts for nothing.
        add_row("GONE", 60, DiskRowState::Blocked);
        app->disks.rows.at(DeviceKey::serial("GONE")).departed = true;
        // Both departed and block_failed are set, so the counts would show it if departed rows
        // were not skipped.
        app->disks.rows.at(DeviceKey::serial("GONE")).block_failed = true;
        app->protection.armed = c.armed;
        app->protection.lockdown = c.lockdown;
        app->protection.refresh_busy = c.refresh_busy;
        app->protection.lockdown_busy = c.lockdown_busy;
        EXPECT_EQ(status_message(*app), c.message);
        const auto bar = status_bar_model(*app);
        EXPECT_EQ(bar.message, c.message);
        EXPECT_EQ(bar.failed_blocks, static_cast<std::uint32_t>(c.failed_rows));
        EXPECT_EQ(bar.writable_before_arming, c.writable);
        // Attached disks only: the removed one is not counted.
        EXPECT_EQ(bar.disk_rows, static_cast<std::uint32_t>(c.blocked_rows + c.failed_rows + c.unknown_rows + 1));
        EXPECT_EQ(rail_model(*app).disk_rows, bar.disk_rows);
        const views::DevicesViewModel devices = devices_view_model(*app);
        std::uint32_t marked = 0;
        for (const auto& r : devices.grid.rows) marked += r.writable ? 1u : 0u;
        EXPECT_EQ(marked, c.writable);
        // Armed, the headline counts the attached disks that are not read-only.
        EXPECT_EQ(devices.posture.not_read_only, c.armed ? static_cast<std::uint32_t>(c.failed_rows) + c.writable : 0u);
    }
}

// A disk whose number was not read while armed has no row: it counts as a
// failed block, and armed as a disk not read-only.
TEST_F(ViewModels, ADiskWhoseNumberWasNotReadCountsAsAFailedBlock) {
    // A disk path is noted as not read and no row is added for it.
    app->disks.numbers_not_read.insert(disk_path(3));
    for (const bool armed : {true, false}) {
        SCOPED_TRACE(armed);
        app->protection.armed = armed;
        EXPECT_EQ(status_bar_model(*app).failed_blocks, 1u);
        // Disarmed, the headline reports no count, although the failed block is still counted in
        // the bar.
        EXPECT_EQ(views::posture_headline_text(devices_view_model(*app).posture),
                  armed ? "ARMED - 1 disk(s) not read-only" : "DISARMED - per-device blocking inactive");
    }
}

TEST_F(ViewModels, RailAndStatusBarCountTheRowsAndShowProtection) {
    add_row("A", 1, DiskRowState::Unknown);
    add_row("B", 2, DiskRowState::Blocked);
    // A removed disk and one whose number another disk took are not counted.
    add_row("GONE", 3, DiskRowState::Blocked);
    app->disks.rows.at(DeviceKey::serial("GONE")).departed = true;
    add_row("MOVED", 4, DiskRowState::Unknown);
    // A row that no longer holds its number is left out of the count, like a departed one.
    app->disks.rows.at(DeviceKey::serial("MOVED")).holds_number = false;
    // One stored policy gives the rail a history count of 1.
    store_policy(DeviceKey::serial("H"), records::Policy::Ask);
    // One pending HID gives the rail a pending count of 1.
    app->usb.pending_hid.emplace("HID\\1", UsbDeviceInfo{});
    app->protection.lockdown = true;
    app->window.current_view = ViewId::Report;
    auto rail = rail_model(*app);
    EXPECT_EQ(rail.disk_rows, 2u);
    EXPECT_EQ(rail.history_count, 1u);
    EXPECT_EQ(rail.pending_count, 1u);
    EXPECT_EQ(rail.selected_view, ViewId::Report);
    EXPECT_TRUE(rail.protection_on);  // the lockdown alone counts here
    EXPECT_TRUE(status_bar_model(*app).protection_on);
    // The app starts with the dark theme on.
    EXPECT_TRUE(status_bar_model(*app).dark_theme);

    // With the history store reset, the rail counts no history.
    app->stores.history.reset();
    app->protection.lockdown = false;
    // The status bar click turns the theme off and reports that it was applied.
    EXPECT_TRUE(frame::apply_status_bar_clicks(*app, views::StatusBarClicks{true}));
    EXPECT_EQ(rail_model(*app).history_count, 0u);
    EXPECT_FALSE(rail_model(*app).protection_on);
    EXPECT_FALSE(status_bar_model(*app).dark_theme);
}

TEST_F(ViewModels, TheDevicesModelCarriesTheRowsAndTheTexts) {
    // ZED goes through the simulated arrival path, while ALPHA is inserted by hand.
    machine.disks().add(usb_disk(2, "ZED"));
    arrive(arrival(2));
    add_row("ALPHA", 7, DiskRowState::Unblocked);
    app->protection.notice = "n";
    app->protection.lockdown_error = "l";
    app->protection.disk_list_error = "d";
    app->stores.history_status = StoreStatus{"h"};
    app->stores.hid_status = StoreStatus{"g"};
    app->stores.data_folder_status = StoreStatus{"f"};
    // m is taken once, so resetting the data folder status below does not change the lines already
    // checked.
    auto m = central_model(*app);
    EXPECT_EQ(m.devices.posture.notice, "n");
    EXPECT_EQ(m.devices.posture.store_statuses,
              (std::vector<views::PostureModel::StoreLine>{{"f", false}, {"h", false}, {"g", false}}));
    app->stores.data_folder_status.reset();
    EXPECT_EQ(m.devices.posture.lockdown_error, "l");
    EXPECT_EQ(m.devices.posture.status_line, "DISARMED. New USB devices mount with read-write access.");
    EXPECT_EQ(m.devices.grid.disk_list_error, "d");
    ASSERT_EQ(m.devices.grid.rows.size(), 2u);
    EXPECT_EQ(m.devices.grid.rows[0].key, DeviceKey::serial("ALPHA"));  // key order
    const auto& zed = m.devices.grid.rows[1];
    EXPECT_EQ(zed.disk_number, 2u);
    EXPECT_EQ(zed.serial, "ZED");
    EXPECT_EQ(zed.note, "arrived");
    EXPECT_EQ(zed.state, DiskRowState::Unknown);
    // first_seen is held in seconds, from the start time given in milliseconds.
    EXPECT_EQ(zed.first_seen, start_ms / 1000);
    // What the row's button stands for: the disk and its attachment.
    EXPECT_NE(zed.attachment, 0u);
    // The row's attachment is the one on the app's row, and never zero.
    EXPECT_EQ(zed.attachment, app->disks.rows.at(DeviceKey::serial("ZED")).attachment);
    EXPECT_EQ(m.devices.how_it_works.audit_log_path, platform::path_to_utf8(audit_path()));

    // A removed disk's row keeps no drive letter.
    DiskRow& alpha = app->disks.rows.at(DeviceKey::serial("ALPHA"));
    alpha.drive = "F:";
    EXPECT_EQ(central_model(*app).devices.grid.rows[0].drive, "F:");
    alpha.departed = true;
    // Only the model hides the drive of a departed row; the row itself still holds F:.
    EXPECT_EQ(central_model(*app).devices.grid.rows[0].drive, "");

    // The stores' texts, history first; failures are marked.
    app->stores.history_status = StoreStatus{"history note_arrival: disk full", true};
    app->stores.hid_status = StoreStatus{"hid-policy.json did not parse and was moved to x", false};
    EXPECT_EQ(
        central_model(*app).devices.posture.store_statuses,
        (std::vector<views::PostureModel::StoreLine>{{"history note_arrival: disk full", true},
                                                     {"hid-policy.json did not parse and was moved to x", false}}));
}

// A human-input device is named as TOPOLOGY names it: its friendly name,
// else its description (what Windows gives most devices), else its kind.
TEST_F(ViewModels, HidRowsAreNamedByNameThenDescriptionThenKind) {
    auto hid = [](std::string name, std::string description, UsbDeviceKind kind) {
        UsbDeviceInfo d;
        d.friendly_name = std::move(name);
        d.description = std::move(description);
        d.kind = kind;
        return d;
    };
    app->usb.pending_hid.emplace("HID\\1", hid("Contoso Keyboard", "USB Input Device", UsbDeviceKind::Keyboard));
    app->usb.pending_hid.emplace("HID\\2", hid("", "USB Input Device", UsbDeviceKind::Keyboard));
    app->usb.pending_hid.emplace("HID\\3", hid("", "", UsbDeviceKind::Mouse));
    app->usb.live_hid.emplace("HID\\4",
                              app::LiveHid{hid("", "HID Keyboard Device", UsbDeviceKind::Keyboard), false, "denied"});
    app->usb.disabled_hid.emplace("HID\\5", app::DisabledHid{hid("", "", UsbDeviceKind::Hid), std::nullopt});
    const views::HidGuardViewModel m = frame::hid_guard_view_model(*app);
    ASSERT_EQ(m.pending.rows.size(), 3u);
    EXPECT_EQ(m.pending.rows[0].friendly_name, "Contoso Keyboard");
    EXPECT_EQ(m.pending.rows[1].friendly_name, "USB Input Device");
    // With neither name nor description, the kind's name is used.
    EXPECT_EQ(m.pending.rows[2].friendly_name, "Mouse");
    ASSERT_EQ(m.pending.live.size(), 1u);
    EXPECT_EQ(m.pending.live[0].friendly_name, "HID Keyboard Device");
    ASSERT_EQ(m.pending.disabled.size(), 1u);
    // The plain HID kind is shown as HID.
    EXPECT_EQ(m.pending.disabled[0].friendly_name, "HID");
}

TEST_F(ViewModels, TheWriteIndicatorCountsFromTheLastBlock) {
    // A run that found the counters on.
    stop();
    // The four bytes form the DWORD written to the registry value; the app reads it at start,
    // hence stop() before it and start() after.
    std::string one("\1\0\0\0", 4);
    machine.registry().set(partmgr_parameters_key, enable_counter_for_ioctl_value, {platform::reg_dword, one});
    auto disk = usb_disk(2, "W");
    // The disk has already written 1000 bytes before the app sees it.
    disk.counters.bytes_written = 1000;
    machine.disks().add(disk);
    start();
    finish_workers();
    const auto key = DeviceKey::serial("W");
    // The grid has one row, this disk, so written() reads row 0.
    auto written = [&] { return central_model(*app).devices.grid.rows.at(0).written; };
    // The frame of the next interval asks the disk guard for the counters;
    // its answer is taken in.
    auto poll = [&] {
        // Advancing the simulated clock by one counter interval makes the next frame ask for the
        // counters.
        machine.advance(counter_interval);
        app->take_in_frame();
        settle();
    };
    auto write = [&](std::int64_t bytes) {
        machine.disks().modify(2, [&](sim::SimDisk& d) { d.counters.bytes_written = bytes; });
        poll();
    };

    arrive(arrival(2));
    EXPECT_FALSE(written());  // not blocked: the note shows
    block(key, 2, start_ms);
    ASSERT_TRUE(written());
    EXPECT_EQ(written()->bytes, 0u);  // pristine
    write(2536);
    // The block took 1000 as its baseline: 2536 - 1000 = 1536.
    EXPECT_EQ(written()->bytes, 1536u);
    EXPECT_FALSE(written()->counter_reset);

    // Blocked again: counting starts afresh.
    block(key, 2, start_ms);
    // The new block takes 2536 as its baseline.
    EXPECT_EQ(written()->bytes, 0u);
    write(512);
    // 512 is below the 2536 baseline, so the counter is reported reset and the bytes count from
    // zero: 512.
    EXPECT_TRUE(written()->counter_reset);
    EXPECT_EQ(written()->bytes, 512u);

    // A block whose sample fails takes its baseline from the next poll.
    machine.disks().modify(2, [](sim::SimDisk& d) { d.refused_requests[platform::ioctl_disk_performance] = 21; });
    // The performance request is refused, so the block gets no sample and the indicator is absent.
    block(key, 2, start_ms);
    EXPECT_FALSE(written());
    machine.disks().modify(2, [](sim::SimDisk& d) { d.refused_requests.clear(); });
    poll();
    // The first poll after the refusal is lifted takes the counter, 512, as the baseline; then 600
    // - 512 = 88.
    EXPECT_EQ(written()->bytes, 0u);
    write(600);
    EXPECT_EQ(written()->bytes, 88u);

    unblock(key, 2, "operator-cleared");
    // Unblocking removes the indicator.
    EXPECT_FALSE(written());
}

TEST_F(ViewModels, ClicksApplyInTheFrameOrder) {
    machine.disks().add(usb_disk(2, "TOBLOCK"));
    machine.disks().add(usb_disk(3, "TOUNBLOCK"));
    arrive(arrival(2));
    arrive(arrival(3));
    block(DeviceKey::serial("TOUNBLOCK"), 3, start_ms);
    finish_workers();
    std::size_t before = audit_events().size();

    views::RailClicks rail;
    rail.toggle_protection = true;
    rail.view = ViewId::ShadowMode;
    // Pinning and holding the rail closed come in the same rail clicks as the arming and the view.
    rail.toggle_pin = true;
    rail.held_closed = true;
    frame::apply_rail_clicks(*app, rail);
    EXPECT_TRUE(app->protection.armed);
    EXPECT_EQ(app->window.current_view, ViewId::ShadowMode);
    EXPECT_TRUE(app->window.rail_pinned);
    EXPECT_TRUE(app->window.rail_held_closed);
    // An empty set of rail clicks keeps the view and the pin but releases the hold.
    frame::apply_rail_clicks(*app, views::RailClicks{});
    EXPECT_EQ(app->window.current_view, ViewId::ShadowMode);  // no view item clicked
    EXPECT_TRUE(app->window.rail_pinned);
    EXPECT_FALSE(app->window.rail_held_closed) << "kept closed for one frame at a time";

    // The clock is moved so the block made below is audited at start_ms + 3000.
    at_time(start_ms + 3000);
    views::CentralClicks clicks;
    clicks.devices.posture.toggle_armed = true;
    clicks.devices.posture.toggle_lockdown = true;
    clicks.devices.grid.refresh = true;
    const RowId to_block = row_id(DeviceKey::serial("TOBLOCK"));
    const RowId to_unblock = row_id(DeviceKey::serial("TOUNBLOCK"));
    // The last field is false for the row to block and true for the row to unblock, as the
    // outcomes below show.
    clicks.devices.grid.row_actions = {{to_block.key, to_block.attachment, 2, false},
                                       {to_unblock.key, to_unblock.attachment, 3, true}};
    frame::apply_central_clicks(*app, clicks, host);
    settle();  // the row actions are the disk guard's requests
    // The rail click had armed it, so toggling now disarms it.
    EXPECT_FALSE(app->protection.armed);
    EXPECT_TRUE(app->protection.lockdown_busy);
    EXPECT_TRUE(app->protection.refresh_busy);
    EXPECT_EQ(app->disks.rows.at(DeviceKey::serial("TOUNBLOCK")).note, "cleared readonly (operator-cleared)");
    // The arming and disarming first, in their order; the two disks' answers
    // after them, each as its disk gave it (the two run side by side).
    auto events = audit_events_since(before);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], (AuditEvent{audit::ArmedStateChanged{true}}));
    EXPECT_EQ(events[1], (AuditEvent{audit::ArmedStateChanged{false}}));
    const AuditEvent blocked{blocked_event(DeviceKey::serial("TOBLOCK"), 2, start_ms + 3000)};
    const AuditEvent unblocked{audit::DeviceUnblocked{"Serial(\"TOUNBLOCK\")", 3, "operator-cleared"}};
    // The two disk answers may arrive in either order.
    EXPECT_TRUE((events[2] == blocked && events[3] == unblocked) || (events[2] == unblocked && events[3] == blocked));
    finish_workers();
    // The lockdown was off, so once the workers finish the toggle leaves it on.
    EXPECT_TRUE(app->protection.lockdown);  // the opposite of what it was
}

}  // namespace
}  // namespace mwb::app::test

namespace mwb::app::test {
namespace {

// The REPORT view's clicks: the fields' edits, the folder dialog, the export;
// every outcome reaches the view's message line.
TEST_F(ViewModels, ReportClicksEditPickAndExport) {
    app->window.current_view = ViewId::Report;
    const platform::Path reports = dir.path() / "Reports";
    std::filesystem::create_directories(reports);

    views::CentralClicks edits;
    edits.report.case_label = "CASE-9";
    edits.report.operator_label = "J. Examiner";
    frame::apply_central_clicks(*app, edits, host);
    // folder_answer is what the FakeHost's folder picker returns.
    host.folder_answer = std::optional<std::string>{platform::path_to_utf8(reports)};
    views::CentralClicks browse;
    browse.report.browse = true;
    frame::apply_central_clicks(*app, browse, host);
    EXPECT_EQ(host.picker_titles, std::vector<std::string>{"Pick output folder for forensic report"});
    const views::ReportViewModel model = frame::central_model(*app).report;
    EXPECT_EQ(model.report_folder, platform::path_to_utf8(reports));
    EXPECT_EQ(model.case_label, "CASE-9");
    EXPECT_EQ(model.operator_label, "J. Examiner");
    EXPECT_EQ(model.report_status, std::nullopt);

    views::CentralClicks export_click;
    export_click.report.export_report = true;
    frame::apply_central_clicks(*app, export_click, host);
    // The file names come from the app's clock, which is taken to be the same as when the export
    // was clicked.
    const std::string stem = "marrowby-did-ezodizo-report-" + std::to_string(app->now_millis());
    // The export runs on its worker; the frames show its progress and then
    // take in its verdict.
    EXPECT_TRUE(frame::central_model(*app).report.export_progress);
    // The loop gives up after 2000 frames of 5 ms, about ten seconds.
    for (int i = 0; i < 2000 && frame::central_model(*app).report.export_progress; ++i) {
        (void)app->take_in_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const views::ReportViewModel done = frame::central_model(*app).report;
    // The log holds one entry, so the verification runs from sequence 1 to 1.
    EXPECT_EQ(done.report_status,
              "PASS - 1 entries: every hash link and signature from sequence 1 to 1 verified; "
              "last hash " +
                  app->stores.audit_log->prev_hash() + ". PDF: " + platform::path_to_utf8(reports / (stem + ".pdf")));
    EXPECT_EQ(done.status_tone, views::ReportStatusTone::Success);
    const std::string json = mwb::test::slurp(reports / (stem + ".json"));
    EXPECT_NE(json.find("\"case_label\": \"CASE-9\""), std::string::npos);
    EXPECT_NE(json.find("\"kind\": \"session_start\""), std::string::npos);

    // A failing picker is reported on the message line and the chosen folder is kept.
    host.folder_answer = std::unexpected(std::string("IFileOpenDialog::Show failed (HRESULT=0x80004005)"));
    frame::apply_central_clicks(*app, browse, host);
    EXPECT_EQ(frame::central_model(*app).report.report_status,
              "Folder picker failed: IFileOpenDialog::Show failed (HRESULT=0x80004005)");
    EXPECT_EQ(frame::central_model(*app).report.report_folder, platform::path_to_utf8(reports));
}

}  // namespace
}  // namespace mwb::app::test
