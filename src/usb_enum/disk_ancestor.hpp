#pragma once
// The USB device behind a disk. A disk's interface path
// (\\?\USBSTOR#Disk&Ven_…#serial&0#{class}, or SCSI#Disk&… behind the USB
// Attached SCSI driver) names no vendor or product id; the USB device node
// above the disk's own node ("USB\VID_…&PID_…\…") does.

#include <optional>
#include <string>
#include <string_view>

#include "platform/device_nodes.hpp"
#include "platform/device_tree.hpp"

namespace mwb {

// The device instance id an interface path belongs to: the text between the
// "\\?\" prefix and the last "#" (which starts the interface class), with
// each "#" read as "\"; nullopt for a path without both.
std::optional<std::string> interface_instance_id(std::string_view interface_path);

// The instance id of the nearest node, from the interface's own node up
// through its parents, whose id begins with "USB\VID_" (any letter case);
// nullopt when the node cannot be located or no ancestor is one.
std::optional<std::string> usb_ancestor_id(platform::DeviceNodes& nodes, platform::DeviceTree& tree,
                                           std::string_view interface_path);

}  // namespace mwb
