#pragma once
// Pointer input between two frames, handed to Dear ImGui one step at a time.
//
// ImGui 1.86 reads the pointer's position and buttons once, at the start of a
// frame, so a press and a release that both arrive between two frames (a
// touchpad tap, a quick click under a slow desktop) would never be seen. The
// window queues what it reports; before each frame feed() takes the events in
// order and stops before the second change of a button state, so ImGui sees
// at most one button change a frame. A move that follows a button change in
// the same frame waits too, so the press and the release land where they were
// made. The loop draws frames until the queue is empty.
//
// A click made before the window's first frame (while the program starts)
// would land on nothing: a window that ImGui opens stays hidden in its first
// frame while it measures its contents, and the window under the pointer is
// found among the last frame's windows. The first `held_frames` feeds
// therefore hold every queued event back for the frames after them.

#include <imgui.h>

#include <array>
#include <deque>

namespace mwb::ui_kit::host_detail {

class PointerQueue {
public:
    static constexpr int buttons = 5;  // left, right, middle, the two extra buttons
    static constexpr int held_frames = 2;

    // The pointer at (x, y) in the window's pixels.
    void move(float x, float y);
    // The pointer left the window: its position is unknown.
    void leave();
    // A button went down or up; buttons outside [0, buttons) are ignored.
    void button(int index, bool down);
    // The desktop took the pointer away while buttons were down (another
    // window captured it): the position becomes unknown, then every button
    // still down goes up, so the release is no click on anything.
    void cancel();

    // Applies the next step of the queue and writes the resulting position
    // and button states into `io`.
    void feed(ImGuiIO& io);
    bool pending() const { return !events_.empty(); }
    // Whether any button is down once every queued event is applied.
    bool any_down_at_end() const;

private:
    struct Event {
        bool is_button = false;
        ImVec2 position{0.0f, 0.0f};
        int index = 0;
        bool down = false;
    };

    std::array<bool, buttons> down_at_end() const;

    std::deque<Event> events_;
    int feeds_ = 0;
    ImVec2 position_{-FLT_MAX, -FLT_MAX};
    std::array<bool, buttons> down_{};
};

}  // namespace mwb::ui_kit::host_detail
