#pragma once
// Services port: the service control manager, for the kernel driver the
// program installs. Each call is one call of the Service Control Manager
// (OpenSCManagerW, then OpenServiceW or CreateServiceW) and answers with its
// result or the Windows error code of the call that failed; no program's
// text is ever read, so the machine's language does not matter.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mwb::platform {

// SERVICE_STATUS's dwCurrentState.
enum class ServiceRunState : std::uint8_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// The Windows errors the service calls answer with that the program acts on.
inline constexpr std::uint32_t error_service_already_running = 1056;
inline constexpr std::uint32_t error_service_does_not_exist = 1060;
inline constexpr std::uint32_t error_service_not_active = 1062;
inline constexpr std::uint32_t error_service_marked_for_delete = 1072;
inline constexpr std::uint32_t error_service_exists = 1073;

// A kernel driver's service: started on demand, an error in its start
// logged and the start going on (SERVICE_ERROR_NORMAL).
struct KernelDriverService {
    std::string name;
    std::string display_name;
    std::string binary_path;  // the driver file, absolute
};

class Services {
public:
    virtual ~Services() = default;
    // CreateServiceW with SERVICE_KERNEL_DRIVER and SERVICE_DEMAND_START;
    // a name already taken fails with ERROR_SERVICE_EXISTS.
    virtual Result<void> create_kernel_driver(const KernelDriverService& service) = 0;
    // StartServiceW: the driver is loaded when it returns. A running service
    // fails with ERROR_SERVICE_ALREADY_RUNNING.
    virtual Result<void> start(std::string_view name) = 0;
    // QueryServiceStatusEx's current state; a missing service fails with
    // ERROR_SERVICE_DOES_NOT_EXIST.
    virtual Result<ServiceRunState> query(std::string_view name) = 0;
    // ControlService(SERVICE_CONTROL_STOP): the state it reports after; a
    // service that is not running fails with ERROR_SERVICE_NOT_ACTIVE.
    virtual Result<ServiceRunState> stop(std::string_view name) = 0;
    // DeleteService: the service goes once its last handle closes.
    virtual Result<void> remove(std::string_view name) = 0;
};

}  // namespace mwb::platform
