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
// at once; so does what the examiner's own click brought into view (a view
// switched to, a list opened; see hold_brought_into_view), and a button for
// the same thing that took the place of the one they clicked (Unblock that
// became Block). The hold counts at the press: a
// press made on a still button counts when it is released, wherever the
// button went since.
//
// A held button looks held: the kit's buttons draw it disabled (from the
// frame after the change), and while the pointer is over it a tooltip says
// click_held_text, so a click that is not taken shows why.
//
// The kit remembers the buttons drawn in the last few seconds per Dear ImGui
// context (an idle window draws a frame every half second), and frees that
// memory with the context.
//
// GUI thread only, between NewFrame and Render.

#include <imgui.h>

#include <string_view>

#include "ui_kit/text.hpp"

namespace mwb::ui_kit {

inline constexpr double click_hold_seconds = 0.5;

// The tooltip of a held button.
inline constexpr std::string_view click_held_text = "this row just changed";

// Applies the hold to the item drawn last, whose response is `response` (a
// button's, drawn just before this call). `stands_for` names what the button
// acts on, for example a device's key and its attachment. Returns the
// response with `clicked` cleared when the press came while the button was
// held, and `waiting` set while it is held (the caller of a button it draws
// itself draws it disabled then).
Response hold_moved_click(const Response& response, std::string_view stands_for);

// The examiner's click, taken in this frame, brings something into view (a
// view switched to, a list or a device's actions opened): the buttons drawn
// in the rest of this frame and in the next take clicks at once, wherever
// they appear. Without a current context (no window) it does nothing.
void hold_brought_into_view();

// Whether the button `id` is held now, as the kit's buttons ask before they
// are drawn: known from the frame after the change that started the hold. A
// button being pressed is not held (the press was made while it stood still).
bool click_hold_waits(ImGuiID id);

}  // namespace mwb::ui_kit
