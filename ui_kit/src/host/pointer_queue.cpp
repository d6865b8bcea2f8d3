/*
 * Queues pointer moves and button changes, then hands them to ImGui in order, at most one button
 * change per frame, after holding everything back for the first frames; the queued events also
 * tell which buttons end up down.
 */
#include "host/pointer_queue.hpp"

namespace mwb::ui_kit::host_detail {

void PointerQueue::move(float x, float y) { events_.push_back({false, ImVec2(x, y), 0, false}); }

void PointerQueue::leave() { events_.push_back({false, ImVec2(-FLT_MAX, -FLT_MAX), 0, false}); }

void PointerQueue::button(int index, bool down) {
    if (index < 0 || index >= buttons) return;
    events_.push_back({true, ImVec2(0.0f, 0.0f), index, down});
}

void PointerQueue::cancel() {
    const std::array<bool, buttons> down = down_at_end();
    leave();
    for (int i = 0; i < buttons; ++i)
        if (down[static_cast<std::size_t>(i)]) button(i, false);
}

void PointerQueue::feed(ImGuiIO& io) {
    bool button_changed = false;
    // The first held_frames feeds only count themselves and apply nothing, so ImGui keeps the
    // starting state: position unknown and every button up.
    const bool held = feeds_ < held_frames;
    if (held) ++feeds_;
    while (!held && !events_.empty()) {
        const Event& e = events_.front();
        if (e.is_button) {
            bool& state = down_[static_cast<std::size_t>(e.index)];
            // A button event that repeats the current state is used up freely; a second real
            // change, or a move after one, ends the step. Example: press then release queued gives
            // a press on one feed and a release on the next.
            if (state != e.down) {
                if (button_changed) break;
                state = e.down;
                button_changed = true;
            }
        } else {
            if (button_changed) break;
            position_ = e.position;
        }
        events_.pop_front();
    }
    io.MousePos = position_;
    for (std::size_t i = 0; i < down_.size(); ++i) io.MouseDown[i] = down_[i];
}

std::array<bool, PointerQueue::buttons> PointerQueue::down_at_end() const {
    std::array<bool, buttons> down = down_;
    for (const Event& e : events_)
        if (e.is_button) down[static_cast<std::size_t>(e.index)] = e.down;
    return down;
}

bool PointerQueue::any_down_at_end() const {
    for (bool d : down_at_end())
        if (d) return true;
    return false;
}

}  // namespace mwb::ui_kit::host_detail
