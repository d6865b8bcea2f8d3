#include "ui_kit/click_hold.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

namespace mwb::ui_kit {

namespace {

// A button as it was last drawn, in its window's content coordinates.
struct Placed {
    ImVec2 min{0.0f, 0.0f};
    ImVec2 max{0.0f, 0.0f};
    ImGuiID stands_for = 0;
    double since = -std::numeric_limits<double>::infinity();  // last move or change of what it stands for
    double seen = 0.0;
    bool pressed_while_held = false;
};

bool holds(const Placed& button, double now) { return now - button.since < click_hold_seconds; }

// Who was last drawn at a place of a window: the button and what it stood for.
struct Occupant {
    ImGuiID button = 0;
    ImGuiID stands_for = 0;
    double seen = 0.0;
    // The examiner's click on the button there was taken, or on one that
    // stood there before for the same thing: a button for the same thing
    // that takes its place (Unblock becomes Block) is their own doing.
    bool examiners = false;
};

// A place: the window and the rounded top-left corner in its content.
using Place = std::tuple<ImGuiID, long, long>;

// The part of a window's content on screen.
struct Shown {
    ImVec2 min{0.0f, 0.0f};
    ImVec2 max{0.0f, 0.0f};
};

// How long a button not drawn is remembered: frames of an idle window come
// half a second apart, and a view left for a moment keeps its buttons'
// places.
constexpr double kRememberedSeconds = 5.0;

struct HoldMemory {
    std::unordered_map<ImGuiID, Placed> buttons;  // by item id
    std::map<Place, Occupant> places;
    std::unordered_map<ImGuiID, Shown> windows;  // by window id, as the last frame ended
    int frame = -1;
    int brought_into_view = -2;  // the last frame in which the examiner's click brought something into view
    double previous_frame = -std::numeric_limits<double>::infinity();  // when the frame before this one was drawn
    double this_frame = -std::numeric_limits<double>::infinity();

    void new_frame(int count, double now) {
        frame = count;
        previous_frame = this_frame;
        this_frame = now;
        std::erase_if(buttons, [&](const auto& entry) { return now - entry.second.seen > kRememberedSeconds; });
        std::erase_if(places, [&](const auto& entry) { return now - entry.second.seen > kRememberedSeconds; });
    }
    // The occupant was on screen in the last frame drawn, or within the hold.
    bool recent(const Occupant& o) const {
        return o.seen >= previous_frame || this_frame - o.seen < click_hold_seconds;
    }
};

// A window's content coordinates: a scroll of the window moves nothing there.
ImVec2 content_origin(const ImGuiWindow& window) {
    return {window.Pos.x - window.Scroll.x, window.Pos.y - window.Scroll.y};
}

Shown shown_now(const ImGuiWindow& window) {
    const ImVec2 origin = content_origin(window);
    const ImRect& clip = window.InnerClipRect;
    return {ImVec2(clip.Min.x - origin.x, clip.Min.y - origin.y), ImVec2(clip.Max.x - origin.x, clip.Max.y - origin.y)};
}

void free_memory(ImGuiContext*, ImGuiContextHook* hook) {
    delete static_cast<HoldMemory*>(hook->UserData);
    hook->UserData = nullptr;
}

// Notes what of its content every window drawn in the frame showed.
void note_shown(ImGuiContext* context, ImGuiContextHook* hook) {
    auto& windows = static_cast<HoldMemory*>(hook->UserData)->windows;
    windows.clear();
    for (const ImGuiWindow* window : context->Windows) {
        if (window->LastFrameActive == context->FrameCount) windows[window->ID] = shown_now(*window);
    }
}

// The memory of the current context, if it was made.
HoldMemory* existing_memory() {
    for (const ImGuiContextHook& hook : ImGui::GetCurrentContext()->Hooks) {
        if (hook.Type == ImGuiContextHookType_Shutdown && hook.Callback == free_memory && hook.UserData != nullptr)
            return static_cast<HoldMemory*>(hook.UserData);
    }
    return nullptr;
}

// The memory of the current context, made at its first use and freed when
// the context is destroyed.
HoldMemory& memory() {
    if (HoldMemory* made = existing_memory()) return *made;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    auto* made = new HoldMemory;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = free_memory;
    hook.UserData = made;
    ImGui::AddContextHook(&g, &hook);
    hook.Type = ImGuiContextHookType_EndFramePre;
    hook.Callback = note_shown;
    ImGui::AddContextHook(&g, &hook);
    return *made;
}

bool overlap(ImVec2 a_min, ImVec2 a_max, ImVec2 b_min, ImVec2 b_max) {
    return a_min.x < b_max.x && b_min.x < a_max.x && a_min.y < b_max.y && b_min.y < a_max.y;
}

bool same_place(ImVec2 a, ImVec2 b) { return std::fabs(a.x - b.x) < 0.5f && std::fabs(a.y - b.y) < 0.5f; }

Place place_of(ImGuiID window, ImVec2 min) { return {window, std::lround(min.x), std::lround(min.y)}; }

// What of its content `window` showed in the frame before this one. Every
// window drawn then is noted, unless the memory was made in this frame: it
// is then taken as unscrolled since (a first button brought into view by a
// scroll then waits too, which errs on the safe side).
Shown shown_before(const HoldMemory& mem, const ImGuiWindow& window) {
    const auto noted = mem.windows.find(window.ID);
    return noted != mem.windows.end() ? noted->second : shown_now(window);
}

// Tells the examiner why a held button takes no click.
void show_why_held(const Response& response) { hover_text(response, click_held_text); }

}  // namespace

void hold_brought_into_view() {
    if (ImGui::GetCurrentContext() != nullptr) memory().brought_into_view = ImGui::GetFrameCount();
}

bool click_hold_waits(ImGuiID id) {
    const HoldMemory* mem = existing_memory();
    if (mem == nullptr || id == 0 || ImGui::GetActiveID() == id) return false;
    const auto button = mem->buttons.find(id);
    return button != mem->buttons.end() && holds(button->second, ImGui::GetTime());
}

Response hold_moved_click(const Response& response, std::string_view stands_for) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = ImGui::GetItemID();
    if (window->SkipItems || id == 0) return response;
    HoldMemory& mem = memory();
    const double now = ImGui::GetTime();
    const int frame = ImGui::GetFrameCount();
    if (mem.frame != frame) mem.new_frame(frame, now);

