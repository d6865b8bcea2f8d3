/*
 * Carries out enable, disable, hold and restart on a device node through platform::DeviceNodes,
 * reading its status back through platform::DeviceTree where the action must be confirmed. Each
 * action first resolves the instance id with locate_devnode, then makes one or two Configuration
 * Manager calls; any CONFIGRET other than success becomes an error whose text comes from
 * configret_failure_text. Times come from the given clock in Unix milliseconds, and the recorded
 * span ends when the action's calls return, before any status read that follows.
 */
#include "usb_enum/device_nodes.hpp"

#include <cstdio>

namespace mwb {
namespace {

using Action = platform::ConfigRet (platform::DeviceNodes::*)(platform::DevInst, std::uint32_t);

// Shared path for one-call actions: the member pointer picks which DeviceNodes call runs, and
// `call` only names it in the error text. `located`, when given, receives the node before the
// action runs, so a caller can read that node's status afterwards.
Result<DevnodeOpRecord> run_action(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                   std::string_view instance_id, Action action, std::string_view call,
                                   std::uint32_t flags, platform::DevInst* located = nullptr) {
    const std::uint64_t started = unix_millis(clock.now());
    auto node = locate_devnode(nodes, instance_id);
    if (!node) return fail(node.error());
    if (located) *located = *node;
    // The finish time is taken before cr is checked, so it marks when the call returned whatever
    // it answered.
    const platform::ConfigRet cr = (nodes.*action)(*node, flags);
    const std::uint64_t finished = unix_millis(clock.now());
    if (cr != platform::cr_success) return fail(Error::other(configret_failure_text(call, cr, instance_id)));
    return DevnodeOpRecord{std::string(instance_id), started, finished};
}

std::string status_text(const platform::NodeStatus& status) {
    // 96 bytes hold the fixed text, eight hex digits and a 32-bit decimal of at most ten digits
    // with room to spare; snprintf would truncate rather than overrun.
    char text[96];
    std::snprintf(text, sizeof text, "CM_Get_DevNode_Status: status=0x%08X, problem=%u",
                  static_cast<unsigned>(status.status), static_cast<unsigned>(status.problem));
    return text;
}

Result<platform::NodeStatus> read_status(platform::DeviceTree& tree, platform::DevInst node,
                                         std::string_view instance_id) {
    // A failed status read carries the CONFIGRET, which goes into the error text.
    auto status = tree.node_status(node);
    if (!status) {
        return fail(Error::other(configret_failure_text("CM_Get_DevNode_Status", status.error(), instance_id)));
    }
    return *status;
}

// Disables the node with `flags`, then reads its status: only a node that
// stopped, with the problem CM_PROB_DISABLED, counts as disabled.
Result<DevnodeOpRecord> confirmed_disable(platform::DeviceNodes& nodes, platform::DeviceTree& tree,
                                          const platform::Clock& clock, std::string_view instance_id,
                                          std::uint32_t flags) {
    // Filled by run_action once the node is located; it is read only after run_action succeeds, so
    // the starting zero is never queried.
    platform::DevInst node = 0;
    auto done =
        run_action(nodes, clock, instance_id, &platform::DeviceNodes::disable, "CM_Disable_DevNode", flags, &node);
    if (!done) return done;
    auto status = read_status(tree, node, instance_id);
    if (!status) return fail(status.error());
    // All three must hold: not started, a problem flagged, and that problem being
    // CM_PROB_DISABLED; a node stopped by any other problem still fails.
    const bool stopped = (status->status & platform::dn_started) == 0 &&
                         (status->status & platform::dn_has_problem) != 0 &&
                         status->problem == platform::cm_prob_disabled;
    if (stopped) return done;
    // A pending restart gets its own reason; every other state is reported as still running, with
    // the raw status appended.
    const std::string why =
        status->problem == platform::cm_prob_need_restart ? "it runs until Windows restarts" : "the device still runs";
    return fail(Error::other("CM_Disable_DevNode succeeded, but " + why + " (" + status_text(*status) +
                             ") for instance_id=" + std::string(instance_id)));
}

}  // namespace

std::string configret_failure_text(std::string_view call, platform::ConfigRet cr, std::string_view instance_id) {
    char code[16];
    // 16 bytes hold "0x", eight hex digits and the NUL.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(cr));
    std::string text(call);
    text += " failed (CONFIGRET=";
    text += code;
    text += ") for instance_id=";
    text += instance_id;
    return text;
}

Result<platform::DevInst> locate_devnode(platform::DeviceNodes& nodes, std::string_view instance_id) {
    // An empty id makes CM_Locate_DevNodeW answer with the root of the device
    // tree: an action would then reach every device.
    if (instance_id.empty()) {
        return fail(Error::invalid_input("instance_id is empty; CM_Locate_DevNodeW not called"));
    }
    // The id crosses to a NUL-terminated OS call, so a NUL would cut it short and could locate a
    // different node.
    if (instance_id.find('\0') != std::string_view::npos) {
        return fail(Error::invalid_input("instance_id contains a NUL character; CM_Locate_DevNodeW not called"));
    }
    auto node = nodes.locate(instance_id, platform::cm_locate_devnode_normal);
    if (!node) return fail(Error::other(configret_failure_text("CM_Locate_DevNodeW", node.error(), instance_id)));
    return *node;
}

Result<DevnodeOpRecord> enable_devnode(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                       std::string_view instance_id) {
    // Enable is not confirmed by a status read: success of the call alone is success.
    return run_action(nodes, clock, instance_id, &platform::DeviceNodes::enable, "CM_Enable_DevNode", 0);
}

Result<DevnodeOpRecord> disable_devnode(platform::DeviceNodes& nodes, platform::DeviceTree& tree,
                                        const platform::Clock& clock, std::string_view instance_id) {
    return confirmed_disable(nodes, tree, clock, instance_id, platform::cm_disable_persist);
}

Result<DevnodeOpRecord> hold_devnode(platform::DeviceNodes& nodes, platform::DeviceTree& tree,
                                     const platform::Clock& clock, std::string_view instance_id) {
    // Differs from disable_devnode only by adding cm_disable_ui_not_ok to the flags.
    return confirmed_disable(nodes, tree, clock, instance_id,
                             platform::cm_disable_persist | platform::cm_disable_ui_not_ok);
}

Result<DevnodeOpRecord> restart_devnode(platform::DeviceNodes& nodes, platform::DeviceTree& tree,
                                        const platform::Clock& clock, std::string_view instance_id) {
    // Restart makes two calls on one located node and stops at the first failure, so it does not
    // go through run_action.
    const std::uint64_t started = unix_millis(clock.now());
    auto node = locate_devnode(nodes, instance_id);
    if (!node) return fail(node.error());
    // A failed removal returns before setup is tried.
    if (auto cr = nodes.query_and_remove(*node, platform::cm_remove_no_restart); cr != platform::cr_success) {
        return fail(Error::other(configret_failure_text("CM_Query_And_Remove_SubTreeW", cr, instance_id)));
    }
    if (auto cr = nodes.setup(*node, platform::cm_setup_devnode_ready); cr != platform::cr_success) {
        return fail(Error::other(configret_failure_text("CM_Setup_DevNode", cr, instance_id)));
    }
    // Stamped after setup and before the status check; the record carrying these times is returned
    // only when that check passes.
    const std::uint64_t finished = unix_millis(clock.now());
    auto status = read_status(tree, *node, instance_id);
    if (!status) return fail(status.error());
    // Either condition fails the restart: the node must be started and carry no problem.
    if ((status->status & platform::dn_started) == 0 || (status->status & platform::dn_has_problem) != 0) {
        return fail(Error::other("the device did not start again (" + status_text(*status) +
                                 ") for instance_id=" + std::string(instance_id)));
    }
    return DevnodeOpRecord{std::string(instance_id), started, finished};
}

}  // namespace mwb
