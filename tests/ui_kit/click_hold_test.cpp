#include "ui_kit/click_hold.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "ui_kit/harness/imgui_harness.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::ui_kit {
namespace {

// One row button in a scroll area: where it stands in the area's content,
// which row it belongs to (its identity) and what it stands for.
struct Scene {
    testing::Harness harness{ThemeMode::Dark, ImVec2(400.0f, 300.0f)};
    float top = 40.0f;
    std::string row = "A";
    std::string stands_for = "Serial(\"A\") #1";
    float scroll = 0.0f;
    bool release_anywhere = false;
    bool drawn = true;  // a list draws only the rows it shows
    Response response;
    int clicks = 0;

    void draw() {
        ImGui::BeginChild("area", ImVec2(0.0f, 200.0f));
        ImGui::Dummy(ImVec2(10.0f, 1000.0f));  // room to scroll
        ImGui::SetScrollY(scroll);
        ImGui::SetCursorPos(ImVec2(20.0f, top));
        ImGui::PushID(row.c_str());
        ButtonStyle style;
        style.release_anywhere = release_anywhere;
        if (drawn) response = hold_moved_click(button(harness.palette(), RichText("Block"), style), stands_for);
        ImGui::PopID();
        ImGui::EndChild();
        if (response.clicked) ++clicks;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) harness.frame([&] { draw(); });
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
