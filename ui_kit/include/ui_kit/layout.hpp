#pragma once
// Layout on top of Dear ImGui for the window's panels and the views: panels
// that divide the window like side, top and bottom panels around a central
// one; rows whose items are vertically centred, with a right-to-left end;
// cards, the frame drawn around a column of content.
//
// GUI thread only, between NewFrame and Render.

#include <imgui.h>

#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ui_kit/color.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::ui_kit {

enum class PanelSide {
    Left,
    Top,
    Bottom,
    Centre
};

// A window of the frame, in the part of the main viewport that the panels
// drawn before it in this frame left free: a left panel `extent` wide spans
// the full free height; a top or bottom panel `extent` high spans the free
// width; the central panel takes what is left. Non-central panels draw a
// separator line along their inner edge. The panel is open from construction
// to destruction; `min` and `max` are its outer rectangle.
//
// A left panel given an `open_extent` wider than `extent` opens over the page:
// it is drawn that wide, in front of the other panels (and behind every other
// window), while the panels drawn after it still start `extent` from the
// left, so nothing beside it moves when it opens or closes. It takes the
// pointer only over its `extent` strip: beyond it, the pointer reaches the
// page drawn there.
class Panel {
public:
    Panel(PanelSide side, float extent, ImVec2 padding, Color32 fill, float open_extent = 0.0f);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    ImVec2 min{0.0f, 0.0f};
    ImVec2 max{0.0f, 0.0f};
};

// One horizontal row at the cursor, `height` high. Before each item, call
// next() or right() with the item's size: items placed with next() go left
// to right, one item spacing apart; items placed with right() go right to
// left from the right edge of the available width. Every item is centred
// vertically in the row. The row ends at destruction, with the cursor on the
// line below it.
class Row {
public:
    explicit Row(float height);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    // Extra space before the next item placed with next().
    void space(float amount);
    void next(ImVec2 size);
    void right(ImVec2 size);

private:
    ImVec2 start_;
    float height_;
    float x_;
    float used_right_;  // right end of the items placed with next()
    float right_;       // left end of the items placed with right()
    bool has_right_ = false;
    float right_edge_;
};

// One text cell of a grid row `row_height` high: `text` cut to the cell's
// width (see fit_text) and centred on the row's height. Its hover text is
// `hover` when given, else the whole text when it was cut.
Response fitted_cell(float row_height, const RichText& text, std::string_view hover = {});

// Puts the cursor where an item `width` wide is centred in the available width.
void centre_next(float width);

// Lets the current grid cell be at least `width` wide.
void min_cell_width(float cell_left, float width);

// Draws the rows of a long list or table whose rows are all one height: calls
// `draw_row(i)` only for the rows that fall in the visible part of the
// window and passes over the others with their height, so a frame costs the
// rows on screen, not the rows in the list. Inside a table, `draw_row` starts
// its row with ImGui::TableNextRow.
void visible_rows(std::size_t count, const std::function<void(std::size_t)>& draw_row);

// Draws `content` at the cursor inside the card frame (inner margins
// `card_margin_x` left and right and `card_margin_y` top and bottom; rounding
// `radius_card`; fill `card`; a 1-point stroke in `border`), across the full
// available width.
void card_frame(const Palette& palette, const std::function<void()>& content);

// The card of one view section: `content` inside the card frame; returns what
// `content` returns.
template <class Content>
std::invoke_result_t<Content&> card(const Palette& palette, Content&& content) {
    using Result = std::invoke_result_t<Content&>;
    if constexpr (std::is_void_v<Result>) {
        card_frame(palette, [&] { content(); });
    } else {
        std::optional<Result> result;
        card_frame(palette, [&] { result.emplace(content()); });
        return std::move(*result);
    }
}

}  // namespace mwb::ui_kit
