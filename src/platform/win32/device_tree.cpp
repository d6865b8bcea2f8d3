#include "platform/win32/device_tree.hpp"

#include <windows.h>
// clang-format off
#include <setupapi.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
// clang-format on

#include <cstring>
#include <map>

#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform::win32 {
namespace {

static_assert(sizeof(SP_DEVINFO_DATA) == 32, "SP_DEVINFO_DATA of 64-bit Windows");
static_assert(sizeof(DEVPROPKEY) == 20, "DEVPROPKEY is a GUID and a property id");
static_assert(sizeof(DEVINST) == sizeof(DevInst) && sizeof(CONFIGRET) == sizeof(ConfigRet));

DEVPROPKEY to_devpropkey(const DevPropKey& key) {
    DEVPROPKEY out{};
    out.fmtid.Data1 = key.data1;
    out.fmtid.Data2 = key.data2;
    out.fmtid.Data3 = key.data3;
    std::memcpy(out.fmtid.Data4, key.data4.data(), sizeof out.fmtid.Data4);
    out.pid = key.pid;
    return out;
}

RawBytes bytes_of(const std::vector<wchar_t>& units) {
    RawBytes out(units.size() * sizeof(wchar_t));
    if (!out.empty()) std::memcpy(out.data(), units.data(), out.size());
    return out;
}

class Win32DeviceInfoSet final : public DeviceInfoSet {
public:
    explicit Win32DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~Win32DeviceInfoSet() override { SetupDiDestroyDeviceInfoList(set_); }
    Win32DeviceInfoSet(const Win32DeviceInfoSet&) = delete;
    Win32DeviceInfoSet& operator=(const Win32DeviceInfoSet&) = delete;

    Result<DevInst> enum_device(std::uint32_t index) override {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInfo(set_, index, &data)) return fail(last_os_error());
        devices_[index] = data;
        return data.DevInst;
    }

    PropertySize registry_property_size(std::uint32_t index, std::uint32_t property) override {
        DWORD required = 0;
        BOOL ok = SetupDiGetDeviceRegistryPropertyW(set_, device(index), property, nullptr, nullptr, 0, &required);
        return {required, ok ? 0 : GetLastError()};
    }

    std::optional<RawBytes> registry_property(std::uint32_t index, std::uint32_t property,
                                              std::uint32_t size) override {
        RawBytes buffer(size, 0);
        if (!SetupDiGetDeviceRegistryPropertyW(set_, device(index), property, nullptr, buffer.data(), size, nullptr)) {
            return std::nullopt;
        }
        return buffer;
    }

    PropertySize device_property_size(std::uint32_t index, const DevPropKey& key) override {
        DEVPROPKEY k = to_devpropkey(key);
        DEVPROPTYPE type = 0;
        DWORD required = 0;
        BOOL ok = SetupDiGetDevicePropertyW(set_, device(index), &k, &type, nullptr, 0, &required, 0);
        return {required, ok ? 0 : GetLastError()};
    }

    std::optional<DeviceProperty> device_property(std::uint32_t index, const DevPropKey& key,
                                                  std::uint32_t size) override {
        DEVPROPKEY k = to_devpropkey(key);
        DEVPROPTYPE type = 0;
        RawBytes buffer(size, 0);
        if (!SetupDiGetDevicePropertyW(set_, device(index), &k, &type, buffer.data(), size, nullptr, 0)) {
            return std::nullopt;
        }
        return DeviceProperty{type, std::move(buffer)};
    }

    std::uint32_t instance_id_length(std::uint32_t index) override {
        DWORD required = 0;
        SetupDiGetDeviceInstanceIdW(set_, device(index), nullptr, 0, &required);
        return required;
    }

    std::optional<RawBytes> instance_id(std::uint32_t index, std::uint32_t length) override {
        std::vector<wchar_t> buffer(length, L'\0');
        if (!SetupDiGetDeviceInstanceIdW(set_, device(index), buffer.data(), length, nullptr)) return std::nullopt;
        return bytes_of(buffer);
    }

private:
    SP_DEVINFO_DATA* device(std::uint32_t index) { return &devices_.at(index); }

    HDEVINFO set_;
    std::map<std::uint32_t, SP_DEVINFO_DATA> devices_;
};

}  // namespace

Result<std::unique_ptr<DeviceInfoSet>> Win32DeviceTree::open_present_devices() {
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return fail(last_os_error());
    return std::make_unique<Win32DeviceInfoSet>(set);
}

CmResult<DevInst> Win32DeviceTree::get_parent(DevInst node) {
    DEVINST parent = 0;
    CONFIGRET cr = CM_Get_Parent(&parent, node, 0);
    if (cr != CR_SUCCESS) return std::unexpected(cr);
    return parent;
}

CmResult<std::uint32_t> Win32DeviceTree::device_id_size(DevInst node) {
    ULONG length = 0;
    CONFIGRET cr = CM_Get_Device_ID_Size(&length, node, 0);
    if (cr != CR_SUCCESS) return std::unexpected(cr);
    return length;
}

CmResult<RawBytes> Win32DeviceTree::device_id(DevInst node, std::uint32_t units) {
    std::vector<wchar_t> buffer(units, L'\0');
    CONFIGRET cr = CM_Get_Device_IDW(node, buffer.data(), units, 0);
    if (cr != CR_SUCCESS) return std::unexpected(cr);
    return bytes_of(buffer);
}

CmResult<NodeStatus> Win32DeviceTree::node_status(DevInst node) {
    ULONG status = 0;
    ULONG problem = 0;
    CONFIGRET cr = CM_Get_DevNode_Status(&status, &problem, node, 0);
    if (cr != CR_SUCCESS) return std::unexpected(cr);
    return NodeStatus{status, problem};
}

CmResult<DevInst> Win32DeviceNodes::locate(std::string_view instance_id, std::uint32_t flags) {
    std::wstring id = widen(instance_id);
    DEVINST node = 0;
    CONFIGRET cr = CM_Locate_DevNodeW(&node, id.data(), flags);
    if (cr != CR_SUCCESS) return std::unexpected(cr);
    return node;
}

ConfigRet Win32DeviceNodes::enable(DevInst node, std::uint32_t flags) { return CM_Enable_DevNode(node, flags); }

ConfigRet Win32DeviceNodes::disable(DevInst node, std::uint32_t flags) { return CM_Disable_DevNode(node, flags); }

ConfigRet Win32DeviceNodes::setup(DevInst node, std::uint32_t flags) { return CM_Setup_DevNode(node, flags); }

ConfigRet Win32DeviceNodes::query_and_remove(DevInst node, std::uint32_t flags) {
    return CM_Query_And_Remove_SubTreeW(node, nullptr, nullptr, 0, flags);
}

}  // namespace mwb::platform::win32
