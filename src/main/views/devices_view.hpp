#pragma once
// The DEVICES view: the PROTECTION POSTURE, CONNECTED USB DEVICES and HOW IT
// WORKS cards.

#include "ui_kit/theme.hpp"
#include "views/device_grid_card.hpp"
#include "views/how_it_works_card.hpp"
#include "views/posture_card.hpp"

namespace mwb::app::views {

struct DevicesViewModel {
    PostureModel posture;
    DeviceGridModel grid;
    HowItWorksModel how_it_works;
};

struct DevicesViewClicks {
    PostureClicks posture;
    DeviceGridClicks grid;
};

DevicesViewClicks devices_view(const ui_kit::Palette& palette, const DevicesViewModel& model);

}  // namespace mwb::app::views
