#pragma once
// The HISTORY view: every disk of the device history with how often and when
// it was last seen and its policy, with buttons that set the policy or forget
// the disk. Only the rows on screen are drawn, so a history of tens of
// thousands of disks costs no more a frame than a screenful.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_control/device_key.hpp"
#include "records/history_record.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::app::views {

struct HistoryViewModel {
    bool store_available = false;
    std::optional<std::string> history_status;  // shown above the grid
    std::string path;                           // where the store lives
    // Most recently seen first; owned by the application, unchanged while drawn.
    const std::vector<const records::HistoryRecord*>* rows = nullptr;
};

// One click on a row's buttons: the policy to set, or none to forget.
struct HistoryRowAction {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::optional<records::Policy> policy;
};

struct HistoryViewClicks {
    std::vector<HistoryRowAction> actions;  // in the order clicked
};

// The DEVICE HISTORY card.
HistoryViewClicks history_view(const ui_kit::Palette& palette, const HistoryViewModel& model);

}  // namespace mwb::app::views
