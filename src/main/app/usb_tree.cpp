#include "app/usb_tree.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "records/hid_verdict.hpp"
#include "usb_enum/device_nodes.hpp"
#include "usb_enum/enumerate.hpp"

namespace mwb::app {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Judges the human-input devices of `devices` that the last successful
// enumeration did not list, and acts on each verdict.
void hid_pass(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
              const std::vector<UsbDeviceInfo>& devices) {
    std::unordered_set<std::string> previous;
    previous.reserve(state.last_scan.size());
    for (const UsbDeviceInfo& d : state.last_scan) previous.insert(d.id);
    for (records::HidCandidate& c : records::hid_candidates(devices, previous, access.hid_policy->policy)) {
        UsbDeviceInfo& device = c.device;
        switch (c.verdict) {
            case records::HidVerdict::Deny: {
                auto disabled = disable_devnode(ports.nodes, ports.clock, device.id);
                access.audit(audit::DeviceArrived{"hid-deny:" + device.id, std::nullopt, device.id, device.vid,
                                                  device.pid, device.friendly_name, device.serial});
                if (!disabled)
                    access.hid_status = StoreStatus{"HID auto-deny failed: " + disabled.error().message(), true};
                break;
            }
            case records::HidVerdict::NeedsApproval: {
                const std::string id = device.id;
                state.pending_hid.insert_or_assign(id, std::move(device));
                // Not persistent: an unanswered request must not outlive the
                // next restart of Windows.
                auto disabled = disable_devnode_until_restart(ports.nodes, ports.clock, id);
                if (!disabled) access.hid_status = StoreStatus{"disable failed: " + disabled.error().message(), true};
                break;
            }
            case records::HidVerdict::Allow:
            case records::HidVerdict::NotSubject:
                break;
        }
    }
}

void approve_entry(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                   std::map<std::string, PendingHid>::iterator entry) {
    const PendingHid device = std::move(entry->second);
    state.pending_hid.erase(entry);
    // Neither failure is shown: the device leaves the list either way, and
    // an enable that failed leaves it disabled, which is the safe side.
    if (access.hid_policy) {
        (void)records::approve_hid(access.store_context, *access.hid_policy, hid_approval_prefix(device),
                                   device.friendly_name);
    }
    (void)enable_devnode(ports.nodes, ports.clock, device.id);
}

}  // namespace

bool usb_rescan_due(const UsbDevices& state, SystemTime now) {
    return !state.last_tree_refresh || state.rescan_requested || now < *state.last_tree_refresh ||
           now - *state.last_tree_refresh >= usb_rescan_interval;
}

milliseconds usb_rescan_wait(const UsbDevices& state, SystemTime now) {
    if (usb_rescan_due(state, now)) return milliseconds(0);
    // The elapsed time rounded down, so a timer set to the result finds the
    // rescan due.
    return usb_rescan_interval - duration_cast<milliseconds>(now - *state.last_tree_refresh);
}

void refresh_usb_tree(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access) {
    state.last_tree_refresh = ports.clock.now();
    state.rescan_requested = false;
    auto devices = enumerate_usb_devices(ports.tree);
    if (!devices) {
        state.tree_error = "USB tree refresh failed: " + devices.error().message();
        return;
    }
    if (state.baseline_taken && access.hid_policy) hid_pass(state, ports, access, *devices);
    state.tree = build_tree(*devices);
    state.last_scan = std::move(*devices);
    state.tree_error.reset();
    state.baseline_taken = true;
}

std::string hid_approval_prefix(const UsbDeviceInfo& device) {
    if (device.vid && device.pid) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "USB\\VID_%04X&PID_%04X", static_cast<unsigned>(*device.vid),
                      static_cast<unsigned>(*device.pid));
        return prefix;
    }
    if (!device.hardware_ids.empty()) return device.hardware_ids.front();
    return device.id;
}

