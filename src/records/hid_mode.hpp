#pragma once
// The HID guard's mode: a plain value, shown by the HID GUARD view and kept
// in the HID guard policy (hid_policy.hpp).

#include <cstdint>
#include <string_view>

namespace mwb::records {

enum class HidMode : std::uint8_t {
    Off = 0,       // every human-input device is allowed (the default)
    Active = 1,    // denies deny, approvals allow, anything else needs approval
    Paranoid = 2,  // denies deny, everything else needs approval
};

// "Off", "Active" or "Paranoid": the file's spelling and the text on screen.
std::string_view hid_mode_name(HidMode m);

}  // namespace mwb::records
