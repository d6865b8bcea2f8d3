#include "views/devices_view.hpp"

#include "ui_kit/layout.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::app::views {

DevicesViewClicks devices_view(const ui_kit::Palette& palette, const DevicesViewModel& model) {
    DevicesViewClicks clicks;
    clicks.posture = ui_kit::card(palette, [&] { return posture_card(palette, model.posture); });
    ui_kit::add_space(palette.space_cards);
    clicks.grid = ui_kit::card(palette, [&] { return device_grid_card(palette, model.grid); });
    ui_kit::add_space(palette.space_cards);
    ui_kit::card(palette, [&] { how_it_works_card(palette, model.how_it_works); });
    ui_kit::add_space(palette.space_sm);
    return clicks;
}

}  // namespace mwb::app::views
