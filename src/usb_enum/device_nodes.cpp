#include "usb_enum/device_nodes.hpp"

#include <cstdio>

namespace mwb {
namespace {

using Action = platform::ConfigRet (platform::DeviceNodes::*)(platform::DevInst, std::uint32_t);

Result<DevnodeOpRecord> run_action(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                   std::string_view instance_id, Action action, std::string_view call,
                                   std::uint32_t flags) {
    const std::uint64_t started = unix_millis(clock.now());
    auto node = locate_devnode(nodes, instance_id);
    if (!node) return fail(node.error());
    const platform::ConfigRet cr = (nodes.*action)(*node, flags);
    const std::uint64_t finished = unix_millis(clock.now());
    if (cr != platform::cr_success) return fail(Error::other(configret_failure_text(call, cr, instance_id)));
    return DevnodeOpRecord{std::string(instance_id), started, finished};
}

}  // namespace

std::string configret_failure_text(std::string_view call, platform::ConfigRet cr, std::string_view instance_id) {
    char code[16];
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
    if (instance_id.find('\0') != std::string_view::npos) {
        return fail(Error::invalid_input("instance_id contains a NUL character; CM_Locate_DevNodeW not called"));
    }
    auto node = nodes.locate(instance_id, platform::cm_locate_devnode_normal);
    if (!node) return fail(Error::other(configret_failure_text("CM_Locate_DevNodeW", node.error(), instance_id)));
    return *node;
}

Result<DevnodeOpRecord> enable_devnode(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                       std::string_view instance_id) {
    return run_action(nodes, clock, instance_id, &platform::DeviceNodes::enable, "CM_Enable_DevNode", 0);
}

Result<DevnodeOpRecord> disable_devnode(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                        std::string_view instance_id) {
    return run_action(nodes, clock, instance_id, &platform::DeviceNodes::disable, "CM_Disable_DevNode",
                      platform::cm_disable_persist);
}

Result<DevnodeOpRecord> disable_devnode_until_restart(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                                      std::string_view instance_id) {
    return run_action(nodes, clock, instance_id, &platform::DeviceNodes::disable, "CM_Disable_DevNode", 0);
}

Result<DevnodeOpRecord> setup_devnode(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                      std::string_view instance_id) {
    return run_action(nodes, clock, instance_id, &platform::DeviceNodes::setup, "CM_Setup_DevNode",
                      platform::cm_setup_write_log_confs);
}

}  // namespace mwb
