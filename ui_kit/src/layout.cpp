#include "ui_kit/layout.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <climits>

#include "ui_kit/text.hpp"
#include "ui_kit/theme.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::ui_kit {

namespace {

// One window per side: later panels of the frame find the earlier ones by
// these names.
const char* side_window_name(PanelSide side) {
    switch (side) {
        case PanelSide::Left:
            return "##panel-left";
        case PanelSide::Top:
            return "##panel-top";
        case PanelSide::Bottom:
            return "##panel-bottom";
        case PanelSide::Centre:
            break;
    }
    return "##panel-centre";
}

// The window of a side panel when it was drawn in this frame.
const ImGuiWindow* drawn_this_frame(PanelSide side) {
    const ImGuiWindow* window = ImGui::FindWindowByName(side_window_name(side));
    return window != nullptr && window->LastFrameActive == ImGui::GetFrameCount() ? window : nullptr;
}

// Where a left panel that opens over the page keeps the width it takes from
// the free area.
ImGuiID reserved_width_key() { return ImHashStr("##reserved-width"); }

// The part of the main viewport that the side panels drawn so far in this
// frame leave free.
ImRect free_area() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImRect area(viewport->WorkPos,
                ImVec2(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y));
    if (const ImGuiWindow* w = drawn_this_frame(PanelSide::Left))
        area.Min.x = w->Pos.x + w->StateStorage.GetFloat(reserved_width_key(), w->Size.x);
    if (const ImGuiWindow* w = drawn_this_frame(PanelSide::Top)) area.Min.y = w->Pos.y + w->Size.y;
    if (const ImGuiWindow* w = drawn_this_frame(PanelSide::Bottom)) area.Max.y = w->Pos.y;
    area.Max.x = std::max(area.Max.x, area.Min.x);
    area.Max.y = std::max(area.Max.y, area.Min.y);
    return area;
}

bool is_panel(const ImGuiWindow* window) {
    for (PanelSide side : {PanelSide::Left, PanelSide::Top, PanelSide::Bottom, PanelSide::Centre}) {
        if (window == ImGui::FindWindowByName(side_window_name(side))) return true;
    }
    return false;
}

// Puts `panel` in front of the other panels and behind every other window
// (the About window, pop-ups), so that it covers the page and takes the
// pointer where it lies over it.
void raise_over_panels(ImGuiWindow* panel) {
    const ImVector<ImGuiWindow*>& windows = ImGui::GetCurrentContext()->Windows;
    int last_panel = -1;
    for (int i = 0; i < windows.Size; ++i) {
        if (windows[i] != panel && is_panel(windows[i])) last_panel = i;
    }
    if (last_panel < 0) return;
    // The first window in front of the last panel that is neither this panel
    // nor a window inside a panel.
    for (int i = last_panel + 1; i < windows.Size; ++i) {
        ImGuiWindow* w = windows[i];
        if (w == panel || (w->Flags & ImGuiWindowFlags_ChildWindow) != 0) continue;
        ImGui::BringWindowToDisplayBehind(panel, w);
        return;
    }
    ImGui::BringWindowToDisplayFront(panel);
}

}  // namespace

