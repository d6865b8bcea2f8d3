#pragma once
// Actions on a device node named by its instance id: locate it, then enable
// it, disable it persistently, or run its set-up again (a restart). Each
// action reports when it started and when the Configuration Manager answered.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/clock.hpp"
#include "platform/device_nodes.hpp"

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
// The node stays disabled across restarts of Windows until it is enabled.
Result<DevnodeOpRecord> disable_devnode(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                        std::string_view instance_id);
// The node stays disabled until it is enabled or Windows restarts (no
// persistent flag): for a device that only waits for a decision.
Result<DevnodeOpRecord> disable_devnode_until_restart(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                                      std::string_view instance_id);
Result<DevnodeOpRecord> setup_devnode(platform::DeviceNodes& nodes, const platform::Clock& clock,
                                      std::string_view instance_id);

}  // namespace mwb
