#pragma once
// One disk's entry in the device history and its policy: plain values, listed
// by the HISTORY view and kept by the history store (history.hpp).

#include <cstdint>
#include <string>
#include <string_view>

#include "device_control/device_key.hpp"

namespace mwb::records {

// What happens when a known disk arrives again.
enum class Policy : std::uint8_t {
    Ask = 0,                 // blocked only while the blocker is armed (the default)
    AutoBlock = 1,           // blocked at once, armed or not
    WhitelistReadOnly = 2,   // made read-only at once, armed or not
    WhitelistReadWrite = 3,  // left writable
};

// The policy's name as the file spells it: "Ask", "AutoBlock", ...
std::string_view policy_name(Policy p);

// One disk's history. Times are whole seconds since 1970 (0 before 1970).
struct HistoryRecord {
    DeviceKey key;
    Policy policy = Policy::Ask;
    std::string last_model;
    std::string last_vendor;
    std::string last_serial;
    std::int64_t first_seen = 0;
    std::int64_t last_seen = 0;
    std::uint32_t times_seen = 0;  // saturates at 4294967295
    std::string note;              // never written by the system; kept as read

    bool operator==(const HistoryRecord&) const = default;
};

}  // namespace mwb::records
