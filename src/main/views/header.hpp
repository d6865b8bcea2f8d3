#pragma once
// The header: the brand row and the product's subtitle across the top, and
// at its right end "{} block failed" in the danger colour while a disk's
// block has failed.

#include <cstdint>

#include "ui_kit/theme.hpp"

namespace mwb::app::views {

void header_panel(const ui_kit::Palette& palette, std::uint32_t failed_blocks = 0);

}  // namespace mwb::app::views
