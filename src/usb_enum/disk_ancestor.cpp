/*
 * Maps a device interface path to the instance id of the USB device node above it.
 * interface_instance_id rebuilds the instance id from the path's text alone; usb_ancestor_id
 * locates that node and follows parent links until an id begins with "usb\vid_" in any case, the
 * walk being bounded by max_levels so an unexpectedly deep chain ends with nullopt instead of
 * looping on.
 */
#include "usb_enum/disk_ancestor.hpp"

#include "common/ascii.hpp"
#include "usb_enum/properties.hpp"

namespace mwb {
namespace {

// Deeper than any real USB topology (seven tiers) with its storage nodes.
constexpr int max_levels = 32;

}  // namespace

std::optional<std::string> interface_instance_id(std::string_view interface_path) {
    constexpr std::string_view prefix = "\\\\?\\";
    if (!interface_path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = interface_path.substr(prefix.size());
    // Example: "\\?\USBSTOR#Disk&Ven_X#123&0#{class}" loses its prefix and everything from the
    // last "#", leaving "USBSTOR#Disk&Ven_X#123&0", which becomes "USBSTOR\Disk&Ven_X\123&0".
    const std::size_t class_start = rest.rfind('#');
    // A "#" at position 0 leaves nothing before the class part, so there is no id.
    if (class_start == std::string_view::npos || class_start == 0) return std::nullopt;
    std::string id(rest.substr(0, class_start));
    for (char& c : id) {
        if (c == '#') c = '\\';
    }
    return id;
}

std::optional<std::string> usb_ancestor_id(platform::DeviceNodes& nodes, platform::DeviceTree& tree,
                                           std::string_view interface_path) {
    auto id = interface_instance_id(interface_path);
    if (!id) return std::nullopt;
    auto node = nodes.locate(*id, platform::cm_locate_devnode_normal);
    if (!node) return std::nullopt;
    platform::DevInst at = *node;
    for (int level = 0; level < max_levels; ++level) {
        // The starting node itself is checked first; a node whose id cannot be read is passed over
        // and the walk moves to its parent.
        auto text = read_node_id(tree, at);
        if (text && ascii_lower(*text).starts_with("usb\\vid_")) return text;
        auto parent = tree.get_parent(at);
        // A failed parent lookup ends the search with nullopt.
        if (!parent) return std::nullopt;
        at = *parent;
    }
    return std::nullopt;
}

}  // namespace mwb
