/*
 * Draws one card that holds only the view's title as a section caption, then leaves space_sm below
 * it.
 */
#include "views/placeholder_view.hpp"

#include "ui_kit/layout.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::app::views {

void placeholder_view(const ui_kit::Palette& palette, std::string_view title) {
    ui_kit::card(palette, [&] { ui_kit::section_caption(palette, title); });
    ui_kit::add_space(palette.space_sm);
}

}  // namespace mwb::app::views
