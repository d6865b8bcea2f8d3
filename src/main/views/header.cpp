/*
 * Draws the top panel: the brand mark and a muted subtitle side by side and, only while
 * failed_blocks is nonzero, a danger-coloured count pinned to the row's right end. header_row
 * measures both parts first so header_panel can size the panel before anything is drawn.
 * app_header then lays the parts out in a Row of that measured height.
 */
#include "views/header.hpp"

#include <imgui.h>

#include <algorithm>

#include "ui_kit/layout.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "views/view_texts.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::Palette;
using ui_kit::RichText;

// The header row's subtitle and the sizes of its two parts.
struct HeaderRow {
    RichText subtitle;
    ImVec2 brand;
    ImVec2 sub;
    float height;
};

HeaderRow header_row(const Palette& palette) {
    HeaderRow row{RichText("\u00B7  USB WRITE BLOCKER").size(palette.size_section).colour(palette.text_secondary),
                  ui_kit::brand_header_size(palette, palette.size_title, palette.header_glyph_size),
                  {},
                  0.0f};
    row.sub = ui_kit::measure(row.subtitle);
    // The row takes the taller of the two parts, so neither is clipped.
    row.height = std::max(row.brand.y, row.sub.y);
    return row;
}

void app_header(const Palette& palette, const HeaderRow& header, std::uint32_t failed_blocks) {
    ui_kit::Row row(header.height);
    row.space(palette.space_xs);
    row.next(header.brand);
    ui_kit::brand_header(palette, palette.size_title, palette.header_glyph_size);
    row.space(palette.space_cards);
    row.next(header.sub);
    ui_kit::label(header.subtitle);
    // The count is measured before it is drawn so that row.right can align its right edge with the
    // row's end.
    if (failed_blocks != 0) {
        const RichText failed =
            RichText(failed_blocks_text(failed_blocks)).size(palette.size_section).strong().colour(palette.danger);
        row.right(ui_kit::measure(failed));
        ui_kit::label(failed);
    }
}

}  // namespace

void header_panel(const Palette& palette, std::uint32_t failed_blocks) {
    const HeaderRow row = header_row(palette);
    const float margin_y = palette.space_tight;
    // Panel height is the row plus the top and bottom margins and the two space_xxs gaps, but
    // never less than header_min_height. For example, margin 6, gap 2 and row 30 give 46.
    const float height = std::max(palette.header_min_height, 2.0f * margin_y + 2.0f * palette.space_xxs + row.height);
    const ui_kit::Panel panel(ui_kit::PanelSide::Top, height, ImVec2(palette.space_lg, margin_y), palette.panel);
    ui_kit::add_space(palette.space_xxs);
    app_header(palette, row, failed_blocks);
    ui_kit::add_space(palette.space_xxs);
}

}  // namespace mwb::app::views
