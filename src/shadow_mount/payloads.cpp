// The payloads embedded at build time (see CMakeLists.txt).
#include <cstddef>

#include "shadow_mount/shadow_machine.hpp"

namespace mwb::shadow_mount {

namespace embedded {
// Each array comes with its own size, so a payload may contain zero bytes and nothing depends on a
// terminator.
extern const unsigned char imdisk_sys[];
extern const std::size_t imdisk_sys_size;
extern const unsigned char imdisk_exe[];
extern const std::size_t imdisk_exe_size;
}  // namespace embedded

namespace {

// Views the bytes without copying; the view stays valid because the arrays have static storage.
std::string_view bytes_of(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

// The third member is true when the build macro is nonzero.
Payloads embedded_payloads() {
    return {bytes_of(embedded::imdisk_sys, embedded::imdisk_sys_size),
            bytes_of(embedded::imdisk_exe, embedded::imdisk_exe_size), MWB_PAYLOADS_ARE_STAND_INS != 0};
}

}  // namespace mwb::shadow_mount
