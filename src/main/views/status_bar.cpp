/*
 * Draws the bottom status bar. status_bar_panel opens a bottom panel, adds a small top gap, and
 * status_bar lays one row from left to right. That row holds the protection dot and text, then
 * items shown only when their count is nonzero or a message exists. The theme toggle sits at the
 * row's right end. The row is the bar height minus that gap, so it fits, and the only click
 * returned is the toggle's.
 */
#include "views/status_bar.hpp"

#include <imgui.h>

#include <string_view>

#include "ui_kit/icons.hpp"
#include "ui_kit/layout.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "views/view_texts.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::Palette;
using ui_kit::RichText;

// The right end of the bar: the theme toggle, named after the theme a click
// switches to. True when clicked.
bool theme_toggle(const Palette& palette, const StatusBarModel& model, ui_kit::Row& row) {
    // The glyph shows the theme a click switches to: the sun while dark.
    const std::string_view glyph = model.dark_theme ? ui_kit::icons::sun : ui_kit::icons::moon;
    // row.right places the toggle at the far end, after all left-hand items.
    row.right(ui_kit::icon_button_size(glyph));
    return ui_kit::icon_button(palette, glyph, model.dark_theme ? "Switch to light theme" : "Switch to dark theme")
        .clicked;
}

// Advances the row by the text's measured size, then draws it there.
void status_text(ui_kit::Row& row, const RichText& text) {
    row.next(ui_kit::measure(text));
    ui_kit::label(text);
}

StatusBarClicks status_bar(const Palette& palette, const StatusBarModel& model) {
    ui_kit::Row row(palette.status_bar_height - palette.space_xxs);
    const bool on = model.protection_on;
    const float size = palette.size_caption;
    status_text(row, RichText(on ? "\u25CF" : "\u25CB")
                         .size(palette.size_body)
                         .colour(on ? palette.success : palette.text_secondary));
    status_text(row, RichText(on ? "Protection ON" : "Protection OFF").size(size).colour(palette.text_secondary));
    // A count of zero hides its item entirely. The separator is part of each later item's text.
    if (model.disk_rows != 0)
        status_text(row, RichText(device_count_text(model.disk_rows)).size(size).colour(palette.text_secondary));
    if (model.message) status_text(row, RichText("  \u00B7  " + *model.message).size(size).colour(palette.text_muted));
    if (model.failed_blocks != 0)
        status_text(row,
                    RichText("  \u00B7  " + failed_blocks_text(model.failed_blocks)).size(size).colour(palette.danger));
    if (model.writable_before_arming != 0)
        status_text(row, RichText("  \u00B7  " + writable_before_arming_text(model.writable_before_arming))
                             .size(size)
                             .colour(palette.warning));
    return StatusBarClicks{theme_toggle(palette, model, row)};
}

}  // namespace

StatusBarClicks status_bar_panel(const Palette& palette, const StatusBarModel& model) {
    // The panel lives for the whole call, so status_bar draws inside it.
    const ui_kit::Panel panel(ui_kit::PanelSide::Bottom, palette.status_bar_height, ImVec2(palette.space_md, 0.0f),
                              palette.panel);
    ui_kit::add_space(palette.space_xxs);
    return status_bar(palette, model);
}

}  // namespace mwb::app::views
