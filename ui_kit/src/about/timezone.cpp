/*
 * Draws a time-zone drop-down with Dear ImGui. A fixed table pairs display labels with the zone
 * ids stored in the settings. timezone_picker draws the closed box each frame and, while the
 * caller's `open` flag is set, a separate undecorated window holding list_rows. The caller keeps
 * `open` between frames. The picker flips it on a click on the box and clears it when a row is
 * picked, a click lands outside both box and list, or Escape is pressed. A pick is stored in
 * settings.display_timezone and written to the settings file at once.
 */
#include "ui_kit/about/timezone.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::ui_kit::about {

// Every id must pass the settings file's zone-id check, or a stored pick would be dropped on the
// next read or write. Labels must be distinct, because they are also the rows' ImGui ids.
const std::array<TimezoneRow, 19> timezone_rows = {{
    {"UTC", "UTC"},
    {"System local (auto-detect)", ""},
    {"Pacific - Los Angeles (PST/PDT)", "America/Los_Angeles"},
    {"Pacific - Vancouver", "America/Vancouver"},
    {"Mountain - Denver (MST/MDT)", "America/Denver"},
    {"Central - Chicago (CST/CDT)", "America/Chicago"},
    {"Eastern - New York (EST/EDT)", "America/New_York"},
    {"Eastern - Toronto", "America/Toronto"},
    {"Atlantic - Halifax", "America/Halifax"},
    {"UTC - London (GMT/BST)", "Europe/London"},
    {"Central Europe - Paris (CET/CEST)", "Europe/Paris"},
    {"Eastern Europe - Helsinki", "Europe/Helsinki"},
    {"Israel - Jerusalem", "Asia/Jerusalem"},
    {"India - Kolkata (IST)", "Asia/Kolkata"},
    {"Singapore", "Asia/Singapore"},
    {"Hong Kong", "Asia/Hong_Kong"},
    {"Japan - Tokyo (JST)", "Asia/Tokyo"},
    {"Australia - Sydney (AEST/AEDT)", "Australia/Sydney"},
    {"New Zealand - Auckland", "Pacific/Auckland"},
}};

namespace {

// Also the base of the popup window's name, so renaming it gives a different popup window.
constexpr const char* picker_id = "tz_picker_v2";

std::string_view current_id(const std::optional<std::string>& stored) {
    // No stored zone reads as the empty id, which matches the "System local" row.
    return stored ? std::string_view(*stored) : std::string_view();
}

// Points on an edge count as inside.
bool inside(ImVec2 p, ImVec2 min, ImVec2 max) { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }

// Draws `text` at 12 points with its left edge at `left`, centred on `centre_y`.
void draw_left(ImDrawList* dl, float left, float centre_y, std::string_view text, Color32 colour) {
    const RichText t = RichText(text).size(px(12.0f)).colour(colour);
    // Lifts the text by half its measured height, so its middle sits on centre_y.
    draw_text(dl, ImVec2(left, centre_y - measure(t).y * 0.5f), t);
}

// In points.
constexpr float row_points = 22.0f;
constexpr float margin_points = 4.0f;
// Rows the list shows at least before it opens above the box instead.
constexpr int least_rows_below = 5;

// The list's rows; returns the id picked in this frame. `just_opened`
// scrolls the selected row into view.
std::optional<std::string_view> list_rows(const Palette& palette, std::string_view current, bool just_opened) {
    std::optional<std::string_view> picked;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float row_height = px(row_points);
    for (const TimezoneRow& row : timezone_rows) {
        const bool selected = row.id == current;
        ImGui::PushID(row.label.data(), row.label.data() + row.label.size());
        // Kept at least 1 pixel wide, because ImGui's InvisibleButton does not take a zero size.
        const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        const bool clicked = ImGui::InvisibleButton("row", ImVec2(width, row_height));
        // Runs only on the frame the list opens, so the user can scroll away afterwards; 0.5
        // centres the selected row.
        if (selected && just_opened) ImGui::SetScrollHereY(0.5f);
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        // Selected and hovered rows share the border colour as their background; others use the
        // card colour.
        dl->AddRectFilled(min, max, toolkit_colour(selected || hovered ? palette.border : palette.card), px(4.0f));
        draw_left(dl, min.x + px(8.0f), (min.y + max.y) * 0.5f, row.label,
                  selected ? palette.accent_hover : palette.text);
        // The id is a view into the static table, so it stays valid after this function returns.
        if (clicked) picked = row.id;
    }
    return picked;
}

}  // namespace

std::string_view timezone_label(const std::optional<std::string>& stored) {
    const std::string_view id = current_id(stored);
    for (const TimezoneRow& row : timezone_rows) {
        if (row.id == id) return row.label;
    }
    // An id outside the table, such as "Europe/Berlin" set by hand in the file, shows as "UTC"
    // while the stored value itself is kept.
    return "UTC";
}

