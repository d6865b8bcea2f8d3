#include "host/pointer_queue.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "ui_kit/harness/imgui_harness.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::ui_kit::host_detail {
namespace {

using testing::Harness;

// Two buttons side by side; the frames fed from a queue count their clicks.
struct TwoButtons {
    Harness& harness;
    PointerQueue queue;
    ImVec2 first_centre{0.0f, 0.0f};
    ImVec2 second_centre{0.0f, 0.0f};
    int first_clicks = 0;
    int second_clicks = 0;
    int frames = 0;

    explicit TwoButtons(Harness& h) : harness(h) {
        for (int i = 0; i < PointerQueue::held_frames; ++i) frame();
    }

    void frame() {
        ImGui::SetCurrentContext(harness.context());
        queue.feed(ImGui::GetIO());
        harness.frame([&] {
            const Palette palette = harness.palette();
            const Response first = primary_button(palette, "ARM PROTECTION");
            ImGui::SameLine();
            const Response second = primary_button(palette, "PANIC LOCKDOWN");
            first_clicks += first.clicked ? 1 : 0;
            second_clicks += second.clicked ? 1 : 0;
            first_centre = ImVec2((first.min.x + first.max.x) / 2, (first.min.y + first.max.y) / 2);
            second_centre = ImVec2((second.min.x + second.max.x) / 2, (second.min.y + second.max.y) / 2);
        });
        ++frames;
    }

    // Frames until the queue is empty, then one more, as the host's loop does.
    void run_out() {
        for (int guard = 0; guard < 50 && queue.pending(); ++guard) frame();
        frame();
    }
};

TEST(PointerQueue, EverythingThatArrivesBetweenTwoFramesIsSeenInOrder) {
    struct Case {
        const char* name;
        std::function<void(TwoButtons&)> input;  // all of it between two frames
        int first_clicks;
        int second_clicks;
    } cases[] = {
        {"a press and a release together are one click",
         [](TwoButtons& b) {
             b.queue.move(b.first_centre.x, b.first_centre.y);
             b.queue.button(0, true);
             b.queue.button(0, false);
         },
         1, 0},
        {"two quick clicks are two clicks",
         [](TwoButtons& b) {
             b.queue.move(b.first_centre.x, b.first_centre.y);
             for (int i = 0; i < 2; ++i) {
                 b.queue.button(0, true);
                 b.queue.button(0, false);
             }
         },
         2, 0},
        {"the click lands where it was made, not where the pointer went after",
         [](TwoButtons& b) {
             b.queue.move(b.first_centre.x, b.first_centre.y);
             b.queue.button(0, true);
             b.queue.button(0, false);
             b.queue.move(b.second_centre.x, b.second_centre.y);
         },
         1, 0},
        {"a press on one button released over the other clicks neither",
         [](TwoButtons& b) {
             b.queue.move(b.first_centre.x, b.first_centre.y);
             b.queue.button(0, true);
             b.queue.move(b.second_centre.x, b.second_centre.y);
             b.queue.button(0, false);
         },
         0, 0},
        {"the pointer taken away while pressed is no click",
         [](TwoButtons& b) {
             b.queue.move(b.first_centre.x, b.first_centre.y);
             b.queue.button(0, true);
             b.queue.cancel();
         },
         0, 0},
        {"another button's press and release are no primary click",
         [](TwoButtons& b) {
             b.queue.move(b.first_centre.x, b.first_centre.y);
             b.queue.button(1, true);
             b.queue.button(1, false);
             b.queue.button(7, true);  // not a button ImGui knows: ignored
         },
         0, 0},
    };
    Harness harness;
    for (const Case& c : cases) {
        TwoButtons b(harness);
        c.input(b);
        b.run_out();
        EXPECT_EQ(b.first_clicks, c.first_clicks) << c.name;
        EXPECT_EQ(b.second_clicks, c.second_clicks) << c.name;
        EXPECT_FALSE(b.queue.pending()) << c.name;
    }
}

TEST(PointerQueue, OneButtonChangeAFrameAndTheStateStaysBetweenFrames) {
    PointerQueue q;
    ImGuiIO io;
    q.move(10, 20);
    q.button(0, true);
    q.button(0, true);  // no change: does not take a frame
    q.move(30, 40);
    q.button(0, false);
    q.button(2, true);
    EXPECT_TRUE(q.any_down_at_end());

    for (int frame = 0; frame < PointerQueue::held_frames; ++frame) {
        q.feed(io);  // the window's first frames: nothing to land on yet
        EXPECT_EQ(io.MousePos.x, -FLT_MAX);
        EXPECT_FALSE(io.MouseDown[0]);
    }
    std::vector<std::string> seen;
    while (q.pending()) {
        q.feed(io);
        seen.push_back(std::to_string(static_cast<int>(io.MousePos.x)) + (io.MouseDown[0] ? " L" : "") +
                       (io.MouseDown[2] ? " M" : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"10 L", "30", "30 M"}));
    q.feed(io);  // nothing queued: the last state holds
    EXPECT_EQ(io.MousePos.x, 30.0f);
    EXPECT_TRUE(io.MouseDown[2]);
    q.leave();
    q.feed(io);
    EXPECT_EQ(io.MousePos.x, -FLT_MAX);
}

}  // namespace
}  // namespace mwb::ui_kit::host_detail
