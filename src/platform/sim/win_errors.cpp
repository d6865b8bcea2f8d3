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
        case 577:
            message =
                "Windows cannot verify the digital signature for this file. A recent hardware or software change "
                "might have installed a file that is signed incorrectly or damaged, or that might be malicious "
                "software from an unknown source.";
            break;
        case 1275:
            message = "This driver has been blocked from loading";
            break;
        case 1056:
            message = "An instance of the service is already running.";
            break;
        case 1060:
            message = "The specified service does not exist as an installed service.";
            break;
        case 1062:
            message = "The service has not been started.";
            break;
        case 1072:
            message = "The specified service has been marked for deletion.";
            break;
        case 1073:
            message = "The specified service already exists.";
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
