#include "platform/win32/services.hpp"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"

namespace mwb::platform::win32 {
namespace {

class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE h = nullptr) : h_(h) {}
    ~ServiceHandle() {
        if (h_ != nullptr) CloseServiceHandle(h_);
    }
    ServiceHandle(ServiceHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ServiceHandle& operator=(ServiceHandle&&) = delete;
    SC_HANDLE get() const { return h_; }

private:
    SC_HANDLE h_;
};

Result<ServiceHandle> open_manager(DWORD access) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
    if (manager.get() == nullptr) return fail(last_os_error());
    return manager;
}

// The service `name` opened with `access`, beside its manager (which must
// outlive it).
struct OpenedService {
    ServiceHandle manager;
    ServiceHandle service;
};

Result<OpenedService> open_service(std::string_view name, DWORD access) {
    auto manager = open_manager(SC_MANAGER_CONNECT);
    if (!manager) return fail(manager.error());
    ServiceHandle service(OpenServiceW(manager->get(), widen(name).c_str(), access));
    if (service.get() == nullptr) return fail(last_os_error());
    return OpenedService{std::move(*manager), std::move(service)};
}

Result<ServiceRunState> run_state(DWORD state) {
    if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) {
        return fail(Error::invalid_data("the service reports the unknown state " + std::to_string(state)));
    }
    return static_cast<ServiceRunState>(state);
}

}  // namespace

Result<void> Win32Services::create_kernel_driver(const KernelDriverService& service) {
    auto manager = open_manager(SC_MANAGER_CREATE_SERVICE);
    if (!manager) return fail(manager.error());
    const std::wstring name = widen(service.name);
    const std::wstring display = widen(service.display_name);
    const std::wstring binary = widen(service.binary_path);
    ServiceHandle created(CreateServiceW(manager->get(), name.c_str(), display.c_str(), SERVICE_QUERY_STATUS,
                                         SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (created.get() == nullptr) return fail(last_os_error());
    return {};
}

Result<void> Win32Services::start(std::string_view name) {
    auto opened = open_service(name, SERVICE_START);
    if (!opened) return fail(opened.error());
    if (!StartServiceW(opened->service.get(), 0, nullptr)) return fail(last_os_error());
    return {};
}

Result<ServiceRunState> Win32Services::query(std::string_view name) {
    auto opened = open_service(name, SERVICE_QUERY_STATUS);
    if (!opened) return fail(opened.error());
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(opened->service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof(status), &needed)) {
        return fail(last_os_error());
    }
    return run_state(status.dwCurrentState);
}

Result<ServiceRunState> Win32Services::stop(std::string_view name) {
    auto opened = open_service(name, SERVICE_STOP);
    if (!opened) return fail(opened.error());
    SERVICE_STATUS status{};
    if (!ControlService(opened->service.get(), SERVICE_CONTROL_STOP, &status)) return fail(last_os_error());
    return run_state(status.dwCurrentState);
}

Result<void> Win32Services::remove(std::string_view name) {
    auto opened = open_service(name, DELETE);
    if (!opened) return fail(opened.error());
    if (!DeleteService(opened->service.get())) return fail(last_os_error());
    return {};
}

}  // namespace mwb::platform::win32
