// The SHADOW MODE view on the headless harness: its texts, colours, buttons
// and the requests its clicks make.

#include "views/shadow_mode_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "view_harness.hpp"
#include "views/central_panel.hpp"

namespace mwb::app::views::test {
namespace {

// A 1020 by 1200 harness holds both cards and the driver card. seen gathers requests across
// frames, and settled() and pass_the_hold() empty it, so after a click it holds only what that
// click asked for.
struct ShadowView {
    Harness harness{ui_kit::ThemeMode::Dark, ImVec2(1020.0f, 1200.0f)};
    ShadowModeViewModel model;
    ShadowModeViewClicks clicks;
    // Every request made since the last settle.
    ShadowModeViewClicks seen;

    // The flags are OR-ed and the mount lists appended, so a request made in any frame of a click
    // survives the later frames that report nothing.
    void draw() {
        clicks = shadow_mode_view(kDark, model);
        seen.install |= clicks.install;
        seen.refresh |= clicks.refresh;
        seen.uninstall |= clicks.uninstall;
        seen.unmounts.insert(seen.unmounts.end(), clicks.unmounts.begin(), clicks.unmounts.end());
        seen.mounts.insert(seen.mounts.end(), clicks.mounts.begin(), clicks.mounts.end());
    }
    DrawnFrame settled() {
        DrawnFrame frame = settle(harness, [&] { draw(); });
        // Clearing after the settle drops anything requested while the layout settled, so each
        // assertion sees only the clicks that follow.
        seen = {};
        return frame;
    }
    // Draws until the harness's hold on newly placed buttons has passed, then clears whatever was
    // requested meanwhile.
    void pass_the_hold() {
        test::pass_the_hold(harness, [&] { draw(); });
        seen = {};
    }
    // Clicks at `where` in the frame after the one drawn last.
    void click_at(ImVec2 where) {
        // No settle comes before this click, so a layout that changed since the last frame is
        // clicked at the position the caller measured earlier. The hold tests rely on this.
        harness.click(where, [&] { draw(); });
        harness.pointer_away();
    }
    // Unlike click_at, this reads the label's position from a fresh settled frame, which also
    // clears seen first.
    void click(std::string_view text) {
        const DrawnFrame frame = settled();
        const DrawnText* t = frame.find(text);
        ASSERT_NE(t, nullptr) << text << ": " << all_texts(frame);
        test::click(harness, *t, [&] { draw(); });
    }
};

void expect_text(const DrawnFrame& frame, std::string_view text, ui_kit::Color32 colour, float size) {
    const DrawnText* t = frame.find(text);
    ASSERT_NE(t, nullptr) << text << ": " << all_texts(frame);
    EXPECT_EQ(t->colour, shown(colour)) << text;
    EXPECT_EQ(t->size, size) << text;
}

// Every row built here has the mode text ReadOnly, which the mount line shows after mode:.
ShadowMountRow mount_row(std::uint32_t unit, std::string source, std::optional<std::string> letter) {
    return {unit, std::move(source), std::move(letter), "ReadOnly"};
}

// The device key is the serial SER followed by the disk number, so disk 4 gives SER4, the key the
// mount test expects back.
MountSource source(std::uint32_t disk, std::string prefix, std::string description) {
    return {DeviceKey::serial("SER" + std::to_string(disk)), disk, std::move(prefix), std::move(description)};
}

// Each driver state sets the status text and its colour, the install button's label, and whether
// UNINSTALL OURS appears. A fresh view for each case keeps seen and the harness's hold from
// carrying over.
TEST(ShadowModeViewTest, DriverCardByState) {
    struct Case {
        ShadowDriverState state;
        const char* status;
        ui_kit::Color32 colour;
        const char* install;
        bool uninstall;
    };
    const std::vector<Case> cases = {
        {ShadowDriverState::NotInstalled, "Driver not installed - click INSTALL to register Marrowby's bundled copy",
         kDark.text_secondary, "INSTALL DRIVER", false},
        {ShadowDriverState::Running, "Marrowby-bundled driver active (v2.1.1)", kDark.success, "REINSTALL DRIVER",
         true},
        {ShadowDriverState::Staged, "Marrowby-bundled driver installed but service stopped", kDark.warning,
         "INSTALL DRIVER", true},
        {ShadowDriverState::SystemImDisk,
         "Upstream ImDisk Toolkit detected (v2.1.1) - using it instead of bundling our copy", kDark.success,
         "REINSTALL DRIVER", false},
        {ShadowDriverState::Error, "Driver detection failed: no program data", kDark.text_secondary, "INSTALL DRIVER",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ShadowView view;
        view.model.driver = c.state;
        // The version appears only in the running and system-driver texts, and the error only in
        // the failure text, so one model serves all five cases.
        view.model.driver_version = "2.1.1";
        view.model.driver_error = "no program data";
        const DrawnFrame frame = view.settled();
        expect_text(frame, "SHADOW MODE - MARROWBY NATIVE", kDark.accent, kDark.size_caption);
        expect_text(frame, c.status, c.colour, 12.0f);
        expect_text(frame, c.install, ui_kit::rgb(0x06, 0x18, 0x05), 12.0f);
        const DrawnText* install = frame.find(c.install);
        // An accent shape must lie within 85 points across and 14 up or down of the label's
        // centre, so the install button carries an accent fill in every state.
        const ImVec2 mid((install->min.x + install->max.x) * 0.5f, (install->min.y + install->max.y) * 0.5f);
        EXPECT_TRUE(frame.has_shape_colour_in(shown(kDark.accent), ImVec2(mid.x - 85.0f, mid.y - 14.0f),
                                              ImVec2(mid.x + 85.0f, mid.y + 14.0f)));
        expect_text(frame, "REFRESH", kDark.accent, 11.0f);
        if (c.uninstall) {
            expect_text(frame, "UNINSTALL OURS", kDark.danger, 11.0f);
        } else {
            EXPECT_EQ(frame.find("UNINSTALL OURS"), nullptr);
        }
        EXPECT_EQ(frame.find("This build carries no real driver: its driver files are stand-ins."), nullptr);
    }
}

// In the Staged state with a status message, the message gets a warning-sign prefix and the danger
// colour at body size.
TEST(ShadowModeViewTest, DriverButtonsAndMessages) {
    ShadowView view;
    view.model.driver = ShadowDriverState::Staged;
    view.model.stand_in_payloads = true;
    view.model.shadow_status = "driver install failed: sc start failed: (no output)";
    const DrawnFrame frame = view.settled();
    expect_text(frame, "This build carries no real driver: its driver files are stand-ins.", kDark.warning, 11.0f);
    expect_text(frame, "\u26A0  driver install failed: sc start failed: (no output)", kDark.danger, kDark.size_body);

    // Each click() settles first, which clears seen, so every check sees only its own click.
    view.click("INSTALL DRIVER");
    EXPECT_TRUE(view.seen.install);
    view.click("REFRESH");
    EXPECT_TRUE(view.seen.refresh);
    view.click("UNINSTALL OURS");
    EXPECT_TRUE(view.seen.uninstall);

    // While virtual disks are listed, removal is offered but does nothing.
    view.model.mounts = {mount_row(0, "\\\\.\\PhysicalDrive3", "E:")};
    view.click("UNINSTALL OURS");
    EXPECT_FALSE(view.seen.uninstall);

    // A busy installation shows its text and takes no click.
    view.model.driver_busy = true;
    // With driver_busy set, the install button's label becomes Installing... and a click on it
    // leaves install unset.
    view.click("Installing...");
    EXPECT_FALSE(view.seen.install);
}

// An empty list shows a muted hint. Listed mounts show unit, source, letter and mode in one
// monospace run, with (none) for a missing letter. Each row's Unmount reports that row's unit
// number and source.
TEST(ShadowModeViewTest, MountsCard) {
    ShadowView view;
    view.model.driver = ShadowDriverState::Running;
    DrawnFrame frame = view.settled();
    expect_text(frame, "No shadow mounts active. Mount a USB disk from the panel below.", kDark.text_muted,
                kDark.size_body);

    view.model.mounts = {mount_row(2, "\\\\.\\PhysicalDrive3", "E:"),
                         mount_row(5, "\\\\.\\PhysicalDrive4", std::nullopt)};
    view.pass_the_hold();  // the rows just came: their buttons wait
    frame = view.settled();
    const auto first = frame.containing("ImDisk2 -> \\\\.\\PhysicalDrive3");
    ASSERT_EQ(first.size(), 1u) << all_texts(frame);
    EXPECT_NE(first[0]->text.find("letter:E:"), std::string::npos) << first[0]->text;
    EXPECT_NE(first[0]->text.find("mode:ReadOnly"), std::string::npos) << first[0]->text;
    EXPECT_EQ(first[0]->colour, shown(kDark.text_secondary));
    EXPECT_EQ(first[0]->font_name(), "monospace 11");
    const auto second = frame.containing("ImDisk5 -> ");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0]->text.find("letter:(none)"), std::string::npos) << second[0]->text;

