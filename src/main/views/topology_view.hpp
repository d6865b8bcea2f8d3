#pragma once
// The TOPOLOGY view: the header card with the device count and the rescan's
// error, and the topology card with the USB forest (filter, hubs and disabled
// devices shown or hidden, folding, selection) beside the selected device's
// details and action buttons.
//
// The view reads the forest and the view's own state (the filter field, the
// check boxes, the fold state and the selection) and changes neither: edits
// of that state and every click that acts on a device come back as clicks,
// which the frame applies after the view is drawn.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/usb_devices.hpp"
#include "ui_kit/theme.hpp"
#include "usb_enum/topology.hpp"

namespace mwb::app::views {

struct TopologyViewModel {
    std::optional<std::string> tree_error;
    // The forest and the view's state, owned by the application and
    // unchanged while the view is drawn.
    const std::vector<TreeNode>* tree = nullptr;
    const TopologyViewState* state = nullptr;
    // The failed actions still unmended, each shown on a line of its own.
    const std::vector<TopologyFailure>* failures = nullptr;
};

struct TopologyViewClicks {
    TopologyActions actions;            // the device-node requests
    std::optional<std::string> filter;  // the search field's new text
    std::optional<bool> show_disabled;  // a check box's new value
    std::optional<bool> show_hubs;
    std::optional<std::string> select;                // a row's instance id
    std::vector<std::pair<std::string, bool>> folds;  // instance id, expanded from the next frame
};

// The header card and the topology card.
TopologyViewClicks topology_view(const ui_kit::Palette& palette, const TopologyViewModel& model);

// --- what the drawing decides, apart from drawing ---------------------------------

// Deeper rows are replaced by the depth-limit row.
inline constexpr int kTreeDepthLimit = 32;

std::string_view kind_icon(UsbDeviceKind kind);
std::string_view kind_label(UsbDeviceKind kind);
// The friendly name, else the description, else "USB Device", as DEVICES
// shows device text (`shown_trimmed`).
std::string device_title(const UsbDeviceInfo& info);
// The name of a human-input device's row in the HID GUARD view: as
// device_title, with its kind's label ("Keyboard", "HID", ...) last.
std::string hid_device_title(const UsbDeviceInfo& info);
// "VID:PID" in upper-case hexadecimal, "{vid}:----" or "----:{pid}" with one
// id, empty with neither.
std::string details_vid_pid(const UsbDeviceInfo& info);

// A failed action's line: "{device}: {action} failed: {error}".
std::string topology_failure_line(const TopologyFailure& failure);

// `filter` is already case-folded (unicode::fold_case); empty matches every
// node. The name, description and manufacturer are folded the same way.
bool node_matches(const UsbDeviceInfo& info, std::string_view filter);
bool subtree_matches(const TreeNode& node, std::string_view filter, int depth);

// The typed filter, case-folded; none when that leaves it empty.
std::optional<std::string> prepared_filter(std::string_view typed);

// What the tree draws for a node at `depth` under the view's state and the
// prepared filter: the depth-limit row, nothing (filtered out, or disabled
// while disabled devices are hidden), its children in its place (a hub while
// hubs are hidden), or its row with its children below.
enum class TreeRowFate {
    DepthLimit,
    Hidden,
    HubHidden,
    Drawn
};
TreeRowFate tree_row_fate(const TreeNode& node, int depth, const std::optional<std::string>& filter,
                          const TopologyViewState& state);

// The devices whose rows the tree shows (folded subtrees counted: folding
// hides rows for a look, it does not drop devices), and the hubs it hides.
struct ShownRows {
    std::size_t devices = 0;
    std::size_t hidden_hubs = 0;
    bool operator==(const ShownRows&) const = default;
};
ShownRows count_shown_rows(const std::vector<TreeNode>& forest, const TopologyViewState& state,
                           const std::optional<std::string>& filter);
// The header's count: "{n} devices" ("1 device"), then ", {h} hubs hidden"
// ("1 hub hidden") while hubs are hidden.
std::string shown_rows_text(const ShownRows& rows);

// Depth-first, a node before its children; nothing from depth 32 on.
const TreeNode* find_node(const std::vector<TreeNode>& nodes, std::string_view id, int depth = 0);

// The details pane's buttons for a node, in order.
enum class DeviceButton {
    Restart,
    ApproveAsHid,
    Disable,
    Enable
};
std::vector<DeviceButton> device_action_buttons(UsbDeviceKind kind, bool disabled);

}  // namespace mwb::app::views