Panel::Panel(PanelSide side, float extent, ImVec2 padding, Color32 fill, float open_extent) {
    const ImRect area = free_area();
    ImRect rect = area;
    const bool opens_over = side == PanelSide::Left && open_extent > extent;
    switch (side) {
        case PanelSide::Left:
            rect.Max.x = std::min(area.Min.x + (opens_over ? open_extent : extent), area.Max.x);
            break;
        case PanelSide::Top:
            rect.Max.y = std::min(area.Min.y + extent, area.Max.y);
            break;
        case PanelSide::Bottom:
            rect.Min.y = std::max(area.Max.y - extent, area.Min.y);
            break;
        case PanelSide::Centre:
            break;
    }
    min = rect.Min;
    max = rect.Max;

    ImGui::SetNextWindowPos(rect.Min, ImGuiCond_Always);
    // A size of 0 would ask the toolkit to fit the window to its content.
    ImGui::SetNextWindowSize(ImVec2(std::max(rect.GetWidth(), 1.0f), std::max(rect.GetHeight(), 1.0f)),
                             ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, toolkit_colour(fill));
    ImGui::Begin(side_window_name(side), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
    if (side == PanelSide::Left) {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        window->StateStorage.SetFloat(reserved_width_key(), std::min(extent, rect.GetWidth()));
        if (opens_over) {
            raise_over_panels(window);
            // Beyond its strip the pointer finds the page (in the next frame,
            // which looks for the window under the pointer among this
            // frame's).
            const float strip = std::min(extent, rect.GetWidth());
            ImGui::SetWindowHitTestHole(window, ImVec2(rect.Min.x + strip, rect.Min.y),
                                        ImVec2(rect.GetWidth() - strip, rect.GetHeight()));
        }
    }

    if (side == PanelSide::Centre) return;
    // The separator line along the inner edge, inside the panel.
    ImRect line = rect;
    switch (side) {
        case PanelSide::Left:
            line.Min.x = line.Max.x - 1.0f;
            break;
        case PanelSide::Top:
            line.Min.y = line.Max.y - 1.0f;
            break;
        case PanelSide::Bottom:
            line.Max.y = line.Min.y + 1.0f;
            break;
        case PanelSide::Centre:
            break;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(rect.Min, rect.Max, false);
    dl->AddRectFilled(line.Min, line.Max, ImGui::GetColorU32(ImGuiCol_Separator));
    dl->PopClipRect();
}

Panel::~Panel() { ImGui::End(); }

Row::Row(float height) : height_(height) {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    start_ = window->DC.CursorPos;
    x_ = start_.x;
    used_right_ = start_.x;
    right_edge_ = start_.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    right_ = right_edge_;
}

Row::~Row() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float right_end = has_right_ ? right_edge_ : used_right_;
    window->DC.CursorPos = start_;
    ImGui::ItemSize(ImVec2(std::max(right_end - start_.x, 0.0f), height_));
}

void Row::space(float amount) { x_ += amount; }

namespace {

// Starts a line of its own for the next item at `pos`: the row centres its
// items itself, so no text baseline of an earlier item moves it.
void place_item(ImVec2 pos) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->DC.CursorPos = pos;
    window->DC.CurrLineSize.y = 0.0f;
    window->DC.CurrLineTextBaseOffset = 0.0f;
}

}  // namespace

void Row::next(ImVec2 size) {
    place_item(ImVec2(x_, start_.y + (height_ - size.y) * 0.5f));
    used_right_ = std::max(used_right_, x_ + size.x);
    x_ += size.x + ImGui::GetStyle().ItemSpacing.x;
}

void Row::right(ImVec2 size) {
    right_ -= size.x;
    has_right_ = true;
    place_item(ImVec2(right_, start_.y + (height_ - size.y) * 0.5f));
    right_ -= ImGui::GetStyle().ItemSpacing.x;
}

Response fitted_cell(float row_height, const RichText& text, std::string_view hover) {
    const FittedText fitted = fit_text(text, std::max(ImGui::GetContentRegionAvail().x, 0.0f));
    Row cell(row_height);
    cell.next(measure(fitted.text));
    const Response response = label(fitted.text);
    if (!hover.empty()) {
        hover_text(response, hover);
    } else if (fitted.cut) {
        hover_text(response, text.text);
    }
    return response;
}

void centre_next(float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float avail = ImGui::GetContentRegionAvail().x;
    window->DC.CursorPos.x += std::max((avail - width) * 0.5f, 0.0f);
}

void min_cell_width(float cell_left, float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, cell_left + width);
}

void visible_rows(std::size_t count, const std::function<void(std::size_t)>& draw_row) {
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(INT_MAX))));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) draw_row(static_cast<std::size_t>(i));
    }
    clipper.End();
}

void card_frame(const Palette& palette, const std::function<void()>& content) {
    const float margin_x = palette.card_margin_x;
    const float margin_y = palette.card_margin_y;
    const float rounding = palette.radius_card;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        content();
        return;
    }
    const ImVec2 start = window->DC.CursorPos;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 2.0f * margin_x);
    ImDrawList* dl = window->DrawList;
    // The content draws on the upper channel; the frame goes below it once
    // the content's height is known.
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);

    window->DC.CursorPos = ImVec2(start.x + margin_x, start.y + margin_y);
    ImGui::BeginGroup();
    const float saved_content_right = window->ContentRegionRect.Max.x;
    const float saved_work_right = window->WorkRect.Max.x;
    window->ContentRegionRect.Max.x = start.x + width - margin_x;
    window->WorkRect.Max.x = start.x + width - margin_x;
    content();
    window->ContentRegionRect.Max.x = saved_content_right;
    window->WorkRect.Max.x = saved_work_right;
    ImGui::EndGroup();
    const float content_bottom = std::max(ImGui::GetItemRectMax().y, start.y + margin_y);
    add_space(margin_y);

    const ImVec2 max(start.x + width, content_bottom + margin_y);
    splitter.SetCurrentChannel(dl, 0);
    dl->AddRectFilled(start, max, toolkit_colour(palette.card), rounding);
    dl->AddRect(start, max, toolkit_colour(palette.border), rounding, 0, 1.0f);
    splitter.Merge(dl);
}

}  // namespace mwb::ui_kit