    const ImVec2 origin = content_origin(*window);
    const ImVec2 min(response.min.x - origin.x, response.min.y - origin.y);
    const ImVec2 max(response.max.x - origin.x, response.max.y - origin.y);
    const ImGuiID what = ImHashData(stands_for.data(), stands_for.size());

    auto [it, first] = mem.buttons.try_emplace(id);
    Placed& button = it->second;
    Occupant& place = mem.places[place_of(window->ID, min)];
    // What the examiner's own click brought: a view or a list it opened
    // (drawn in the frame of the click or the next), or a button for the
    // same thing taking the place of the one they clicked.
    const bool examiners = place.examiners && place.stands_for == what;
    const bool own_doing = frame - mem.brought_into_view <= 1 || examiners;
    if (!own_doing) {
        // A button that appeared where the window already showed its content
        // came under the pointer: it waits like one that moved there. One that
        // came with its window (or into a window that showed nothing), or that
        // the examiner's own scroll brought into view, takes clicks at once.
        const bool showed_content = window->ContentSize.x > 0.0f && window->ContentSize.y > 0.0f;  // last frame
        if (first && !window->Appearing && showed_content) {
            const Shown before = shown_before(mem, *window);
            if (overlap(min, max, before.min, before.max)) button.since = now;
        }
        if (!first && (!same_place(button.min, min) || !same_place(button.max, max) || button.stands_for != what))
            button.since = now;
        if (place.button != 0 && (place.button != id || place.stands_for != what) && mem.recent(place))
            button.since = now;
    }
    place = {id, what, now, examiners};
    button.min = min;
    button.max = max;
    button.stands_for = what;
    button.seen = now;

    const bool held = holds(button, now);
    if (ImGui::IsItemActivated()) button.pressed_while_held = held;
    Response out = response;
    if (out.clicked && button.pressed_while_held) out.clicked = false;
    if (out.clicked) place.examiners = true;
    out.waiting = held && ImGui::GetActiveID() != id;
    if (out.waiting) show_why_held(out);
    return out;
}

}  // namespace mwb::ui_kit
