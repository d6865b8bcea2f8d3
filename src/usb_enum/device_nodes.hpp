#pragma once
// Actions on a device node named by its instance id: locate it, then enable
// it, disable it persistently, or restart it. Each action reports when it
// started and when the Configuration Manager answered its action's call.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/clock.hpp"
#include "platform/device_nodes.hpp"
#include "platform/device_tree.hpp"

namespace mwb {

struct DevnodeOpRecord {
    std::string instance_id;
    std::uint64_t started_ms = 0;   // before the node was located
    std::uint64_t finished_ms = 0;  // right after the action's call returned

    bool operator==(const DevnodeOpRecord&) const = default;
};

// "{call} failed (CONFIGRET=0x{:08X}) for instance_id={id}".
std::string configret_failure_text(std::string_view call, platform::ConfigRet cr, std::string_view instance_id);

// The present node of `instance_id`. An empty id, or one holding a NUL
// character, is refused before any call: Windows would take the root of the
// device tree, or read only the part before the NUL.
Result<platform::DevInst> locate_devnode(platform::DeviceNodes& nodes, std::string_view instance_id);

Result<DevnodeOpRecord> enable_devnode(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                       std::string_view instance_id);
// The node stays disabled across restarts of Windows and re-plugs until it
// is enabled. A disable counts once CM_Get_DevNode_Status, read after the
// call, shows the node stopped (CM_PROB_DISABLED, not started): a call that
// succeeded on a node that still runs (a restart of Windows needed, a
// driver that did not stop) fails with what the status says.
Result<DevnodeOpRecord> disable_devnode(platform::DeviceNodes& nodes, platform::DeviceTree& tree,
                                        const platform::Clock& clock, std::string_view instance_id);
// The same, without asking the user about a restart (CM_DISABLE_UI_NOT_OK):
// a device held while it waits for a decision.
Result<DevnodeOpRecord> hold_devnode(platform::DeviceNodes& nodes, platform::DeviceTree& tree,
                                     const platform::Clock& clock, std::string_view instance_id);
// Stops the node and what is under it (CM_Query_And_Remove_SubTreeW with
// CM_REMOVE_NO_RESTART), starts it again (CM_Setup_DevNode READY) and reads
// its status back: a node that is not started, or has a problem, after it
// is a failure with what the status says.
Result<DevnodeOpRecord> restart_devnode(platform::DeviceNodes& nodes, platform::DeviceTree& tree,
                                        const platform::Clock& clock, std::string_view instance_id);

}  // namespace mwb
