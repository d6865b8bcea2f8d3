#pragma once
// Helpers for driving the views through the headless harness.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_kit/click_hold.hpp"
#include "ui_kit/harness/imgui_harness.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::app::views::test {

using ui_kit::testing::DrawnFrame;
using ui_kit::testing::DrawnText;
using ui_kit::testing::Harness;
using ui_kit::testing::shown;

inline const ui_kit::Palette kDark = ui_kit::palette_for(ui_kit::ThemeMode::Dark);

// Grids size their columns from the frame before and tooltips open on the
// second frame that asks for them: a few frames settle what is drawn.
inline DrawnFrame settle(Harness& harness, const std::function<void()>& body) {
    harness.frame(body);
    harness.frame(body);
    return harness.frame(body);
}

inline ImVec2 centre_of(const DrawnText& text) {
    return {(text.min.x + text.max.x) * 0.5f, (text.min.y + text.max.y) * 0.5f};
}

// The texts drawn, for failure messages.
inline std::string all_texts(const DrawnFrame& frame) {
    std::string out;
    for (const DrawnText& t : frame.texts) out += "[" + t.text + "] ";
    return out;
}

// Points the pointer at the drawn `text` and settles the frames; returns
// the frame with its tooltip.
inline DrawnFrame hover(Harness& harness, const DrawnText& text, const std::function<void()>& body) {
    harness.move_pointer(centre_of(text));
    return settle(harness, body);
}

// Clicks the centre of the drawn `text`; `body` records what the views
// returned in each frame, so the last frame holds the click.
inline DrawnFrame click(Harness& harness, const DrawnText& text, const std::function<void()>& body) {
    DrawnFrame last = harness.click(centre_of(text), body);
    harness.pointer_away();
    return last;
}

// Draws frames, 1/60 s each, until buttons that moved or appeared have
// waited out their hold.
inline void pass_the_hold(Harness& harness, const std::function<void()>& body) {
    const int frames = static_cast<int>(ui_kit::click_hold_seconds * 60.0) + 1;
    for (int i = 0; i < frames; ++i) harness.frame(body);
}

// The centres of every drawn `text`, top to bottom.
inline std::vector<ImVec2> centres_of(const DrawnFrame& frame, std::string_view text) {
    std::vector<ImVec2> out;
    for (const DrawnText& t : frame.texts)
        if (t.text == text) out.push_back(centre_of(t));
    std::sort(out.begin(), out.end(), [](ImVec2 a, ImVec2 b) { return a.y < b.y; });
    return out;
}

}  // namespace mwb::app::views::test
