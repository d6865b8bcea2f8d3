#pragma once
// The HID guard's verdict: human-input devices judged against the policy's
// mode, denies and approvals. Pure functions of the policy and the devices.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "records/hid_policy.hpp"
#include "usb_enum/usb_device.hpp"

namespace mwb::records {

enum class HidVerdict : std::uint8_t {
    Allow = 0,          // may stay enabled
    Deny = 1,           // a hardware id begins with a deny entry
    NeedsApproval = 2,  // waits for the examiner's approval
    NotSubject = 3,     // does not fall under the guard
};

// One newly seen human-input device with the mode and verdict it was judged by.
struct HidCandidate {
    UsbDeviceInfo device;  // a full copy: outlives the enumeration
    HidMode mode;
    HidVerdict verdict;

    bool operator==(const HidCandidate&) const = default;
};

// The first rule that applies decides: not subject; mode Off allows; no
// hardware ids needs approval; a deny prefix denies; Paranoid needs approval;
// an approval prefix allows; otherwise approval is needed. Prefixes match
// without regard to ASCII case; the empty prefix matches every id.
HidVerdict evaluate_hid(const HidPolicy& policy, bool subject, std::span<const std::string> hardware_ids);

// The devices of kind Hid, Keyboard or Mouse whose instance id (compared
// exactly) is not in `previous_ids`, in list order, each judged as subject to
// the guard under the policy's current mode.
std::vector<HidCandidate> hid_candidates(std::span<const UsbDeviceInfo> devices,
                                         const std::unordered_set<std::string>& previous_ids, const HidPolicy& policy);

}  // namespace mwb::records
