/*
 * Tests the window's frame views (navigation rail, status bar, header and central panel) by
 * drawing them in the headless harness and reading back the drawn texts, shape vertices and child
 * window rectangles. Most tests build a Harness, settle a few frames with a body lambda that calls
 * the panel functions, then look labels up by text and check their colour, size and position
 * against the dark palette. The Rail fixture carries the pinned and held_closed flags from one
 * frame to the next, feeding each frame's RailClicks into the next frame's RailModel. The layout
 * tests draw the panels in rail, header, status bar, central order and compare positions against
 * fixed widths: 52 for the collapsed strip, 188 for the open rail and 24 for the status bar,
 * scaled where the harness is scaled.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui_kit/icons.hpp"
#include "view_harness.hpp"
#include "views/central_panel.hpp"
#include "views/header.hpp"
#include "views/nav_rail.hpp"
#include "views/status_bar.hpp"

namespace mwb::app::views::test {
namespace {

// The window size the assertions assume for a Harness built without a size; the scaled tests build
// their harness at multiples of it instead.
const ImVec2 kDisplay(1020.0f, 740.0f);

// The rail with the two flags of the run, kept and updated from the clicks as
// the frame keeps them.
struct Rail {
    // Each Rail owns its harness, so pointer and frame state from one case never reach another.
    Harness harness;
    RailModel inputs;
    // Flipped after a frame that reports toggle_pin; tests also set it directly before settling.
    bool pinned = false;
    // Copied back from every frame's clicks, so the next frame sees what the rail reported.
    bool held_closed = false;
    // The clicks of the last frame drawn; tests read them after settled() or click().
    RailClicks clicks;

    // Only pinned and held_closed are overwritten in inputs, so counts, flags and selected_view
    // that a test sets on inputs survive every frame; the flip of pinned lands after the draw, so
    // it shows in the next frame.
    void draw() {
        inputs.pinned = pinned;
        inputs.held_closed = held_closed;
        clicks = nav_rail_panel(kDark, inputs);
        if (clicks.toggle_pin) pinned = !pinned;
        held_closed = clicks.held_closed;
    }
    // Three frames, each through draw(), so the flags are updated between frames as well as after
    // the last.
    DrawnFrame settled() {
        return settle(harness, [&] { draw(); });
    }
    // Settles first so the label's position is current; a missing label records a failure with
    // every drawn text and returns the settled frame unclicked, otherwise the click ends with the
    // pointer moved away.
    DrawnFrame click(std::string_view label) {
        const DrawnFrame frame = settled();
        const DrawnText* item = frame.find(label);
        EXPECT_NE(item, nullptr) << label << ": " << all_texts(frame);
        if (item == nullptr) return frame;
        return test::click(harness, *item, [&] { draw(); });
    }
};

// The separator line along the rail's inner edge tells its width.
bool rail_edge_at(const DrawnFrame& frame, float width) {
    // Looks for a border-coloured shape on the vertical line one point inside `width`: for 52 it
    // checks x = 51 from the top to kDisplay.y.
    return frame.has_shape_colour_in(shown(kDark.border), ImVec2(width - 1.0f, 0.0f), ImVec2(width - 1.0f, kDisplay.y));
}

// Collapsed (the default) the edge is at 52, not 188, and no label text is drawn, only glyphs.
TEST(NavRail, CollapsedShowsGlyphsOnlyAndPinnedShowsEveryLabel) {
    Rail rail;
    DrawnFrame frame = rail.settled();
    EXPECT_TRUE(rail_edge_at(frame, 52.0f));
    EXPECT_FALSE(rail_edge_at(frame, 188.0f));
    EXPECT_EQ(frame.find("DEVICES"), nullptr);
    // The two shield glyphs joined into one text must not be found, so protection and DEVICES are
    // separate text runs; the next check counts exactly two.
    const DrawnText* shield = frame.find(std::string(ui_kit::icons::shield) + std::string(ui_kit::icons::shield));
    EXPECT_EQ(shield, nullptr) << "protection and DEVICES glyphs are separate items";
    EXPECT_EQ(frame.containing(std::string(ui_kit::icons::shield)).size(), 2u);
    EXPECT_NE(frame.find(std::string(ui_kit::icons::caret_right)), nullptr) << "pin item reads Expand";

    // Pinning through the fixture's field; settled() copies it into inputs each frame.
    rail.pinned = true;
    frame = rail.settled();
    EXPECT_TRUE(rail_edge_at(frame, 188.0f));
    // Every item's label, the pin item's Collapse included, is drawn once pinned.
    for (const char* label :
         {"PROTECTION", "DEVICES", "TOPOLOGY", "HISTORY", "HID GUARD", "SHADOW MODE", "REPORT", "ABOUT", "Collapse"})
        EXPECT_NE(frame.find(label), nullptr) << label << ": " << all_texts(frame);
    EXPECT_NE(frame.find(std::string(ui_kit::icons::caret_left)), nullptr);
    // The pin item stands at the foot of the rail.
    EXPECT_GT(frame.find("Collapse")->min.y, kDisplay.y - 8.0f - 40.0f);
    // The selected view's label is drawn in `text`, the others in `text_secondary`.
    EXPECT_EQ(frame.find("DEVICES")->colour, shown(kDark.text));
    EXPECT_EQ(frame.find("HISTORY")->colour, shown(kDark.text_secondary));
}

// Badges are picked out as texts of size 10 in white: with 3 disk rows, 100 history entries and 0
// pending, the expected badges are "3" and "99+" in drawn order, and the pending badge is absent.
TEST(NavRail, BadgesShowNonZeroCountsUpTo99Plus) {
    Rail rail;
    rail.pinned = true;
    rail.inputs.disk_rows = 3;
    rail.inputs.history_count = 100;
    rail.inputs.pending_count = 0;
    const DrawnFrame frame = rail.settled();
    std::vector<std::string> badges;
    for (const DrawnText& t : frame.texts)
        if (t.size == 10.0f && t.colour == shown(ui_kit::white)) badges.push_back(t.text);
    EXPECT_EQ(badges, (std::vector<std::string>{"3", "99+"}));

    // Resetting inputs leaves pinned true, since draw() restores it from the field; with every
    // count at zero no size-10 text may be drawn.
    rail.inputs = {};
    const DrawnFrame empty = rail.settled();
    for (const DrawnText& t : empty.texts) EXPECT_NE(t.size, 10.0f) << "no badge at 0: " << t.text;
}

// The hover text says what protects and what a click does: it flips the
// blocker's armed state, never the lockdown.
TEST(NavRail, ProtectionItemFollowsProtectionOn) {
    // `on` is the protection flag the rail is given; `armed` and `lockdown` pick the hover text,
    // and the label is expected to depend on `on` alone.
    struct Case {
        bool armed;
        bool lockdown;
        bool on;
        const char* label;
        const char* hover;
    } cases[] = {
        {true, false, true, "PROTECTION ON", "Write protection is ARMED. Click to disarm."},
        {false, false, false, "PROTECTION", "Write protection is OFF. Click to arm."},
        {false, true, true, "PROTECTION ON",
         "PANIC LOCKDOWN is on; per-device write blocking is DISARMED. Click to arm."},
        {true, true, true, "PROTECTION ON",
         "Write protection is ARMED and PANIC LOCKDOWN is on. Click to disarm (the lockdown stays on)."},
    };
    // A fresh Rail per case, so no held_closed or pinned state carries over from the previous
    // case.
    for (const Case& c : cases) {
        Rail rail;
        rail.pinned = true;
        rail.inputs.protection_on = c.on;
        rail.inputs.armed = c.armed;
        rail.inputs.lockdown = c.lockdown;
        const DrawnFrame frame = rail.settled();
        const DrawnText* item = frame.find(c.label);
        ASSERT_NE(item, nullptr) << all_texts(frame);
        // Drawn selected (label in `text`) exactly when protection is on.
        EXPECT_EQ(item->colour, shown(c.on ? kDark.text : kDark.text_secondary)) << c.label;
        // Hovers through the rail's own harness and draw(), so the flags keep updating while the
        // tooltip settles.
        const DrawnFrame hovered = test::hover(rail.harness, *item, [&] { rail.draw(); });
        EXPECT_NE(hovered.find(c.hover), nullptr) << all_texts(hovered);

        // The click settles again under the pointer left by the hover, then clicks; it must flip
        // protection and select no view.
        rail.click(c.label);
        EXPECT_TRUE(rail.clicks.toggle_protection) << c.label;
        EXPECT_EQ(rail.clicks.view, std::nullopt);
    }
}

// Checks each view item's click reports its ViewId, ABOUT reports none, and the pin item flips
// pinned both from the Collapse label and from the collapsed strip.
TEST(NavRail, ViewAboutAndPinClicks) {
    Rail rail;
    rail.pinned = true;
    // A plain settle with no click, so any view reported here would be spurious.
    rail.settled();
    EXPECT_EQ(rail.clicks.view, std::nullopt) << "no view item clicked";

    struct Case {
        const char* label;
        ViewId view;
    } views[] = {{"DEVICES", ViewId::Devices},    {"TOPOLOGY", ViewId::Topology},      {"HISTORY", ViewId::History},
                 {"HID GUARD", ViewId::HidGuard}, {"SHADOW MODE", ViewId::ShadowMode}, {"REPORT", ViewId::Report}};
    // Each click settles, clicks and moves the pointer away, so one item's click cannot leak into
    // the next.
    for (const Case& c : views) {
        rail.click(c.label);
        EXPECT_EQ(rail.clicks.view, c.view) << c.label;
        EXPECT_FALSE(rail.clicks.toggle_protection);
    }
    // Clicking the view already selected still reports it.
    rail.inputs.selected_view = ViewId::ShadowMode;
    rail.click("SHADOW MODE");
    EXPECT_EQ(rail.clicks.view, ViewId::ShadowMode);

    rail.click("ABOUT");
    EXPECT_EQ(rail.clicks.view, std::nullopt) << "ABOUT selects no view";
    EXPECT_FALSE(rail.clicks.toggle_protection);

    // The click's toggle_pin flips pinned inside draw(); the following assignment puts the rail in
    // the collapsed state for the rest of the test.
    rail.click("Collapse");
    EXPECT_FALSE(rail.pinned) << "the pin item asks for the flag to flip";
    rail.pinned = false;
    // Collapsed, the Expand label is only drawn while the pointer holds the rail open, so the
    // pointer is parked on the strip first.
    rail.harness.move_pointer(ImVec2(20.0f, 300.0f));  // keep the rail open to find the item
    const DrawnFrame frame = rail.settled();
    const DrawnText* expand = frame.find("Expand");
    ASSERT_NE(expand, nullptr) << all_texts(frame);
    // Opened by the pointer, the rail takes clicks over its strip, where its glyphs are.
    rail.harness.click(ImVec2(26.0f, centre_of(*expand).y), [&] { rail.draw(); });
    EXPECT_TRUE(rail.pinned);
}

// The pointer opens the rail over its 52-wide strip only, in the frame it
// arrives; beyond the strip the rail is closed. A click on an item closes it
// until the pointer leaves the strip.
TEST(NavRail, ThePointerOpensTheRailOnlyOverItsStrip) {
    // One frame per position rather than a settle, because the rail must open in the very frame
    // the pointer arrives.
    Rail rail;
    auto frame_at = [&](ImVec2 pointer) {
        rail.harness.move_pointer(pointer);
        return rail.harness.frame([&] { rail.draw(); });
    };
    EXPECT_TRUE(rail_edge_at(frame_at(ImVec2(20.0f, 300.0f)), 188.0f)) << "opens in the frame the pointer enters";
    // x 51 is the last point inside the 52-wide strip and x 52 the first outside it.
    EXPECT_TRUE(rail_edge_at(frame_at(ImVec2(51.0f, 0.0f)), 188.0f)) << "the strip's far corner";
    EXPECT_TRUE(rail_edge_at(frame_at(ImVec2(52.0f, 300.0f)), 52.0f)) << "just beyond the strip";
    EXPECT_TRUE(rail_edge_at(frame_at(ImVec2(150.0f, 300.0f)), 52.0f)) << "over the labels, beyond the strip";

    DrawnFrame open = frame_at(ImVec2(20.0f, 300.0f));
    const DrawnText* history = open.find("HISTORY");
    ASSERT_NE(history, nullptr) << all_texts(open);
    // The strip's middle at HISTORY's height, where its glyph is.
    const ImVec2 glyph(26.0f, centre_of(*history).y);
    rail.harness.click(glyph, [&] { rail.draw(); });
    EXPECT_EQ(rail.clicks.view, ViewId::History);
    // The click sets held_closed, so the rail stays at 52 although the pointer is still over the
    // strip.
    EXPECT_TRUE(rail_edge_at(rail.settled(), 52.0f)) << "closed by the click, under the pointer";
    EXPECT_TRUE(rail_edge_at(frame_at(ImVec2(30.0f, 200.0f)), 52.0f)) << "still on the strip";
    // Leaving the strip, here to x 300, releases the hold, so coming back reopens the rail.
    frame_at(ImVec2(300.0f, 300.0f));
    EXPECT_TRUE(rail_edge_at(frame_at(ImVec2(20.0f, 300.0f)), 188.0f)) << "opens again once the pointer came back";

    // With no pointer in the window only pinning keeps the rail open.
    rail.harness.pointer_away();
    EXPECT_TRUE(rail_edge_at(rail.harness.frame([&] { rail.draw(); }), 52.0f)) << "no pointer in the window";
    rail.pinned = true;
    EXPECT_TRUE(rail_edge_at(rail.settled(), 188.0f)) << "pinned stays open without the pointer";
}

// `count` is how the count text is expected to end; nullptr means no count text at all for zero
// disks.
TEST(StatusBar, ProtectionDotCountAndMessage) {
    struct Case {
        std::uint32_t disks;
        bool on;
        std::optional<std::string> message;
        const char* state;
        const char* count;  // how the count part ends; none for no disk
    } cases[] = {
        {0, false, std::nullopt, "Protection OFF", nullptr},
        {1, true, "ARMED \u00B7 2 blocked", "Protection ON", "\u00B7  1 USB device"},
        {2, false, "refreshing devices...", "Protection OFF", "\u00B7  2 USB devices"},
    };
    for (const Case& c : cases) {
        Harness harness;
        // Positional fields: message, disk count, protection on, and the theme flag that the
        // toggle test shows selects the dark theme.
        const StatusBarModel inputs{c.message, c.disks, c.on, true};
        const DrawnFrame frame = settle(harness, [&] { status_bar_panel(kDark, inputs); });
        // A filled dot when protection is on, a hollow one when off.
        const DrawnText* dot = frame.find(c.on ? "\u25CF" : "\u25CB");
        ASSERT_NE(dot, nullptr) << all_texts(frame);
        EXPECT_EQ(dot->colour, shown(c.on ? kDark.success : kDark.text_secondary));
        EXPECT_EQ(dot->size, 12.0f);
        // kDisplay.y - 24 = 716; the dot's top must be at or below it.
        EXPECT_GE(dot->min.y, kDisplay.y - 24.0f) << "the bar is the bottom 24 points";

        const auto state = frame.containing(c.state);
        ASSERT_EQ(state.size(), 1u) << all_texts(frame);
        EXPECT_EQ(state[0]->colour, shown(kDark.text_secondary));
        EXPECT_EQ(state[0]->size, 11.0f);
        // "USB device" matches both the singular and the plural count.
        const auto count = frame.containing("USB device");
        if (c.count == nullptr) {
            EXPECT_TRUE(count.empty()) << all_texts(frame);
        } else {
            ASSERT_EQ(count.size(), 1u) << all_texts(frame);
            // Matched by its end because the drawn count starts with padding before the separator,
            // as in "  ·  1 USB device".
            EXPECT_TRUE(count[0]->text.ends_with(c.count)) << count[0]->text;
            EXPECT_EQ(count[0]->colour, shown(kDark.text_secondary));
        }

        if (c.message) {
            // The message is drawn after a separator and two spaces.
            const DrawnText* message = frame.find("\u00B7  " + *c.message);
            ASSERT_NE(message, nullptr) << all_texts(frame);
            EXPECT_EQ(message->colour, shown(kDark.text_muted));
            EXPECT_EQ(message->size, 11.0f);
        } else {
            // Without a message nothing may be drawn in text_muted, so no empty message part is
            // left behind.
            for (const DrawnText& t : frame.texts) EXPECT_NE(t.colour, shown(kDark.text_muted)) << t.text;
        }
    }
}

TEST(StatusBar, FailedBlocksAndDisksLeftWritableStandOutInTheirColours) {
    Harness harness;
    // The last two fields are one failed block and two disks left writable before arming, as the
    // reset below names them.
    StatusBarModel inputs{std::string("ARMED \u00B7 1 blocked"), 4, true, true, 1, 2};
    DrawnFrame frame = settle(harness, [&] { status_bar_panel(kDark, inputs); });
    const DrawnText* failed = frame.find("\u00B7  1 block failed");
    ASSERT_NE(failed, nullptr) << all_texts(frame);
    EXPECT_EQ(failed->colour, shown(kDark.danger));
    EXPECT_EQ(failed->size, 11.0f);
    const DrawnText* writable = frame.find("\u00B7  2 writable disk(s) connected before arming");
    ASSERT_NE(writable, nullptr) << all_texts(frame);
    EXPECT_EQ(writable->colour, shown(kDark.warning));
    // The failure count must start right of the message's end, so it follows the message.
    EXPECT_LT(frame.find("\u00B7  ARMED \u00B7 1 blocked")->max.x, failed->min.x) << "after the message";

    inputs.failed_blocks = 0;
    inputs.writable_before_arming = 0;
    frame = settle(harness, [&] { status_bar_panel(kDark, inputs); });
    EXPECT_TRUE(frame.containing("block failed").empty()) << all_texts(frame);
    EXPECT_TRUE(frame.containing("writable").empty()) << all_texts(frame);
}

// The header's second argument is the failed-block count: 2 should draw "2 block failed" at the
// right, 0 nothing.
TEST(Header, AFailedBlockIsCountedAtItsRightEndInTheDangerColour) {
    Harness harness;
    DrawnFrame frame = settle(harness, [&] { header_panel(kDark, 2); });
    const DrawnText* failed = frame.find("2 block failed");
    ASSERT_NE(failed, nullptr) << all_texts(frame);
    EXPECT_EQ(failed->colour, shown(kDark.danger));
    // Left edge beyond x 510, half of kDisplay.x.
    EXPECT_GT(failed->min.x, kDisplay.x / 2) << "at the right end";
    EXPECT_LT(failed->max.y, 60.0f) << "in the header";

    frame = settle(harness, [&] { header_panel(kDark, 0); });
    EXPECT_TRUE(frame.containing("block failed").empty()) << all_texts(frame);
}

// The toggle shows the theme a click switches to: dark shows the sun and its hover offers light,
// light the moon.
TEST(StatusBar, ThemeToggleNamesTheThemeAClickSwitchesTo) {
    struct Case {
        bool dark;
        std::string_view glyph;
        const char* hover;
    } cases[] = {
        {true, ui_kit::icons::sun, "Switch to light theme"},
        {false, ui_kit::icons::moon, "Switch to dark theme"},
    };
    for (const Case& c : cases) {
        Harness harness;
        const StatusBarModel inputs{std::nullopt, 0, false, c.dark};
        bool clicked = false;
        // The body records each frame's toggle_theme, so `clicked` holds the last frame's answer.
        auto body = [&] { clicked = status_bar_panel(kDark, inputs).toggle_theme; };
        const DrawnFrame frame = settle(harness, body);
        const DrawnText* glyph = frame.find(c.glyph);
        ASSERT_NE(glyph, nullptr) << all_texts(frame);
        // Between x 968 and x 1008, that is kDisplay.x less 52 and less 12.
        EXPECT_GT(glyph->min.x, kDisplay.x - 12.0f - 40.0f) << "at the right end, inside the margin";
        EXPECT_LT(glyph->max.x, kDisplay.x - 12.0f);
        const DrawnFrame hovered = test::hover(harness, *glyph, body);
        EXPECT_NE(hovered.find(c.hover), nullptr) << all_texts(hovered);
        // Settling and hovering alone must not report a click.
        EXPECT_FALSE(clicked);
        test::click(harness, *glyph, body);
        EXPECT_TRUE(clicked) << c.hover;
    }
}

// With the rail pinned, each panel drawn after it must start right of the 188-wide rail, and the
// central content below the header.
TEST(WindowFrame, PanelsDivideTheWindowInFrameOrder) {
    Harness harness;
    bool pinned = true;
    CentralModel model;
    const DrawnFrame frame = settle(harness, [&] {
        nav_rail_panel(kDark, RailModel{.pinned = pinned});
        header_panel(kDark);
        status_bar_panel(kDark, StatusBarModel{});
        central_panel(kDark, model);
    });
    const DrawnText* subtitle = frame.find("\u00B7  USB WRITE BLOCKER");
    ASSERT_NE(subtitle, nullptr) << all_texts(frame);
    EXPECT_EQ(subtitle->size, 15.0f);
    EXPECT_EQ(subtitle->colour, shown(kDark.text_secondary));
    const DrawnText* brand = frame.find("MARROWBY");
    ASSERT_NE(brand, nullptr);
    EXPECT_EQ(brand->size, 22.0f);
    EXPECT_EQ(brand->colour, shown(kDark.accent));
    // 188 + 16 = 204.
    EXPECT_GT(brand->min.x, 188.0f + 16.0f) << "the header lies right of the rail";
    EXPECT_LT(subtitle->max.y, 50.0f);

    const DrawnText* status = frame.find("Protection OFF");
    ASSERT_NE(status, nullptr);
    EXPECT_GT(status->min.x, 188.0f + 12.0f) << "the status bar lies right of the rail";
    EXPECT_GT(status->min.y, kDisplay.y - 24.0f);

    const DrawnText* caption = frame.find("PROTECTION POSTURE");
    ASSERT_NE(caption, nullptr);
    // 188 + 16 + 14 - 1 = 217.
    EXPECT_GT(caption->min.x, 188.0f + 16.0f + 14.0f - 1.0f) << "inside the central panel and its card";
    // 46 + 12 + 12 - 1 = 69.
    EXPECT_GT(caption->min.y, 46.0f + 12.0f + 12.0f - 1.0f) << "below the header";
}

// Opened by the pointer, the rail opens over the page: nothing of the page
// moves. It covers nothing the examiner goes for: a click anywhere on ARM
// PROTECTION as drawn arms, also when the pointer comes straight from the
// open rail or from a click on a rail item and clicks at once; the panic
// lockdown stays as it was. Pinned, the rail takes its width from the page.
TEST(WindowFrame, TheRailOpensOverThePageAndCoversNothingTheExaminerGoesFor) {
    // Run at scale 1 and 1.5, with the display size and every expected position scaled alike.
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        Harness harness(ui_kit::ThemeMode::Dark, ImVec2(kDisplay.x * scale, kDisplay.y * scale), scale);
        // Colours are taken from this harness's palette rather than kDark, so they match whatever
        // theme and scale the harness was built with.
        const ui_kit::Palette palette = harness.palette();
        bool held_closed = false;
        bool pinned = false;
        CentralModel model;
        RailClicks rail;
        CentralClicks clicks;
        int arm_clicks = 0;
        // Mirrors the application's frame: carries held_closed and pinned across frames, asserts
        // in every frame that the central panel never asks to toggle the lockdown, and counts the
        // frames that ask to toggle armed.
        auto draw = [&] {
            rail = nav_rail_panel(palette, RailModel{.pinned = pinned, .held_closed = held_closed});
            held_closed = rail.held_closed;
            if (rail.toggle_pin) pinned = !pinned;
            header_panel(palette);
            status_bar_panel(palette, StatusBarModel{});
            clicks = central_panel(palette, model);
            EXPECT_FALSE(clicks.devices.posture.toggle_lockdown);
            if (clicks.devices.posture.toggle_armed) ++arm_clicks;
        };
        const DrawnFrame closed = settle(harness, draw);
        const DrawnText* arm = closed.find("ARM PROTECTION");
        const DrawnText* caption = closed.find("PROTECTION POSTURE");
        ASSERT_TRUE(arm && caption) << all_texts(closed);
        const ImVec2 arm_at = arm->min;
        const ImVec2 caption_at = caption->min;
        const float arm_y = centre_of(*arm).y;
        // ARM PROTECTION's button: the accent fill around its label.
        float left = arm->min.x;
        while (
            closed.has_shape_colour_in(shown(palette.accent), ImVec2(left - 1.0f, arm_y), ImVec2(left - 1.0f, arm_y)))
            left -= 1.0f;
        // The button must start left of the open rail's edge, or the clicks below would never test
        // the overlap.
        ASSERT_LT(left, 188.0f * scale) << "the button reaches under the open rail";

        const ImVec2 on_strip(20.0f * scale, 300.0f * scale);
        harness.move_pointer(on_strip);
        const DrawnFrame open = settle(harness, draw);
        EXPECT_TRUE(rail_edge_at(open, 188.0f * scale)) << "the rail opened";
        const DrawnText* devices = open.find("DEVICES");
        ASSERT_NE(devices, nullptr) << all_texts(open);
        ASSERT_NE(open.find("ARM PROTECTION"), nullptr);
        // Exact equality: opening the rail moves nothing on the page.
        EXPECT_EQ(open.find("ARM PROTECTION")->min.x, arm_at.x) << "the page did not move";
        EXPECT_EQ(open.find("ARM PROTECTION")->min.y, arm_at.y);
        EXPECT_EQ(open.find("PROTECTION POSTURE")->min.x, caption_at.x);
        // The DEVICES item at the strip's middle, scaled.
        const ImVec2 devices_item(26.0f * scale, centre_of(*devices).y);

        // Across the button's width, each time straight from the open rail,
        // or from a click on a rail item, with the press in the frame the
        // pointer arrives.
        int expected = 0;
        // Four x positions across the button: just inside its left edge, midway to the open rail's
        // edge, 200 past that edge, and the label's right end; each is tried once from the open
        // rail and once right after a DEVICES click.
        for (const bool after_item_click : {false, true}) {
            for (const float x : {left + 2.0f, (left + 188.0f * scale) * 0.5f, 200.0f * scale, arm->max.x}) {
                SCOPED_TRACE(testing::Message()
                             << "x " << x << (after_item_click ? ", after a rail item's click" : ""));
                harness.move_pointer(on_strip);
                settle(harness, draw);
                if (after_item_click) {
                    // A rail item's click, expected to report the Devices view, before the pointer
                    // heads for the button.
                    harness.click(devices_item, draw);
                    EXPECT_EQ(rail.view, ViewId::Devices);
                }
                harness.move_pointer(ImVec2(x, arm_y));
                // The press goes into the same frame the pointer arrives in, leaving no frame in
                // between for the rail to close.
                harness.press();
                harness.frame(draw);
                harness.release();
                const DrawnFrame released = harness.frame(draw);
                // Exactly one armed toggle per click; resetting arm_clicks to the expected count
                // keeps one miscount from failing every later case.
                EXPECT_EQ(arm_clicks, ++expected) << "the click armed";
                // The rail has closed by the frame of the release.
                EXPECT_TRUE(rail_edge_at(released, 52.0f * scale)) << "the rail closed";
                arm_clicks = expected;
            }
        }
        harness.pointer_away();

        // Pinned, the rail takes its width from the page.
        pinned = true;
        const DrawnFrame pinned_frame = settle(harness, draw);
        EXPECT_NEAR(pinned_frame.find("ARM PROTECTION")->min.x, arm_at.x + 136.0f * scale, 0.5f);
    }
}

// Rows whose texts are longer than their columns at the window's minimum size.
std::vector<DeviceRowModel> crowded_rows(const std::string& note) {
    // Three rows, one for each state, whose model, serial and note are longer than their columns;
    // only the Unknown row is marked block_failed, and each size is 128 << 30 bytes.
    std::vector<DeviceRowModel> rows;
    const DiskRowState states[] = {DiskRowState::Blocked, DiskRowState::Unknown, DiskRowState::Unblocked};
    for (std::uint32_t i = 0; i < 3; ++i) {
        DeviceRowModel r;
        r.key = DeviceKey::serial("SERIAL-NUMBER-OF-DISK-" + std::to_string(i));
        r.disk_number = i + 1;
        r.state = states[i];
        r.model = "Very Long Vendor Name Ultra Fit Extreme Pro USB 3.2 Gen 2 Device";
        r.serial = "SERIAL-NUMBER-OF-DISK-" + std::to_string(i);
        r.size = 128ull << 30;
        r.note = note;
        r.block_failed = states[i] == DiskRowState::Unknown;
        rows.push_back(std::move(r));
    }
    return rows;
}

TEST(WindowFrame, AtTheMinimumSizeWithTheRailPinnedTheRowButtonsStayInsideTheCardWhateverTheNotes) {
    // The 780 by 560 window with the rail pinned leaves the device grid its least width.
    const ImVec2 display(780.0f, 560.0f);
    Harness harness(ui_kit::ThemeMode::Dark, display);
    CentralModel model;
    auto draw = [&] {
        nav_rail_panel(kDark, RailModel{.pinned = true});
        header_panel(kDark);
        status_bar_panel(kDark, StatusBarModel{});
        central_panel(kDark, model);
    };
    // The x of every Block and Unblock label, and whether every button's
    // outline lies inside the card's content.
    auto measure_buttons = [&](const std::string& note) {
        model.devices.grid.rows = crowded_rows(note);
        const DrawnFrame frame = settle(harness, draw);
        // Vertices above y 60 or below the status bar are left out of both the card edge and the
        // button check.
        const float top = 60.0f;
        const float bottom = display.y - kDark.status_bar_height;
        float card_right = 0.0f;
        for (const ImDrawVert& v : frame.shape_vertices)
            if (v.col == shown(kDark.border) && v.pos.y > top && v.pos.y < bottom)
                card_right = std::max(card_right, v.pos.x);
        EXPECT_GT(card_right, 600.0f);
        for (const ImDrawVert& v : frame.shape_vertices) {
            if (v.pos.y <= top || v.pos.y >= bottom) continue;
            // Accent and warning vertices are taken as button fills; each must lie within the
            // card's content, that is left of the card edge less its margin, with one point to
            // spare.
            if (v.col == shown(kDark.accent) || v.col == shown(kDark.warning)) {
                EXPECT_LE(v.pos.x, card_right - kDark.card_margin_x + 1.0f)
                    << "a button reaches past the card's content";
            }
        }
        std::vector<float> xs;
        for (const char* label : {"Block", "Unblock"}) {
            for (const DrawnText& t : frame.texts)
                if (t.text == label) xs.push_back(t.min.x);
        }
        // One Block or Unblock label per row, three in all.
        EXPECT_EQ(xs.size(), 3u) << all_texts(frame);
        return xs;
    };
    const std::vector<float> short_notes = measure_buttons("arrived");
    const std::vector<float> long_notes = measure_buttons(
        "block FAILED: the device did not answer the request to set its read-only attribute in time, twice");
    // Exact equality of the label positions: a longer note must not push the ACTIONS column.
    EXPECT_EQ(short_notes, long_notes) << "the ACTIONS column does not move when notes change";
}

// The screen rectangle of the child window whose name holds `name`.
std::optional<ImRect> child_rect(const Harness& harness, std::string_view name) {
    // Makes the harness's context current before reading ImGui's window list, then returns the
    // first active window whose name holds `name` anywhere, so a prefixed child name still
    // matches.
    ImGui::SetCurrentContext(harness.context());
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (w->Active && std::string_view(w->Name).find(name) != std::string_view::npos) return w->Rect();
    }
    return std::nullopt;
}

// TOPOLOGY at the window's least size, with the rail pinned open, at scale 1
// and at scale 1.5: the toolbar's controls and both panes lie inside the
// window, and the panes reach down to the status bar.
TEST(WindowFrame, TopologyFitsTheWindowAtItsLeastSizeAndAtScaleOneAndAHalf) {
    std::vector<UsbDeviceInfo> devices;
    // Thirty devices sharing one vendor and product id, the first a keyboard, each with a long
    // friendly name.
    for (int i = 0; i < 30; ++i) {
        UsbDeviceInfo d;
        d.id = "USB\\VID_12AB&PID_00CD\\" + std::to_string(i);
        d.kind = i == 0 ? UsbDeviceKind::Keyboard : UsbDeviceKind::Unknown;
        d.friendly_name = "Device number " + std::to_string(i) + " with a rather long name";
        d.vid = 0x12AB;
        d.pid = 0x00CD;
        devices.push_back(std::move(d));
    }
    const std::vector<TreeNode> tree = build_tree(devices);
    TopologyViewState state;
    // Selecting the keyboard gives the details pane a device whose Approve as HID and Disable
    // buttons the test looks for.
    state.selected = devices[0].id;
    for (const float scale : {1.0f, 1.5f}) {
        const ImVec2 display(780.0f * scale, 560.0f * scale);
        Harness harness(ui_kit::ThemeMode::Dark, display, scale);
        const ui_kit::Palette palette = harness.palette();
        CentralModel model;
        model.view = ViewId::Topology;
        // The model keeps pointers to `tree` and `state`, which are declared outside the loop and
        // so outlive every frame drawn in it.
        model.topology = {std::nullopt, &tree, &state};
        const DrawnFrame frame = settle(harness, [&] {
            nav_rail_panel(palette, RailModel{.pinned = true});
            header_panel(palette);
            status_bar_panel(palette, StatusBarModel{});
            central_panel(palette, model);
        });
        const std::optional<ImRect> tree_pane = child_rect(harness, "##topology-tree");
        const std::optional<ImRect> details_pane = child_rect(harness, "##topology-details");
        ASSERT_TRUE(tree_pane && details_pane) << scale;
        const float bottom = display.y - palette.status_bar_height;
        EXPECT_LE(tree_pane->Max.y, bottom) << scale;
        EXPECT_LE(details_pane->Max.y, bottom) << scale;
        // The panes must end no more than 40 points, scaled, above the status bar.
        EXPECT_GT(tree_pane->Max.y, bottom - 40.0f * scale) << "the panes fill the window's height, at " << scale;
        EXPECT_LE(details_pane->Max.x, display.x) << scale;
        // Each toolbar control's text must lie within the tree pane's left and right edges.
        for (const char* control : {"Refresh", "Show hubs", "Show disabled", "Search..."}) {
            // The two check boxes' labels share one line of text.
            const std::vector<const DrawnText*> found = frame.containing(control);
            ASSERT_FALSE(found.empty()) << control << " at " << scale << ": " << all_texts(frame);
            const DrawnText* t = found.front();
            EXPECT_LE(t->max.x, tree_pane->Max.x) << control << " at " << scale;
            EXPECT_GE(t->min.x, tree_pane->Min.x) << control << " at " << scale;
        }
        // The details pane's buttons must end inside its right edge.
        for (const char* button : {"Approve as HID", "Disable"}) {
            const DrawnText* t = frame.find(button);
            ASSERT_NE(t, nullptr) << button << " at " << scale << ": " << all_texts(frame);
            EXPECT_LE(t->max.x, details_pane->Max.x) << button << " at " << scale;
        }
    }
}

// The REPORT view with a status already set draws its heading, folder label, export button and
// that status, and view_title names the view REPORT.
TEST(CentralPanel, TheReportViewDrawsItsForm) {
    Harness harness;
    CentralModel model;
    model.view = ViewId::Report;
    model.report.report_status = "Set an output folder first.";
    const DrawnFrame frame = settle(harness, [&] { central_panel(kDark, model); });
    EXPECT_EQ(view_title(ViewId::Report), "REPORT");
    for (const char* text :
         {"EXPORT FORENSIC REPORT", "Output folder:", "EXPORT REPORT", "Set an output folder first."})
        EXPECT_NE(frame.find(text), nullptr) << text << ": " << all_texts(frame);
}

}  // namespace
}  // namespace mwb::app::views::test
