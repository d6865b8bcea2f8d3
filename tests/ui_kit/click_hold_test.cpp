#include "ui_kit/click_hold.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "ui_kit/harness/imgui_harness.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::ui_kit {
namespace {

using testing::DrawnFrame;
using testing::DrawnText;

// One row button in a scroll area: where it stands in the area's content,
// which row it belongs to (its identity) and what it stands for.
struct Scene {
    testing::Harness harness{ThemeMode::Dark, ImVec2(400.0f, 300.0f)};
    float top = 40.0f;
    std::string row = "A";
    std::string stands_for = "Serial(\"A\") #1";
    std::string label = "Block";
    float scroll = 0.0f;
    bool release_anywhere = false;
    bool drawn = true;  // a list draws only the rows it shows
    Response response;
    int clicks = 0;
    // An examiner's control beside the area: a view switch (its click
    // applies before the area draws, as the rail's does) or a list opener
    // (its click applies from the next frame, as a fold does).
    void (*examiners_control)(Scene&) = nullptr;
    bool control_first = true;
    bool control_clicked_before = false;
    Response control;

    void draw_control() {
        control = ui_kit::button(harness.palette(), RichText("Switch"), ButtonStyle{});
        if (control.clicked) {
            examiners_control(*this);
            hold_brought_into_view();
        }
    }
    void draw() {
        if (examiners_control && control_first) draw_control();
        ImGui::BeginChild("area", ImVec2(0.0f, 200.0f));
        ImGui::Dummy(ImVec2(10.0f, 1000.0f));  // room to scroll
        ImGui::SetScrollY(scroll);
        ImGui::SetCursorPos(ImVec2(20.0f, top));
        ImGui::PushID(row.c_str());
        ButtonStyle style;
        style.release_anywhere = release_anywhere;
        if (drawn) response = hold_moved_click(button(harness.palette(), RichText(label), style), stands_for);
        ImGui::PopID();
        ImGui::EndChild();
        if (examiners_control && !control_first) draw_control();
        if (response.clicked) ++clicks;
    }
    DrawnFrame frame() {
        return harness.frame([&] { draw(); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    ImVec2 centre() const {
        return {(response.min.x + response.max.x) * 0.5f, (response.min.y + response.max.y) * 0.5f};
    }
    // Hover, press and release on the button where it is drawn now.
    void click() {
        harness.click(centre(), [&] { draw(); });
        harness.pointer_away();
        frames(1);
    }
};

// The harness draws a frame every 1/60 s: 31 frames pass the hold.
constexpr int kPastTheHold = 31;

TEST(ClickHold, AStillButtonTakesClicksAtOnceAndAMovedOrChangedOneOnlyAfterTheHold) {
    auto moved = [](Scene& s) { s.top += 30.0f; };
    auto replaced = [](Scene& s) {
        s.row = "B";
        s.stands_for = "Serial(\"B\") #1";
    };
    struct Case {
        const char* what;
        void (*change)(Scene&);
        float idle_seconds;  // how long the window drew nothing before the change showed
    } cases[] = {
        {"moved down by a row", moved, 0.0f},
        {"moved by half a row", [](Scene& s) { s.top += 12.0f; }, 0.0f},
        {"stands for another attachment of its row's disk", [](Scene& s) { s.stands_for = "Serial(\"A\") #2"; }, 0.0f},
        {"another row's button took its place", replaced, 0.0f},
        {"another row's button appeared half a row lower",
         [](Scene& s) {
             s.row = "B";
             s.stands_for = "Serial(\"B\") #1";
             s.top += 12.0f;
         },
         0.0f},
        // An idle window draws a frame every half second or so.
        {"moved while the window idled", moved, 0.6f},
        {"another row's button took its place while the window idled", replaced, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.frames(1);
        scene.click();
        EXPECT_EQ(scene.clicks, 1) << "there since its first frame: clicked at once";

        c.change(scene);
        ImGui::SetCurrentContext(scene.harness.context());
        ImGui::GetIO().DeltaTime = c.idle_seconds > 0.0f ? c.idle_seconds : 1.0f / 60.0f;
        scene.frames(1);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        scene.click();
        EXPECT_EQ(scene.clicks, 1) << "a click right after the change is dropped";

        scene.frames(kPastTheHold);
        scene.click();
        EXPECT_EQ(scene.clicks, 2) << "still again for the hold: clicked";
    }
}

// A row that arrives in a window already shown puts its buttons under the
// pointer, wherever they land: they wait like moved ones.
TEST(ClickHold, AButtonThatAppearsInAShownWindowWaits) {
    Scene scene;
    scene.drawn = false;
    scene.frames(kPastTheHold);
    scene.drawn = true;
    scene.frames(1);
    scene.click();
    EXPECT_EQ(scene.clicks, 0) << "a click right after the button appeared is dropped";
    scene.frames(kPastTheHold);
    scene.click();
    EXPECT_EQ(scene.clicks, 1);
}

// The label of `scene`'s row button as drawn in `frame`.
const DrawnText* row_label(const DrawnFrame& frame, const Scene& scene) { return frame.find(scene.label); }

ImVec2 centre_of(const Response& r) { return {(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }

// While it waits, a button is drawn as a disabled one is and tells why under
// the pointer; a press on it is not taken. Past the hold it looks and acts
// as before.
TEST(ClickHold, AHeldButtonLooksHeldAndSaysWhy) {
    Scene disabled;
    const ImU32 disabled_colour = disabled.harness
                                      .frame([&] {
                                          ButtonStyle style;
                                          style.enabled = false;
                                          button(disabled.harness.palette(), RichText("Block"), style);
                                      })
                                      .find("Block")
                                      ->colour;

    Scene scene;
    scene.frames(kPastTheHold);
    const ImU32 normal_colour = row_label(scene.frame(), scene)->colour;
    ASSERT_NE(normal_colour, disabled_colour);

    // A row arrives above: the button moves down under the resting pointer.
    scene.top += 30.0f;
    scene.frames(1);
    scene.harness.move_pointer(scene.centre());
    scene.frames(1);
    DrawnFrame held = scene.frame();
    ASSERT_NE(row_label(held, scene), nullptr);
    EXPECT_EQ(row_label(held, scene)->colour, disabled_colour) << "drawn disabled";
    EXPECT_NE(held.find("this row just changed"), nullptr) << "the tooltip says why";
    scene.harness.press();
    held = scene.frame();
    EXPECT_NE(held.find("this row just changed"), nullptr) << "pressed: it still says why";
    scene.harness.release();
    scene.frames(1);
    EXPECT_EQ(scene.clicks, 0) << "the press on the held button was not taken";

    scene.frames(kPastTheHold);
    const DrawnFrame still = scene.frame();
    EXPECT_EQ(row_label(still, scene)->colour, normal_colour);
    EXPECT_EQ(still.find("this row just changed"), nullptr);
    scene.click();
    EXPECT_EQ(scene.clicks, 1);
}

// What the examiner's own click brings takes their next click at once: a
// view switched to, a list opened. The same change by itself waits (see
// above).
TEST(ClickHold, WhatTheExaminersClickBroughtIntoViewTakesClicksAtOnce) {
    struct Case {
        const char* what;
        void (*change)(Scene&);
        bool control_first;  // the click applies before the area draws, else from the next frame
        bool drawn_before;
    } cases[] = {
        {"a view switched to: another row's button where this one was",
         [](Scene& s) {
             s.row = "B";
             s.stands_for = "Serial(\"B\") #1";
         },
         true, true},
        {"a list opened: a row appears", [](Scene& s) { s.drawn = true; }, false, false},
        {"a list opened: the rows below move down", [](Scene& s) { s.top += 30.0f; }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.examiners_control = c.change;
        scene.control_first = c.control_first;
        scene.drawn = c.drawn_before;
        scene.frames(kPastTheHold);
        scene.harness.click(centre_of(scene.control), [&] { scene.draw(); });
        scene.harness.pointer_away();
        scene.frames(1);  // what the click brought is drawn
        ASSERT_TRUE(scene.drawn);
        scene.click();
        EXPECT_EQ(scene.clicks, 1) << "taken at once";
    }
}

// The examiner's click on a row's button changes the row a moment later
// (Unblock becomes Block): the button for the same thing in its place takes
// their next click at once. One for another thing there waits.
TEST(ClickHold, TheButtonThatReplacedTheOneClickedForTheSameThingTakesClicksAtOnce) {
    for (const bool same_thing : {true, false}) {
        SCOPED_TRACE(same_thing ? "for the same attachment" : "for another disk");
        Scene scene;
        scene.label = "Unblock";
        scene.frames(kPastTheHold);
        scene.click();
        ASSERT_EQ(scene.clicks, 1);
        scene.frames(5);  // the answer comes
        scene.label = "Block";
        if (!same_thing) scene.stands_for = "Serial(\"B\") #1";
        scene.frames(1);
        scene.click();
        EXPECT_EQ(scene.clicks, same_thing ? 2 : 1);
    }
}

TEST(ClickHold, TheExaminersOwnScrollMovesNothing) {
    Scene scene;
    scene.frames(kPastTheHold);
    const float before = scene.centre().y;
    scene.scroll = 25.0f;
    scene.frames(2);  // a scroll asked for applies from the next frame
    EXPECT_EQ(scene.centre().y, before - 25.0f) << "the button moved on the screen";
    scene.click();
    EXPECT_EQ(scene.clicks, 1);

    // A row the scroll brings into view, drawn only from then on, as a list
    // draws only the rows it shows.
    Scene below;
    below.frames(kPastTheHold);
    below.drawn = false;
    below.scroll = 500.0f;
    below.row = "B";
    below.stands_for = "Serial(\"B\") #1";
    below.top = 600.0f;
    below.frames(1);
    below.drawn = true;
    below.frames(1);  // scrolled, with row B in view
    below.click();
    EXPECT_EQ(below.clicks, 1) << "scrolled into view, not arrived";
}

// The hold counts where the press was made: a press on a still button counts
// at its release even when the row moved in between, and a press on a held
// button never counts, however long it is held down.
TEST(ClickHold, ThePressDecides) {
    Scene still;
    still.release_anywhere = true;
    still.frames(kPastTheHold);
    still.harness.move_pointer(still.centre());
    still.frames(1);
    still.harness.press();
    still.frames(1);
    still.top += 30.0f;
    still.frames(2);
    still.harness.release();
    still.frames(1);
    EXPECT_EQ(still.clicks, 1);

    Scene held;
    held.frames(kPastTheHold);
    held.top += 30.0f;
    held.frames(1);
    held.harness.move_pointer(held.centre());
    held.frames(1);
    held.harness.press();
    held.frames(kPastTheHold);
    held.harness.release();
    held.frames(1);
    EXPECT_EQ(held.clicks, 0);
}

}  // namespace
}  // namespace mwb::ui_kit
