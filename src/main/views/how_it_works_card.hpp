#pragma once
// The HOW IT WORKS card of the DEVICES view: four numbered steps and the
// closing notes.

#include <optional>
#include <string>

#include "ui_kit/theme.hpp"

namespace mwb::app::views {

struct HowItWorksModel {
    std::optional<std::string> audit_log_path;  // absent while the log is unavailable
};

void how_it_works_card(const ui_kit::Palette& palette, const HowItWorksModel& model);

}  // namespace mwb::app::views