    // The second row's button, found below the first.
    std::vector<const DrawnText*> buttons;
    for (const DrawnText& t : frame.texts) {
        if (t.text == "Unmount") buttons.push_back(&t);
    }
    ASSERT_EQ(buttons.size(), 2u);
    // Sorting by top edge puts the buttons in drawn order, so index 1 belongs to the unit 5 row.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->min.y < b->min.y; });
    test::click(view.harness, *buttons[1], [&] { view.draw(); });
    ASSERT_EQ(view.seen.unmounts.size(), 1u);
    EXPECT_EQ(view.seen.unmounts[0].device_number, 5u);
    EXPECT_EQ(view.seen.unmounts[0].source, "\\\\.\\PhysicalDrive4");

    // Without a usable driver the mounts stay listed without buttons.
    view.model.driver = ShadowDriverState::NotInstalled;
    frame = view.settled();
    EXPECT_EQ(frame.containing("ImDisk5 -> ").size(), 1u);
    EXPECT_EQ(frame.find("Unmount"), nullptr);
}

// Without a driver the card warns and lists no disks. With a driver, disk 0 is refused as the
// system disk, a disk already mounted names its unit and missing letter, and only the remaining
// disk gets a button, which mounts by disk number and key.
TEST(ShadowModeViewTest, MountCard) {
    ShadowView view;
    view.model.sources = {source(3, "E:", "Flash · serial SER3 · E:")};
    DrawnFrame frame = view.settled();
    expect_text(frame, "\u26A0  Install the driver above before mounting.", kDark.warning, kDark.size_body);
    EXPECT_TRUE(frame.containing("E: : Flash").empty());

    view.model.driver = ShadowDriverState::SystemImDisk;
    view.model.sources.clear();
    frame = view.settled();
    expect_text(frame, "No USB disks currently connected.", kDark.text_muted, kDark.size_body);

    view.model.sources = {source(0, "disk 0", "USB device on disk 0"), source(3, "E:", "Flash · serial SER3 · E:"),
                          source(4, "F:", "Stick · F:")};
    // The source is written in lower case here, yet disk 3 still shows as already mounted, so the
    // match between a mount and a disk does not depend on case.
    view.model.mounts = {mount_row(1, "\\\\.\\physicaldrive3", std::nullopt)};
    view.pass_the_hold();  // the rows just came: their buttons wait
    frame = view.settled();
    expect_text(frame, "disk 0 : USB device on disk 0", kDark.text, 11.0f);
    expect_text(frame, "(refused: system disk)", kDark.danger, 10.0f);
    expect_text(frame, "(already mounted as ImDisk1 @ (no letter))", kDark.warning, 10.0f);
    // The button's label reads on as part of its row's run.
    const auto buttons = frame.containing("Shadow mount RO");
    ASSERT_EQ(buttons.size(), 1u) << all_texts(frame);
    EXPECT_TRUE(buttons[0]->text.starts_with("F: : Stick")) << buttons[0]->text;
    // The button's label ends the row's run, so 20 points in from the run's right end lands on the
    // button.
    const ImVec2 button(buttons[0]->max.x - 20.0f, (buttons[0]->min.y + buttons[0]->max.y) * 0.5f);
    view.harness.click(button, [&] { view.draw(); });
    view.harness.pointer_away();
    ASSERT_EQ(view.seen.mounts.size(), 1u);
    EXPECT_EQ(view.seen.mounts[0].disk_number, 4u);
    EXPECT_EQ(view.seen.mounts[0].key, DeviceKey::serial("SER4"));
}

// The right edge of a row's "Shadow mount RO" button, whose label reads on
// as part of its row's run.
ImVec2 mount_button(const DrawnFrame& frame) {
    // When no run is found, the failed EXPECT has already marked the test, and the empty point
    // lets the caller go on.
    const auto runs = frame.containing("Shadow mount RO");
    EXPECT_EQ(runs.size(), 1u) << all_texts(frame);
    if (runs.empty()) return {};
    return {runs[0]->max.x - 20.0f, (runs[0]->min.y + runs[0]->max.y) * 0.5f};
}

// A mount listed above, or a disk arriving, moves the rows below and puts
// another disk's button where the examiner aimed: a click there in the next
// half second mounts and unmounts nothing. Buttons there from the first
// frame, and buttons still for the hold, take the click.
TEST(ShadowModeViewTest, MountAndUnmountButtonsThatMovedOrNowStandForAnotherDiskWait) {
    // Unit 5 is mounted from disk 4, and disk 7 is the only one with a mount button, since disk 4
    // is already in use.
    ShadowView view;
    view.model.driver = ShadowDriverState::Running;
    view.model.mounts = {mount_row(5, "\\\\.\\PhysicalDrive4", "F:")};
    view.model.sources = {source(4, "F:", "Stick · F:"), source(7, "G:", "Card · G:")};
    DrawnFrame frame = view.settled();
    // Both positions come from the settled first frame and stay the aim points after the lists
    // change.
    const std::vector<ImVec2> unmount = centres_of(frame, "Unmount");
    ASSERT_EQ(unmount.size(), 1u) << all_texts(frame);
    const ImVec2 mount = mount_button(frame);
    // Both buttons have stood in place since the first settled frame, so these clicks act at once.
    view.click_at(unmount[0]);
    view.click_at(mount);
    ASSERT_EQ(view.seen.unmounts.size(), 1u) << "there since the first frame";
    EXPECT_EQ(view.seen.unmounts[0].device_number, 5u);
    ASSERT_EQ(view.seen.mounts.size(), 1u);
    EXPECT_EQ(view.seen.mounts[0].disk_number, 7u);

    // Disk 3 is mounted as ImDisk2, listed first: its Unmount takes
    // ImDisk5's place, and the mount card moves down a row.
    view.model.mounts.insert(view.model.mounts.begin(), mount_row(2, "\\\\.\\PhysicalDrive3", "E:"));
    view.model.sources.insert(view.model.sources.begin(), source(3, "E:", "Flash · E:"));
    // Cleared by hand, because the frame below is drawn once and not settled.
    view.seen = {};
    // A single frame, so the hold started by the new positions still runs for the clicks that
    // follow.
    frame = view.harness.frame([&] { view.draw(); });
    const std::vector<ImVec2> moved = centres_of(frame, "Unmount");
    ASSERT_EQ(moved.size(), 2u);
    const ImVec2 mount_moved = mount_button(frame);
    // unmount[0] now falls on unit 2's button and moved[1] is unit 5's button in its new place.
    // Neither may act yet.
    view.click_at(unmount[0]);
    view.click_at(moved[1]);
    view.click_at(mount_moved);
    EXPECT_TRUE(view.seen.unmounts.empty()) << "the Unmount buttons moved or stand for another disk: they wait";
    EXPECT_TRUE(view.seen.mounts.empty()) << "disk 7's button moved: it waits";

    // Once the hold has passed, the same moved buttons act: unit 5 unmounts and disk 7 mounts.
    view.pass_the_hold();
    view.click_at(moved[1]);
    view.click_at(mount_moved);
    ASSERT_EQ(view.seen.unmounts.size(), 1u);
    EXPECT_EQ(view.seen.unmounts[0].device_number, 5u);
    EXPECT_EQ(view.seen.unmounts[0].source, "\\\\.\\PhysicalDrive4");
    ASSERT_EQ(view.seen.mounts.size(), 1u);
    EXPECT_EQ(view.seen.mounts[0].disk_number, 7u);
}

// Inside the central panel with ViewId::ShadowMode, the view draws its three cards and its install
// flag comes back through clicks.shadow_mode.
TEST(ShadowModeViewTest, CentralPanelDrawsItAndReportsItsClicks) {
    Harness harness{ui_kit::ThemeMode::Dark, ImVec2(1020.0f, 1200.0f)};
    CentralModel model;
    model.view = ViewId::ShadowMode;
    CentralClicks clicks;
    const auto draw = [&] { clicks = central_panel(kDark, model); };
    const DrawnFrame frame = settle(harness, draw);
    const DrawnText* install = frame.find("INSTALL DRIVER");
    ASSERT_NE(install, nullptr) << all_texts(frame);
    EXPECT_NE(frame.find("ACTIVE SHADOW MOUNTS"), nullptr);
    EXPECT_NE(frame.find("MOUNT A USB DISK READ-ONLY"), nullptr);
    bool installed = false;
    // Pointer move, press and release each get their own frame. The flag is read inside the
    // release frame's draw, because any later draw would overwrite clicks.
    harness.move_pointer(centre_of(*install));
    harness.frame(draw);
    harness.press();
    harness.frame(draw);
    harness.release();
    harness.frame([&] {
        draw();
        installed = clicks.shadow_mode.install;
    });
    EXPECT_TRUE(installed);
}

}  // namespace
}  // namespace mwb::app::views::test
