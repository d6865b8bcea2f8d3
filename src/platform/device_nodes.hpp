#pragma once
// Device nodes port: locating a node by its instance id and the Configuration
// Manager's enable, disable, remove and set-up calls, each returning its
// CONFIGRET.

#include <cstdint>
#include <string_view>

#include "platform/device_tree.hpp"

namespace mwb::platform {

// Flags of the calls below.
inline constexpr std::uint32_t cm_locate_devnode_normal = 0;
inline constexpr std::uint32_t cm_disable_ui_not_ok = 4;
inline constexpr std::uint32_t cm_disable_persist = 8;
inline constexpr std::uint32_t cm_remove_no_restart = 2;
// The two flags CM_Setup_DevNode documents: READY starts a node that is not
// started (a started node is left as it is); RESET clears a node's problem.
inline constexpr std::uint32_t cm_setup_devnode_ready = 0;
inline constexpr std::uint32_t cm_setup_devnode_reset = 4;

// CONFIGRETs the callers tell apart.
inline constexpr ConfigRet cr_invalid_flag = 0x04;
inline constexpr ConfigRet cr_remove_vetoed = 0x17;

class DeviceNodes {
public:
    virtual ~DeviceNodes() = default;
    // CM_Locate_DevNodeW with the id as a NUL-terminated UTF-16 string.
    virtual CmResult<DevInst> locate(std::string_view instance_id, std::uint32_t flags) = 0;
    virtual ConfigRet enable(DevInst node, std::uint32_t flags) = 0;   // CM_Enable_DevNode
    virtual ConfigRet disable(DevInst node, std::uint32_t flags) = 0;  // CM_Disable_DevNode
    virtual ConfigRet setup(DevInst node, std::uint32_t flags) = 0;    // CM_Setup_DevNode
    // CM_Query_And_Remove_SubTreeW without a veto buffer.
    virtual ConfigRet query_and_remove(DevInst node, std::uint32_t flags) = 0;
};

}  // namespace mwb::platform
