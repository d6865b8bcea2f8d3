#pragma once
// The events of a working bench's audit log, for large logs made by tools
// and benchmarks: sessions of eight entries with a start, arrivals, blocks,
// an arming, a failed block and an end.

#include <cstdint>
#include <string>

#include "audit_log/audit_entry.hpp"

namespace mwb::test {

inline audit::AuditEvent working_log_event(std::uint64_t n) {
    using namespace audit;
    const std::string key = "Serial(\"4C530001231122115043\")";
    switch (n % 8) {
        case 0:
            return SessionStart{"marrowby-did-ezodizo", "1.1.0"};
        case 1:
        case 4:
            return DeviceArrived{key,
                                 3,
                                 "\\\\?\\usbstor#disk&ven_sandisk&prod_ultra#4c530001231122115043&0#{53f56307}",
                                 0x0781,
                                 0x5581,
                                 "SanDisk Ultra USB Device",
                                 "4C530001231122115043"};
        case 2:
        case 5:
            return DeviceBlocked{key, 3, 1718000000000, 1718000000004, 1718000000011, 11, false};
        case 3:
            return ArmedStateChanged{true};
        case 6:
            return BlockFailed{key, 4, "Access is denied. (os error 5)"};
        default:
            return SessionEnd{};
    }
}

}  // namespace mwb::test
