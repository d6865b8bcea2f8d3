#pragma once
// The header: the brand row and the product's subtitle across the top.

#include "ui_kit/theme.hpp"

namespace mwb::app::views {

void header_panel(const ui_kit::Palette& palette);

}  // namespace mwb::app::views