namespace {

// Records the outcome of `action` on `id`: a failure takes the HID guard's
// status line and replaces that action's earlier line for the device; a
// success mends it.
void note_topology_outcome(UsbDevices& state, HidGuardAccess& access, std::string_view action, const std::string& id,
                           const Result<DevnodeOpRecord>& outcome) {
    std::erase_if(state.topology_failures, [&](const TopologyFailure& f) { return f.action == action && f.id == id; });
    if (outcome) return;
    std::string text = std::string(action) + " failed: " + outcome.error().message();
    access.hid_status = StoreStatus{text, true};
    std::string device = id;
    for (const UsbDeviceInfo& d : state.last_scan) {
        if (d.id != id) continue;
        if (!d.friendly_name.empty())
            device = d.friendly_name;
        else if (!d.description.empty())
            device = d.description;
        break;
    }
    state.topology_failures.push_back({std::string(action), id, std::move(device), std::move(text)});
}

}  // namespace

void handle_topology_action(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                            TopologyActions actions) {
    if (actions.disable) {
        auto r = disable_devnode(ports.nodes, ports.clock, *actions.disable);
        if (r) access.audit(audit::DeviceWhitelisted{"disable:" + *actions.disable, false});
        note_topology_outcome(state, access, "disable", *actions.disable, r);
    }
    if (actions.enable) {
        auto r = enable_devnode(ports.nodes, ports.clock, *actions.enable);
        if (r) access.audit(audit::DeviceWhitelisted{"enable:" + *actions.enable, true});
        note_topology_outcome(state, access, "enable", *actions.enable, r);
    }
    if (actions.restart) {
        note_topology_outcome(state, access, "restart", *actions.restart,
                              setup_devnode(ports.nodes, ports.clock, *actions.restart));
    }
    if (actions.approve_as_hid && access.hid_policy) {
        auto entry = state.pending_hid.find(*actions.approve_as_hid);
        if (entry != state.pending_hid.end()) approve_entry(state, ports, access, entry);
    }
    // Every request reads the bus again at once: the forest never shows a
    // device in the state it had before the examiner acted on it.
    if (!actions.refresh && !actions.disable && !actions.enable && !actions.restart && !actions.approve_as_hid) return;
    refresh_usb_tree(state, ports, access);
    if (state.tree_error) return;
    std::erase_if(state.topology_failures, [&](const TopologyFailure& f) {
        return std::none_of(state.last_scan.begin(), state.last_scan.end(),
                            [&](const UsbDeviceInfo& d) { return d.id == f.id; });
    });
}

void approve_pending_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                         std::string_view instance_id) {
    auto entry = state.pending_hid.find(std::string(instance_id));
    if (entry != state.pending_hid.end()) approve_entry(state, ports, access, entry);
}

void deny_pending_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                      std::string_view instance_id) {
    auto entry = state.pending_hid.find(std::string(instance_id));
    if (entry == state.pending_hid.end()) return;
    if (access.hid_policy) {
        if (auto saved =
                records::deny_hid(access.store_context, *access.hid_policy, hid_approval_prefix(entry->second));
            !saved) {
            access.hid_status = StoreStatus{"deny save failed: " + saved.error().message(), true};
        }
    }
    auto disabled = disable_devnode(ports.nodes, ports.clock, entry->first);
    if (!disabled) {
        // Still enabled: it stays in the list for another decision.
        access.hid_status = StoreStatus{"disable failed: " + disabled.error().message(), true};
        return;
    }
    state.pending_hid.erase(entry);
}

void dismiss_pending_hid(UsbDevices& state, std::string_view instance_id) {
    state.pending_hid.erase(std::string(instance_id));
}

void set_hid_mode(HidGuardAccess& access, records::HidMode mode) {
    if (!access.hid_policy) return;
    access.hid_policy->policy.mode = mode;
    if (auto saved = records::save_hid_policy(access.store_context, *access.hid_policy); !saved) {
        access.hid_status = StoreStatus{"mode save: " + saved.error().message(), true};
    }
}

}  // namespace mwb::app
