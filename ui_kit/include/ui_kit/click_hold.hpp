#pragma once
// Clicks on controls that can move or come to stand for something else, such
// as the buttons of a grid row. The examiner aims at a button as it was drawn;
// a row that arrives, leaves or changes above it moves the buttons below it,
// and a button that now stands for another device may sit where the aimed-at
// one was. Such a button takes no click for `click_hold_seconds` after:
//   - it moved within its window's content (the examiner's own scrolling
//     moves nothing there), or
//   - it came to stand for something else, or
//   - it took a place where, within that time, a button standing for
//     something else was drawn, or
//   - it appeared where its window already showed content in the frame
//     before (a row arrived under the pointer).
// A button drawn at one place for one thing since its window first showed
// it, or since the examiner's own scroll brought it into view, takes clicks
// at once. The hold counts at the press: a press made on a still
// button counts when it is released, wherever the button went since.
//
// The kit remembers the buttons drawn in the last few seconds per Dear ImGui
// context (an idle window draws a frame every half second), and frees that
// memory with the context.
//
// GUI thread only, between NewFrame and Render.

#include <string_view>

#include "ui_kit/text.hpp"

namespace mwb::ui_kit {

inline constexpr double click_hold_seconds = 0.5;

// Applies the hold to the item drawn last, whose response is `response` (a
// button's, drawn just before this call). `stands_for` names what the button
// acts on, for example a device's key and its attachment. Returns the
// response with `clicked` cleared when the press came while the button was
// held.
Response hold_moved_click(const Response& response, std::string_view stands_for);

}  // namespace mwb::ui_kit
