#include "platform/sim/win_errors.hpp"

#include "platform/windows_errors.hpp"

namespace mwb::sim {

Error os_error(std::uint32_t code) {
    const char* message = "Unknown error";
    switch (code) {
        case error_invalid_function:
            message = "Incorrect function.";
            break;
        case error_file_not_found:
            message = "The system cannot find the file specified.";
            break;
        case error_path_not_found:
            message = "The system cannot find the path specified.";
            break;
        case error_access_denied:
            message = "Access is denied.";
            break;
        case 8:
            message = "Not enough memory resources are available to process this command.";
            break;
        case 13:
            message = "The data is invalid.";
            break;
        case error_write_protect:
            message = "The media is write protected.";
            break;
        case error_not_ready:
            message = "The device is not ready.";
            break;
        case error_sharing_violation:
            message = "The process cannot access the file because it is being used by another process.";
            break;
        case error_not_supported:
            message = "The request is not supported.";
            break;
        case error_invalid_parameter:
            message = "The parameter is incorrect.";
            break;
        case error_insufficient_buffer:
            message = "The data area passed to a system call is too small.";
            break;
        case error_device_not_connected:
            message = "The device is not connected.";
            break;
        case error_class_already_exists:
            message = "Class already exists.";
            break;
        case 259:
            message = "No more data is available.";
            break;
        default:
            break;
    }
    return platform::windows_error(code, message);
}

}  // namespace mwb::sim