void timezone_picker(const Palette& palette, Settings& settings, Machine& machine, bool& open) {
    // A view into settings.display_timezone; it is only read before the settings are changed
    // below.
    const std::string_view current = current_id(settings.display_timezone);

    const ImVec2 box_size(px(360.0f), px(28.0f));
    const float row_height = px(row_points);
    const float list_margin = px(margin_points);
    const bool box_clicked = ImGui::InvisibleButton(picker_id, box_size);
    const bool box_hovered = ImGui::IsItemHovered();
    const ImVec2 box_min = ImGui::GetItemRectMin();
    const ImVec2 box_max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(box_min, box_max, toolkit_colour(box_hovered ? palette.border : palette.card), palette.radius_md);
    dl->AddRect(box_min, box_max, toolkit_colour(palette.border), palette.radius_md, 0, 1.0f);
    const float centre_y = (box_min.y + box_max.y) * 0.5f;
    draw_left(dl, box_min.x + px(10.0f), centre_y, timezone_label(settings.display_timezone), palette.text);
    const RichText arrow = RichText("\u25BE").size(px(12.0f)).colour(palette.text_secondary);
    const ImVec2 arrow_size = measure(arrow);
    draw_text(dl, ImVec2(box_max.x - px(10.0f) - arrow_size.x, centre_y - arrow_size.y * 0.5f), arrow);
    // Computed before the toggle, so it is true only on the click that opens the list.
    const bool just_opened = box_clicked && !open;
    // A second click on the box closes the list.
    if (box_clicked) open = !open;

    std::optional<std::string_view> picked;
    if (open) {
        const std::string popup_name = std::string("##") + picker_id + "__popup";
        // The list stays inside the program's window: below the box when it
        // fits there, else above it when it fits there, else on the side with
        // more room (below while that holds a few rows), scrolling its rows.
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const float gap = px(2.0f);
        // Taking pixels as points: 19 rows of 22 give 418, and the two 4-point margins make a full
        // height of 426.
        const float rows_height = row_height * static_cast<float>(timezone_rows.size());
        const float full = rows_height + 2.0f * list_margin;
        const float below = viewport->Pos.y + viewport->Size.y - (box_max.y + gap);
        const float above = box_min.y - gap - viewport->Pos.y;
        bool place_above = false;
        float height = full;
        // With 426 needed, 300 free below and 500 above, the list opens above at full height. With
        // 100 below and 200 above, few_rows is 5 * 22 + 8 = 118. Since 100 < 118 and 200 > 100,
        // the list opens above at height 200 and scrolls.
        if (full > below) {
            const float few_rows = row_height * static_cast<float>(least_rows_below) + 2.0f * list_margin;
            place_above = full <= above || (below < few_rows && above > below);
            // Never below one row plus margins (30 points), even when less room is free.
            height = std::min(full, std::max(place_above ? above : below, row_height + 2.0f * list_margin));
        }
        if (place_above) {
            // The pivot (0, 1) pins the window's bottom-left corner just above the box, so the
            // list grows upward.
            ImGui::SetNextWindowPos(ImVec2(box_min.x, box_min.y - gap), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
        } else {
            ImGui::SetNextWindowPos(ImVec2(box_min.x, box_max.y + gap));
        }
        // These four style variables and the two colours below are popped after End; the push and
        // pop counts must stay equal.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(list_margin, list_margin));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, palette.radius_md);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, toolkit_colour(palette.card));
        ImGui::PushStyleColor(ImGuiCol_Border, toolkit_colour(palette.border));
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
        ImGui::Begin(popup_name.c_str(), nullptr, flags);
        // Raised to the front every frame, so the list draws over the window that holds the box.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        // The shadow: offset (0, 4), blurred over 12 points, black at alpha 120.
        ImDrawList* popup_dl = ImGui::GetWindowDrawList();
        // A full-screen clip lets the shadow reach outside the popup's own rectangle.
        popup_dl->PushClipRectFullScreen();
        const ImVec2 pmin = ImGui::GetWindowPos();
        const ImVec2 pmax(pmin.x + ImGui::GetWindowWidth(), pmin.y + ImGui::GetWindowHeight());
        // Six nested rectangles, each at alpha 120 / 6 = 20 and growing 2 points per step up to
        // 12, overlap more toward the middle, so the shadow is darkest there.
        for (int step = 6; step >= 1; --step) {
            const float grow = static_cast<float>(step) * px(2.0f);
            popup_dl->AddRectFilled(ImVec2(pmin.x - grow, pmin.y + px(4.0f) - grow),
                                    ImVec2(pmax.x + grow, pmax.y + px(4.0f) + grow), IM_COL32(0, 0, 0, 120 / 6),
                                    palette.radius_md + grow);
        }
        popup_dl->PopClipRect();
        // Sets the auto-resizing window's content width to the box's width minus the padding on
        // both sides.
        ImGui::Dummy(ImVec2(box_size.x - 2.0f * list_margin, 0.0f));
        // The height chosen by the placement above, capped at the height of all rows; when it is
        // smaller, the child scrolls.
        const float rows_shown = std::min(rows_height, height - 2.0f * list_margin);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, toolkit_colour(palette.card));
        ImGui::BeginChild("##tz_rows", ImVec2(box_size.x - 2.0f * list_margin, rows_shown), false);
        picked = list_rows(palette, current, just_opened);
        ImGui::EndChild();
        ImGui::PopStyleColor();
        // Read before End, while the popup is still the current window.
        const ImVec2 list_min = ImGui::GetWindowPos();
        const ImVec2 list_max(list_min.x + ImGui::GetWindowWidth(), list_min.y + ImGui::GetWindowHeight());
        ImGui::End();
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar(4);

        if (picked) {
            open = false;
        } else {
            const ImVec2 pointer = ImGui::GetIO().MousePos;
            // A click on the box is already handled by the toggle above, so it is excluded here.
            const bool clicked_outside = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !box_clicked &&
                                         !inside(pointer, box_min, box_max) && !inside(pointer, list_min, list_max);
            // Escape closes the list only on its first press, not on key repeat.
            if (clicked_outside || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) open = false;
        }
    }
    // The pick is saved at once. The write's result is ignored, so after a failed write the choice
    // lives only in memory.
    if (picked) {
        settings.display_timezone = std::string(*picked);
        (void)write_settings(machine, settings);
    }
}

}  // namespace mwb::ui_kit::about
