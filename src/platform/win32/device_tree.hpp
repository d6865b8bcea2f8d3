#pragma once
// The device tree and device nodes ports over SetupAPI and the Configuration
// Manager (cfgmgr32).

#include "platform/device_nodes.hpp"
#include "platform/device_tree.hpp"

namespace mwb::platform::win32 {

class Win32DeviceTree final : public DeviceTree {
public:
    Result<std::unique_ptr<DeviceInfoSet>> open_present_devices() override;
    CmResult<DevInst> get_parent(DevInst node) override;
    CmResult<std::uint32_t> device_id_size(DevInst node) override;
    CmResult<RawBytes> device_id(DevInst node, std::uint32_t units) override;
    CmResult<NodeStatus> node_status(DevInst node) override;
};

class Win32DeviceNodes final : public DeviceNodes {
public:
    CmResult<DevInst> locate(std::string_view instance_id, std::uint32_t flags) override;
    ConfigRet enable(DevInst node, std::uint32_t flags) override;
    ConfigRet disable(DevInst node, std::uint32_t flags) override;
    ConfigRet setup(DevInst node, std::uint32_t flags) override;
    ConfigRet query_and_remove(DevInst node, std::uint32_t flags) override;
};

}  // namespace mwb::platform::win32
