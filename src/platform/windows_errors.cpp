#include "platform/windows_errors.hpp"

namespace mwb::platform {

ErrorKind windows_error_kind(std::uint32_t code) {
    switch (code) {
        case 2:     // ERROR_FILE_NOT_FOUND
        case 3:     // ERROR_PATH_NOT_FOUND
        case 1167:  // ERROR_DEVICE_NOT_CONNECTED
            return ErrorKind::NotFound;
        case 80:   // ERROR_FILE_EXISTS
        case 183:  // ERROR_ALREADY_EXISTS
            return ErrorKind::AlreadyExists;
        default:
            return ErrorKind::Os;
    }
}

}  // namespace mwb::platform
