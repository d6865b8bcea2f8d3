#pragma once
// The TOPOLOGY view: the header card with the device count and the rescan's
// error, and the topology card with the USB forest (filter, hubs and disabled
// devices shown or hidden, folding, selection) beside the selected device's
// details and action buttons.
//
// The view reads the forest and reads and writes the view's own state (the
// filter field, the check boxes, the fold state and the selection); every
// click that acts on a device only fills the frame's TopologyActions, which
// the application applies after the card is drawn.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/usb_tree.hpp"
#include "ui_kit/theme.hpp"
#include "usb_enum/topology.hpp"

namespace mwb::app::views {

struct TopologyHeaderModel {
    std::size_t device_count = 0;  // every device of the last enumeration
    std::optional<std::string> tree_error;
};

// The forest (owned by the application, unchanged while drawn) and the
// view's state for the run.
struct TopologyModel {
    const std::vector<TreeNode>* tree = nullptr;
    TopologyViewState* state = nullptr;
};

// The clicks of the topology card are the frame's TopologyActions.
using TopologyClicks = TopologyActions;

void topology_header_panel(const ui_kit::Palette& palette, const TopologyHeaderModel& model);
TopologyClicks topology_view(const ui_kit::Palette& palette, const TopologyModel& model);

// --- what the drawing decides, apart from drawing ---------------------------------

// Deeper rows are replaced by the depth-limit row.
inline constexpr int kTreeDepthLimit = 32;

std::string_view kind_icon(UsbDeviceKind kind);
std::string_view kind_label(UsbDeviceKind kind);
// The friendly name, else the description, else "USB Device".
std::string_view device_title(const UsbDeviceInfo& info);
// "VID:PID" in upper-case hexadecimal, "{vid}:----" or "----:{pid}" with one
// id, empty with neither.
std::string details_vid_pid(const UsbDeviceInfo& info);

// `filter` is already lower-cased; empty matches every node.
bool node_matches(const UsbDeviceInfo& info, std::string_view filter);
bool subtree_matches(const TreeNode& node, std::string_view filter, int depth);

// The label cut to fit `width` at font size `size` (0.55 × size a character):
// max_chars − 1 characters and "…" when it has more than max_chars ≥ 2.
std::string fit_label(std::string_view label, float width, float size);

// Depth-first, a node before its children; nothing from depth 32 on.
const TreeNode* find_node(const std::vector<TreeNode>& nodes, std::string_view id, int depth = 0);

// The details pane's buttons for a node, in order.
enum class DeviceButton { Restart, ApproveAsHid, Disable, Enable };
std::vector<DeviceButton> device_action_buttons(UsbDeviceKind kind, bool disabled);

}  // namespace mwb::app::views
