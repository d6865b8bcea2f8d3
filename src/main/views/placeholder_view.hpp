#pragma once
// A view that has no cards of its own: one card with the view's title.

#include <string_view>

#include "ui_kit/theme.hpp"

namespace mwb::app::views {

void placeholder_view(const ui_kit::Palette& palette, std::string_view title);

}  // namespace mwb::app::views
