// One frame of the window over an App on the simulated machine, drawn in the
// headless harness with a fake host.
#include "frame/frame.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <sstream>

#include "app/app_fixture.hpp"
#include "frame/fake_host.hpp"
#include "frame/view_models.hpp"
#include "host/pointer_queue.hpp"
#include "ui_kit/harness/imgui_harness.hpp"
#include "ui_kit/icons.hpp"

namespace mwb::app::test {
namespace {

using namespace std::chrono_literals;
using ui_kit::testing::DrawnFrame;
using ui_kit::testing::DrawnText;
using ui_kit::testing::shown;

ImVec2 centre_of(const DrawnText& t) { return {(t.min.x + t.max.x) * 0.5f, (t.min.y + t.max.y) * 0.5f}; }

class Frame : public AppFixture {
protected:
    ui_kit::testing::Harness harness;
    frame::test::FakeHost host;

    Frame() {
        start();
        finish_workers();
    }
    DrawnFrame draw() {
        return harness.frame([&] { frame::update_frame(*app, host, harness.scale()); });
    }
    // A few frames, so that grids and tooltips settle.
    DrawnFrame settled() {
        draw();
        draw();
        return draw();
    }
    // Clicks the drawn `text`; returns the frame in which the click landed.
    DrawnFrame click(std::string_view text) {
        const DrawnFrame before = settled();
        const DrawnText* t = before.find(text);
        EXPECT_NE(t, nullptr) << text;
        if (t == nullptr) return before;
        DrawnFrame landed = harness.click(centre_of(*t), [&] { frame::update_frame(*app, host, harness.scale()); });
        harness.pointer_away();
        return landed;
    }
};

// The repaint timer runs only while something needs it; an idle window asks
// for no frame but the next USB rescan's.
TEST_F(Frame, TheRepaintTimerRunsOnlyWhileSomethingNeedsIt) {
    draw();
    EXPECT_EQ(host.repaints, std::vector<std::chrono::milliseconds>{2500ms}) << "idle: the next USB rescan only";
    app->start_disk_refresh();
    draw();
    EXPECT_EQ(host.repaints.back(), 100ms) << "a worker in flight";
    finish_workers();
    draw();
    EXPECT_EQ(host.repaints.back(), 2500ms) << "the result is in: the rescan's timer only";

    // A blocked disk whose counters are polled.
    const auto key = DeviceKey::serial("B1");
    DiskRow blocked = new_disk_row(key, 4, "", "B1", 0, 0, 0);
    blocked.state = DiskRowState::Blocked;
    app->disks.rows.insert(blocked);
    app->disks.counters_on = false;
    draw();
    EXPECT_EQ(host.repaints.back(), 2500ms) << "counters off: nothing to poll";
    app->disks.counters_on = true;
    draw();
    EXPECT_EQ(host.repaints.back(), 500ms);
}

// The listener's event and a worker's result wake the host's frame loop: its
// wake signal is raised from their threads, and the frame it brings takes
// what they sent in.
class WokenFrame : public AppFixture {
protected:
    std::shared_ptr<ui_kit::WakeSignal> signal = std::make_shared<ui_kit::WakeSignal>();
    WokenFrame() {
        wake = [handle = ui_kit::RepaintHandle(signal)] { handle.request_repaint(); };
        start_loading();
    }
    // Waits for the signal as the loop's event wait does.
    bool woken() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!signal->take()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(WokenFrame, TheListenersEventAndTheWorkersResultWakeTheLoop) {
    ASSERT_TRUE(woken()) << "the HID guard's first enumeration";
    settle_hid();
    EXPECT_FALSE(signal->take());
    threads.run_workers(ThreadRole::StoreLoader);
    ASSERT_TRUE(woken()) << "the store loader";
    app->take_in_frame();
    EXPECT_FALSE(app->stores.loading());
    threads.run_workers();
    ASSERT_TRUE(woken()) << "the disk-list worker";
    app->take_in_frame();
    EXPECT_FALSE(app->protection.refresh_busy);

    app->toggle_armed();
    machine.disks().arrive(usb_disk(2, "WAKE"));
    // The listener wakes the loop when it hands the arrival to the disk
    // guard, and the guard again when each of its outcomes waits (the
    // arming, the arrival, its block): the frames those wake-ups bring take
    // the arrival in, with no timer.
    const auto key = DeviceKey::serial("WAKE");
    auto blocked = [&] {
        return app->disks.rows.contains(key) && app->disks.rows.at(key).state == DiskRowState::Blocked;
    };
    for (int wakes = 0; wakes < 4 && !blocked(); ++wakes) {
        ASSERT_TRUE(woken()) << "the listener or the guard";
        app->take_in_frame();
    }
    ASSERT_TRUE(app->disks.rows.contains(key)) << "the frames after the wake-ups take the arrival in";
    EXPECT_EQ(app->disks.rows.at(key).state, DiskRowState::Blocked);
}

// The window is drawn and takes clicks before the stores are loaded: an arm
// made then works at once and is audited, in order and with its time, once
// the log is open.
class FrameBeforeTheStores : public Frame {
protected:
    FrameBeforeTheStores() {
        stop();
        at_time(start_ms);
        start_loading();
    }
};

TEST_F(FrameBeforeTheStores, AnArmClickBeforeTheStoresAreLoadedArmsAtOnceAndIsAudited) {
    const std::size_t before = audit_events().size();
    DrawnFrame first = settled();
    EXPECT_EQ(first.containing("refreshing devices... \u00B7 loading audit log and stores...").size(), 1u);
    at_time(start_ms + 400);
    click("ARM PROTECTION");
    EXPECT_TRUE(app->protection.armed);
    EXPECT_TRUE(app->stores.loading());
    EXPECT_EQ(audit_events().size(), before) << "nothing is written before the log is open";
    EXPECT_EQ(settled().containing("ARMED \u00B7 loading audit log and stores...").size(), 1u);

    finish_loading();
    DrawnFrame loaded = settled();
    EXPECT_TRUE(loaded.containing("loading audit log and stores...").empty());
    EXPECT_EQ(frame::status_message(*app), "ARMED");
    EXPECT_EQ(audit_events_since(before), (std::vector<AuditEvent>{session_start(), audit::ArmedStateChanged{true}}));
    std::vector<std::string> lines;
    std::istringstream text(mwb::test::slurp(audit_path()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(audit::parse_audit_entry(lines[lines.size() - 2])->timestamp_unix_ms, start_ms);
    EXPECT_EQ(audit::parse_audit_entry(lines.back())->timestamp_unix_ms, start_ms + 400);
}

// A click on ARM PROTECTION made while the window was still empty (before
// its first frame) is kept by the host's pointer queue and arms the
// blocker in the frames after it.
TEST_F(FrameBeforeTheStores, AClickMadeBeforeTheFirstFrameArms) {
    ImVec2 arm;
    {
        ui_kit::testing::Harness layout;
        layout.frame([&] { frame::update_frame(*app, host, layout.scale()); });
        layout.frame([&] { frame::update_frame(*app, host, layout.scale()); });
        const DrawnFrame settled_frame = layout.frame([&] { frame::update_frame(*app, host, layout.scale()); });
        const DrawnText* button = settled_frame.find("ARM PROTECTION");
        ASSERT_NE(button, nullptr);
        arm = centre_of(*button);
    }
    ui_kit::testing::Harness starting;
    ui_kit::host_detail::PointerQueue queue;
    queue.move(arm.x, arm.y);
    queue.button(0, true);
    queue.button(0, false);
    for (int frame = 0; frame < 6; ++frame) {
        ImGui::SetCurrentContext(starting.context());
        queue.feed(ImGui::GetIO());
        starting.frame([&] { frame::update_frame(*app, host, starting.scale()); });
    }
    EXPECT_FALSE(queue.pending());
    EXPECT_TRUE(app->protection.armed);
    EXPECT_TRUE(app->stores.loading());
}

TEST_F(Frame, EscapeClosesTheForensicWindow) {
    app->window.forensic_open = true;
    draw();
    EXPECT_TRUE(app->window.forensic_open);
    harness.key(ImGuiKey_Escape, true);
    draw();
    harness.key(ImGuiKey_Escape, false);
    EXPECT_FALSE(app->window.forensic_open);
}

TEST_F(Frame, TheThemeToggleRestylesAtOnceAndTheNextFrameDrawsInTheNewTheme) {
    const DrawnFrame dark = settled();
    ASSERT_NE(dark.find("Protection OFF"), nullptr);
    EXPECT_EQ(dark.find("Protection OFF")->colour,
              shown(ui_kit::palette_for(ui_kit::ThemeMode::Dark).text_secondary, ui_kit::ThemeMode::Dark));

    click(ui_kit::icons::sun);
    EXPECT_TRUE(app->window.light_theme);
    const ui_kit::Palette light = ui_kit::palette_for(ui_kit::ThemeMode::Light);
    // The style was switched within the frame of the click.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]),
              shown(light.bg, ui_kit::ThemeMode::Light));

    harness.set_theme(ui_kit::ThemeMode::Light);
    const DrawnFrame next = settled();
    ASSERT_NE(next.find("Protection OFF"), nullptr);
    EXPECT_EQ(next.find("Protection OFF")->colour, shown(light.text_secondary, ui_kit::ThemeMode::Light));
    ASSERT_NE(next.find(ui_kit::icons::moon), nullptr) << "the toggle now offers the dark theme";
}

TEST_F(Frame, EachPanelsClicksApplyBeforeTheNextPanelDraws) {
    app->window.rail_pinned = true;
    // The rail's protection item: the status bar below it already says ON.
    DrawnFrame landed = click("PROTECTION");
    EXPECT_TRUE(app->protection.armed);
    EXPECT_NE(landed.find("Protection ON"), nullptr);

    // A view item: the central panel of the same frame draws that view.
    landed = click("TOPOLOGY");
    EXPECT_EQ(app->window.current_view, ViewId::Topology);
    EXPECT_EQ(landed.find("PROTECTION POSTURE"), nullptr);

    // The central panel's clicks: DISARM.
    app->window.current_view = ViewId::Devices;
    click("DISARM");
    EXPECT_FALSE(app->protection.armed);
    settle();  // the disk guard disarms in its order; its entry follows
    EXPECT_EQ(audit_events(), (std::vector<AuditEvent>{session_start(), audit::ArmedStateChanged{true},
                                                       audit::ArmedStateChanged{false}}));
}

TEST_F(Frame, ARailItemsClickClosesTheRailUntilThePointerLeavesIt) {
    harness.move_pointer(ImVec2(20.0f, 300.0f));
    const DrawnFrame open = draw();
    const DrawnText* topology = open.find("TOPOLOGY");
    ASSERT_NE(topology, nullptr);
    harness.click(ImVec2(26.0f, centre_of(*topology).y), [&] { frame::update_frame(*app, host, harness.scale()); });
    EXPECT_EQ(app->window.current_view, ViewId::Topology);
    EXPECT_TRUE(app->window.rail_held_closed);
    EXPECT_EQ(draw().find("ABOUT"), nullptr) << "the rail shows no labels";
    harness.pointer_away();
    draw();
    EXPECT_FALSE(app->window.rail_held_closed);

    app->window.rail_pinned = true;
    click("Collapse");
    EXPECT_FALSE(app->window.rail_pinned);
}

// The same window drawn at scale 1 and at 1.5 (a 144 dpi screen): every size
// comes from the theme, so the whole window is drawn half as large again.
// The DEVICES row buttons through the whole frame: what the examiner's own
// click brought takes their next click at once (the row's button after their
// Unblock, a row button right after they switched views); a row button that
// arrived by itself is drawn held, says why under the pointer, and takes no
// click until the hold is over.
TEST_F(Frame, RowButtonsTakeTheClicksTheExaminersOwnActionsBroughtAndLookHeldWhenTheyCameByThemselves) {
    auto state_of = [&](const std::string& serial) { return app->disks.rows.at(DeviceKey::serial(serial)).state; };
    auto click_now = [&](std::string_view label) {
        const DrawnFrame now = draw();
        const DrawnText* t = now.find(label);
        ASSERT_NE(t, nullptr) << label;
        harness.click(centre_of(*t), [&] { frame::update_frame(*app, host, harness.scale()); });
        harness.pointer_away();
        finish_workers();
    };
    machine.disks().add(usb_disk(7, "ONE"));
    arrive(arrival(7));
    finish_workers();
    for (int i = 0; i < 40; ++i) draw();  // the row has stood still
    ASSERT_NE(state_of("ONE"), DiskRowState::Blocked);

    click("Block");
    finish_workers();
    ASSERT_EQ(state_of("ONE"), DiskRowState::Blocked);
    click_now("Unblock");
    EXPECT_EQ(state_of("ONE"), DiskRowState::Unblocked) << "Unblock, in place of the Block clicked, took the click";
    click_now("Block");
    EXPECT_EQ(state_of("ONE"), DiskRowState::Blocked) << "and Block again";

    // Straight from TOPOLOGY to DEVICES through the rail, and at once Unblock.
    app->window.current_view = ViewId::Topology;
    for (int i = 0; i < 40; ++i) draw();
    harness.move_pointer(ImVec2(20.0f, 300.0f));
    const DrawnFrame rail = draw();
    const DrawnText* devices = rail.find("DEVICES");
    ASSERT_NE(devices, nullptr);
    harness.click(ImVec2(26.0f, centre_of(*devices).y), [&] { frame::update_frame(*app, host, harness.scale()); });
    ASSERT_EQ(app->window.current_view, ViewId::Devices);
    click_now("Unblock");
    EXPECT_EQ(state_of("ONE"), DiskRowState::Unblocked) << "a row button right after the view switch";
    for (int i = 0; i < 40; ++i) draw();

    // A disk arrives: its row's Block, just drawn, is clicked at once.
    machine.disks().add(usb_disk(3, "TWO"));
    arrive(arrival(3));
    finish_workers();
    std::vector<const DrawnText*> blocks;
    const DrawnFrame arrived = draw();
    for (const DrawnText& t : arrived.texts)
        if (t.text == "Block") blocks.push_back(&t);
    ASSERT_EQ(blocks.size(), 2u);
    const DrawnText* newest = blocks[0]->min.y > blocks[1]->min.y ? blocks[0] : blocks[1];
    harness.move_pointer(centre_of(*newest));
    draw();
    const DrawnFrame held = draw();
    EXPECT_NE(held.find("this row just changed"), nullptr) << "the button under the pointer says why it waits";
    harness.press();
    draw();
    harness.release();
    draw();
    finish_workers();
    EXPECT_EQ(state_of("ONE"), DiskRowState::Unblocked) << "no click taken";
    EXPECT_NE(state_of("TWO"), DiskRowState::Blocked) << "no click taken";
    for (int i = 0; i < 31; ++i) draw();
    EXPECT_EQ(draw().find("this row just changed"), nullptr);
    harness.press();
    draw();
    harness.release();
    draw();
    finish_workers();
    EXPECT_EQ(state_of("TWO"), DiskRowState::Blocked) << "past the hold, the click is taken";
}

// The mount rows that INSTALL DRIVER opens come by the examiner's click:
// "Shadow mount RO" takes their next click at once.
TEST_F(Frame, ShadowMountTakesTheClickRightAfterTheDriverInstalled) {
    machine.disks().add(usb_disk(7, "ONE"));
    arrive(arrival(7));
    finish_workers();
    app->window.current_view = ViewId::ShadowMode;
    click("INSTALL DRIVER");
    threads.run_workers(ThreadRole::ShadowWorker);
    const DrawnFrame installed = draw();  // takes the installation in
    ASSERT_FALSE(app->shadow.driver_busy);
    // The row's texts and its button's label read as one run: the label ends it.
    const auto row = installed.containing("Shadow mount RO");
    ASSERT_EQ(row.size(), 1u);
    harness.click(ImVec2(row[0]->max.x - 20.0f, centre_of(*row[0]).y),
                  [&] { frame::update_frame(*app, host, harness.scale()); });
    harness.pointer_away();
    EXPECT_TRUE(app->shadow.action_running) << "the mount started";
    finish_shadow();
    EXPECT_EQ(app->shadow.mounts.size(), 1u);
}

TEST_F(Frame, AtScaleOneAndAHalfTheWholeWindowIsDrawnOneAndAHalfTimesAsLarge) {
    ui_kit::testing::Harness scaled(ui_kit::ThemeMode::Dark, ImVec2(1530.0f, 1110.0f), 1.5f);
    auto draw_at = [&](ui_kit::testing::Harness& h) {
        h.frame([&] { frame::update_frame(*app, host, h.scale()); });
        h.frame([&] { frame::update_frame(*app, host, h.scale()); });
        return h.frame([&] { frame::update_frame(*app, host, h.scale()); });
    };
    const DrawnFrame one = draw_at(harness);
    const DrawnFrame large = draw_at(scaled);

    // The collapsed rail: 52 wide at 1, 78 at 1.5, its separator along the inner edge.
    const ImU32 border = shown(ui_kit::palette_for(ui_kit::ThemeMode::Dark).border);
    EXPECT_TRUE(one.has_shape_colour_in(border, ImVec2(51.0f, 0.0f), ImVec2(51.0f, 740.0f)));
    EXPECT_TRUE(large.has_shape_colour_in(border, ImVec2(77.0f, 0.0f), ImVec2(77.0f, 1110.0f)));
    EXPECT_FALSE(large.has_shape_colour_in(border, ImVec2(51.0f, 0.0f), ImVec2(51.0f, 1110.0f)));

    // Texts of every panel: each at 1.5 times its size, where it stood times 1.5.
    const std::string texts[] = {
        "MARROWBY",       "\u00B7  USB WRITE BLOCKER", "Protection OFF", "PROTECTION POSTURE",
        "ARM PROTECTION", "CONNECTED USB DEVICES",     "HOW IT WORKS",   std::string(ui_kit::icons::shield),
    };
    for (const std::string& text : texts) {
        const DrawnText* small = one.find(text);
        const DrawnText* big = large.find(text);
        ASSERT_NE(small, nullptr) << text;
        ASSERT_NE(big, nullptr) << text;
        EXPECT_EQ(big->size, small->size * 1.5f) << text;
        EXPECT_EQ(big->font_name(), small->font_name()) << text << ": baked for 1.5, named in points";
        EXPECT_NEAR(big->min.x, small->min.x * 1.5f, 3.0f) << text;
        EXPECT_NEAR(big->min.y, small->min.y * 1.5f, 3.0f) << text;
    }
    EXPECT_EQ(large.find("Protection OFF")->size, 16.5f);
}

}  // namespace
}  // namespace mwb::app::test
