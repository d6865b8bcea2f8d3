/*
 * Decides, for each human-input device, whether the HID guard allows it, denies it or holds it for
 * approval, using only the policy and the device's ids. evaluate_hid applies its rules in a fixed
 * order. hid_candidates picks the newly appeared devices of the human-input kinds and judges each
 * one with evaluate_hid.
 */
#include "records/hid_verdict.hpp"

#include <algorithm>

namespace mwb::records {
namespace {

// Some id begins with some prefix of `prefixes`, as `prefix_of` gives them.
template <class Range, class PrefixOf>
bool any_id_begins_with(std::span<const std::string> ids, const Range& prefixes, PrefixOf prefix_of) {
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](const auto& p) { return starts_with_ignore_ascii_case(id, prefix_of(p)); });
    });
}

bool is_human_input(UsbDeviceKind kind) {
    return kind == UsbDeviceKind::Hid || kind == UsbDeviceKind::Keyboard || kind == UsbDeviceKind::Mouse;
}

}  // namespace

HidVerdict evaluate_hid(const HidPolicy& policy, bool subject, std::span<const std::string> hardware_ids) {
    if (!subject) return HidVerdict::NotSubject;
    if (policy.mode == HidMode::Off) return HidVerdict::Allow;
    if (hardware_ids.empty()) return HidVerdict::NeedsApproval;
    // Denies are checked before the Paranoid rule and before approvals. In Active mode with the
    // deny "USB\VID_1234" and the approval "USB\", the id "USB\VID_1234&PID_0001" therefore gives
    // Deny.
    if (any_id_begins_with(hardware_ids, policy.denies, [](const std::string& d) -> const std::string& { return d; })) {
        return HidVerdict::Deny;
    }
    if (policy.mode == HidMode::Paranoid) return HidVerdict::NeedsApproval;
    if (any_id_begins_with(hardware_ids, policy.approvals,
                           [](const HidApproval& a) -> const std::string& { return a.hardware_id_prefix; })) {
        return HidVerdict::Allow;
    }
    return HidVerdict::NeedsApproval;
}

std::vector<HidCandidate> hid_candidates(std::span<const UsbDeviceInfo> devices,
                                         const std::unordered_set<std::string>& previous_ids, const HidPolicy& policy) {
    std::vector<HidCandidate> out;
    for (const auto& d : devices) {
        // A device is skipped when its instance id appears in the previous enumeration, so only
        // devices that appeared since are judged.
        if (previous_ids.contains(d.id) || !is_human_input(d.kind)) continue;
        out.push_back(HidCandidate{d, policy.mode, evaluate_hid(policy, true, d.hardware_ids)});
    }
    return out;
}

}  // namespace mwb::records
