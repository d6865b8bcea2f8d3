#pragma once
// The services port over the Service Control Manager: OpenSCManagerW, then
// CreateServiceW, or OpenServiceW with only the access the call needs, then
// StartServiceW, QueryServiceStatusEx, ControlService or DeleteService.

#include "platform/services.hpp"

namespace mwb::platform::win32 {

class Win32Services final : public Services {
public:
    Result<void> create_kernel_driver(const KernelDriverService& service) override;
    Result<void> start(std::string_view name) override;
    Result<ServiceRunState> query(std::string_view name) override;
    Result<ServiceRunState> stop(std::string_view name) override;
    Result<void> remove(std::string_view name) override;
};

}  // namespace mwb::platform::win32
