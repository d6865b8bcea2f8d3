#include "app/usb_tree.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_set>
#include <utility>

#include "common/ascii.hpp"
#include "records/hid_verdict.hpp"
#include "usb_enum/device_nodes.hpp"
#include "usb_enum/enumerate.hpp"

namespace mwb::app {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

bool human_input(const UsbDeviceInfo& d) {
    return d.kind == UsbDeviceKind::Hid || d.kind == UsbDeviceKind::Keyboard || d.kind == UsbDeviceKind::Mouse;
}

// How long the arrival that the program's own enable or restart of a node
// announces is waited for.
constexpr milliseconds own_arrival_window{5000};

void expect_own_arrival(UsbDevices& state, const UsbTreePorts& ports, std::string_view id) {
    state.own_arrivals[ascii_upper(id)] = ports.clock.now() + own_arrival_window;
}

audit::DeviceArrived hid_deny_event(const UsbDeviceInfo& device, std::string device_key) {
    return audit::DeviceArrived{std::move(device_key), std::nullopt, device.id, device.vid, device.pid,
                                device.friendly_name,  device.serial};
}

// Disables a device the guard holds back, persistently in both cases: a
// disable that lasts only as long as the node ends at a re-plug, when
// Windows makes a new node and starts it. A device waiting for a decision
// is disabled without a prompt for a restart, and enabled again at the next
// start when no decision came (held_hid).
Result<DevnodeOpRecord> hold_back(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                                  const std::string& id, bool denied) {
    if (denied) return disable_devnode(ports.nodes, ports.tree, ports.clock, id);
    // On the list before the disable: a crash right after it leaves the
    // device listed for the next start.
    if (state.held_hid.insert(id).second && access.save_held) access.save_held(state.held_hid);
    return hold_devnode(ports.nodes, ports.tree, ports.clock, id);
}

// The outcome of holding a device back: a denied device leaves every list
// (its deny audited), one that waits for approval is pending; a device
// whose disable failed is live, with the error.
void held_back(UsbDevices& state, HidGuardAccess& access, UsbDeviceInfo device, bool denied,
               const Result<DevnodeOpRecord>& disabled) {
    const std::string id = device.id;
    if (!disabled) {
        if (denied) {
            access.audit(hid_deny_event(device, "hid-deny-failed:" + id + " (" + disabled.error().message() + ")"));
        }
        state.pending_hid.erase(id);
        state.live_hid.insert_or_assign(id, LiveHid{std::move(device), denied, disabled.error().message()});
        return;
    }
    state.live_hid.erase(id);
    // A device that came back already disabled (Windows kept the hold)
    // never ran: the figure of the arrival it ran after stays.
    auto heard = state.heard_at_ms.find(ascii_upper(id));
    if (!device.disabled && heard != state.heard_at_ms.end()) {
        state.hold_ms[id] = disabled->finished_ms >= heard->second ? disabled->finished_ms - heard->second : 0;
    }
    if (denied) {
        access.audit(hid_deny_event(device, "hid-deny:" + id));
        state.pending_hid.erase(id);
        state.held_hid.erase(id);
    } else {
        device.disabled = true;
        state.pending_hid.insert_or_assign(id, std::move(device));
    }
}

// Judges the human-input devices of `devices` that are new since the last
// successful enumeration, and acts on each verdict; returns their ids.
std::set<std::string> hid_pass(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                               const std::vector<UsbDeviceInfo>& devices) {
    // Devices judged before: human-input at the last enumeration and not
    // heard arriving since.
    std::unordered_set<std::string> previous;
    previous.reserve(state.last_scan.size());
    for (const UsbDeviceInfo& d : state.last_scan) {
        if (human_input(d) && !state.heard_arrivals.contains(ascii_upper(d.id))) previous.insert(d.id);
    }
    std::set<std::string> judged;
    for (records::HidCandidate& c : records::hid_candidates(devices, previous, *access.policy)) {
        UsbDeviceInfo& device = c.device;
        judged.insert(device.id);
        switch (c.verdict) {
            case records::HidVerdict::Deny:
            case records::HidVerdict::NeedsApproval: {
                const bool denied = c.verdict == records::HidVerdict::Deny;
                auto disabled = hold_back(state, ports, access, device.id, denied);
                held_back(state, access, std::move(device), denied, disabled);
                break;
            }
            case records::HidVerdict::Allow:
            case records::HidVerdict::NotSubject:
                state.pending_hid.erase(device.id);
                state.live_hid.erase(device.id);
                // Held before and now allowed (approved meanwhile): the
                // persistent disable it came back with is lifted.
                if (state.held_hid.contains(device.id) && device.disabled &&
                    enable_devnode(ports.nodes, ports.clock, device.id)) {
                    expect_own_arrival(state, ports, device.id);
                    state.held_hid.erase(device.id);
                }
                break;
        }
    }
    return judged;
}

const UsbDeviceInfo* find_device(const std::vector<UsbDeviceInfo>& devices, const std::string& id) {
    for (const UsbDeviceInfo& d : devices) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

// What every rescan mends, given the fresh list: a pending device found
// enabled is disabled again; a live device is disabled again (or found
// disabled, or gone); a device found disabled at the start that is enabled
// or gone leaves its list.
void mend_held_devices(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                       const std::vector<UsbDeviceInfo>& devices, const std::set<std::string>& judged) {
    // A device that left waits for nothing: a keyboard that enumerates again
    // under another instance id is judged, and listed, under the new one.
    std::erase_if(state.pending_hid, [&](const auto& item) { return !find_device(devices, item.first); });
    std::vector<std::string> pending_live;
    for (const auto& [id, entry] : state.pending_hid) {
        const UsbDeviceInfo* now = find_device(devices, id);
        if (now && !now->disabled && !judged.contains(id)) pending_live.push_back(id);
    }
    for (const std::string& id : pending_live) {
        PendingHid device = state.pending_hid.at(id);
        auto disabled = hold_back(state, ports, access, id, false);
        held_back(state, access, std::move(device), false, disabled);
    }

    std::vector<std::string> live;
    for (const auto& [id, entry] : state.live_hid) {
        if (!judged.contains(id)) live.push_back(id);
    }
    for (const std::string& id : live) {
        const UsbDeviceInfo* now = find_device(devices, id);
        LiveHid entry = state.live_hid.at(id);
        if (!now) {
            state.live_hid.erase(id);  // it left: nothing of it runs
        } else if (now->disabled) {
            state.live_hid.erase(id);
            if (!entry.denied) state.pending_hid.insert_or_assign(id, std::move(entry.device));
        } else if (auto disabled = hold_back(state, ports, access, id, entry.denied); !disabled) {
            state.live_hid.at(id).error = disabled.error().message();  // audited once, at its judgement
        } else {
            held_back(state, access, std::move(entry.device), entry.denied, disabled);
        }
    }

    std::erase_if(state.disabled_hid, [&](const auto& item) {
        const UsbDeviceInfo* now = find_device(devices, item.first);
        return !now || !now->disabled;
    });
}

// A pending device approved: it leaves the list and its node is enabled.
// The enable's failure is not shown: it leaves the device disabled, the safe
// side.
void approve_entry(UsbDevices& state, const UsbTreePorts& ports, std::map<std::string, PendingHid>::iterator entry) {
    const std::string id = entry->first;
    state.pending_hid.erase(entry);
    if (enable_devnode(ports.nodes, ports.clock, id)) {
        expect_own_arrival(state, ports, id);
        state.held_hid.erase(id);
    }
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
    if (state.baseline_taken) {
        std::set<std::string> judged;
        if (access.policy) judged = hid_pass(state, ports, access, *devices);
        mend_held_devices(state, ports, access, *devices, judged);
    } else {
        for (const UsbDeviceInfo& d : *devices) {
            if (human_input(d) && d.disabled) state.disabled_hid.insert_or_assign(d.id, DisabledHid{d, std::nullopt});
        }
    }
    state.tree = build_tree(*devices);
    state.last_scan = std::move(*devices);
    state.tree_error.reset();
    state.baseline_taken = true;
    state.heard_arrivals.clear();
    state.heard_at_ms.clear();
}

std::optional<std::string> instance_id_of_interface_path(std::string_view path) {
    for (std::string_view prefix : {"\\\\?\\", "\\\\.\\", "\\??\\"}) {
        if (path.starts_with(prefix)) {
            path.remove_prefix(prefix.size());
            break;
        }
    }
    const std::size_t guid = path.rfind("#{");
    if (guid == std::string_view::npos || guid == 0 || !path.ends_with('}')) return std::nullopt;
    std::string id(path.substr(0, guid));
    std::replace(id.begin(), id.end(), '#', '\\');
    return ascii_upper(id);
}

void note_usb_arrival(UsbDevices& state, std::string_view interface_path, SystemTime now,
                      std::optional<std::uint64_t> heard_at_ms) {
    auto id = instance_id_of_interface_path(interface_path);
    if (!id) return;
    std::erase_if(state.own_arrivals, [&](const auto& item) { return item.second < now; });
    if (auto own = state.own_arrivals.find(*id); own != state.own_arrivals.end()) {
        state.own_arrivals.erase(own);
        return;
    }
    if (heard_at_ms) state.heard_at_ms[*id] = *heard_at_ms;
    state.heard_arrivals.insert(std::move(*id));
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

// Records the outcome of `action` on `id`: a failure (its error text)
// takes the HID guard's status line and replaces that action's earlier line
// for the device; a success mends it.
void note_topology_outcome(UsbDevices& state, HidGuardAccess& access, std::string_view action, const std::string& id,
                           const std::optional<std::string>& error) {
    std::erase_if(state.topology_failures, [&](const TopologyFailure& f) { return f.action == action && f.id == id; });
    if (!error) return;
    std::string text = std::string(action) + " failed: " + *error;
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

std::optional<std::string> error_of(const Result<DevnodeOpRecord>& outcome) {
    if (outcome) return std::nullopt;
    return outcome.error().message();
}

}  // namespace

void handle_topology_action(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                            TopologyActions actions) {
    if (actions.disable) {
        auto r = disable_devnode(ports.nodes, ports.tree, ports.clock, *actions.disable);
        if (r) {
            access.audit(audit::DeviceWhitelisted{"disable:" + *actions.disable, false});
            state.held_hid.erase(*actions.disable);  // the examiner's own disable
        }
        note_topology_outcome(state, access, "disable", *actions.disable, error_of(r));
    }
    if (actions.enable) {
        auto r = enable_devnode(ports.nodes, ports.clock, *actions.enable);
        if (r) {
            access.audit(audit::DeviceWhitelisted{"enable:" + *actions.enable, true});
            expect_own_arrival(state, ports, *actions.enable);
            // The examiner let it run: nothing holds it back any more.
            state.pending_hid.erase(*actions.enable);
            state.live_hid.erase(*actions.enable);
            state.disabled_hid.erase(*actions.enable);
            state.held_hid.erase(*actions.enable);
        }
        note_topology_outcome(state, access, "enable", *actions.enable, error_of(r));
    }
    if (actions.restart) {
        auto r = restart_devnode(ports.nodes, ports.tree, ports.clock, *actions.restart);
        if (r) expect_own_arrival(state, ports, *actions.restart);
        note_topology_outcome(state, access, "restart", *actions.restart, error_of(r));
    }
    if (actions.approve_as_hid) {
        const std::string& id = *actions.approve_as_hid;
        std::optional<std::string> why = "the HID guard policy is unavailable";
        if (access.policy) why = approve_held_hid(state, ports, access, id);
        note_topology_outcome(state, access, "approve as HID", id, why);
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

const UsbDeviceInfo* held_hid_device(const UsbDevices& state, std::string_view instance_id) {
    const std::string id(instance_id);
    if (auto p = state.pending_hid.find(id); p != state.pending_hid.end()) return &p->second;
    if (auto l = state.live_hid.find(id); l != state.live_hid.end()) return &l->second.device;
    if (auto d = state.disabled_hid.find(id); d != state.disabled_hid.end()) return &d->second.device;
    return nullptr;
}

bool hid_approvable(const UsbDevices& state, std::string_view instance_id) {
    if (auto l = state.live_hid.find(std::string(instance_id)); l != state.live_hid.end()) return !l->second.denied;
    return held_hid_device(state, instance_id) != nullptr;
}

std::optional<std::string> approve_held_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                                            std::string_view instance_id) {
    const std::string id(instance_id);
    if (auto entry = state.pending_hid.find(id); entry != state.pending_hid.end()) {
        approve_entry(state, ports, entry);
        return std::nullopt;
    }
    if (auto live = state.live_hid.find(id); live != state.live_hid.end()) {
        if (live->second.denied) return "it is denied by the HID guard policy; an approval does not lift a deny";
        state.live_hid.erase(live);  // it runs already: nothing holds it back any more
        state.held_hid.erase(id);
        return std::nullopt;
    }
    if (state.disabled_hid.contains(id)) return enable_disabled_hid(state, ports, access, id);
    return "it is not waiting for approval";
}

void deny_held_hid(UsbDevices& state, const UsbTreePorts& ports, std::string_view instance_id) {
    const std::string id(instance_id);
    std::optional<UsbDeviceInfo> device;
    if (auto entry = state.pending_hid.find(id); entry != state.pending_hid.end()) {
        device = std::move(entry->second);
        state.pending_hid.erase(entry);
    } else if (auto live = state.live_hid.find(id); live != state.live_hid.end() && !live->second.denied) {
        device = std::move(live->second.device);
        state.live_hid.erase(live);
    }
    if (!device) return;
    state.held_hid.erase(id);  // denied: disabled for good, the examiner's decision
    auto disabled = disable_devnode(ports.nodes, ports.tree, ports.clock, id);
    if (!disabled) {
        // Still enabled: listed as live, denied, until a disable succeeds.
        state.live_hid.insert_or_assign(id, LiveHid{std::move(*device), true, disabled.error().message()});
    }
}

void dismiss_pending_hid(UsbDevices& state, std::string_view instance_id) {
    state.pending_hid.erase(std::string(instance_id));
}

void retry_live_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                    std::string_view instance_id) {
    auto entry = state.live_hid.find(std::string(instance_id));
    if (entry == state.live_hid.end()) return;
    LiveHid live = entry->second;
    auto disabled = hold_back(state, ports, access, live.device.id, live.denied);
    if (!disabled) {
        entry->second.error = disabled.error().message();
        return;
    }
    held_back(state, access, std::move(live.device), live.denied, disabled);
}

std::optional<std::string> enable_disabled_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                                               std::string_view instance_id) {
    auto entry = state.disabled_hid.find(std::string(instance_id));
    if (entry == state.disabled_hid.end()) return std::nullopt;
    const std::string id = entry->first;
    auto enabled = enable_devnode(ports.nodes, ports.clock, id);
    if (!enabled) {
        entry->second.error = "enable failed: " + enabled.error().message();
        return enabled.error().message();
    }
    access.audit(audit::DeviceWhitelisted{"enable:" + id, true});
    expect_own_arrival(state, ports, id);
    state.disabled_hid.erase(entry);
    state.held_hid.erase(id);
    return std::nullopt;
}

void release_held_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                      const std::set<std::string>& held) {
    for (const std::string& id : held) {
        state.held_hid.insert(id);
        const UsbDeviceInfo* now = find_device(state.last_scan, id);
        if (!now || state.pending_hid.contains(id)) continue;  // absent, or held again by this run
        if (!now->disabled) {
            state.held_hid.erase(id);
            continue;
        }
        auto found = state.disabled_hid.find(id);
        if (found == state.disabled_hid.end()) continue;
        const bool denied = access.policy &&
                            records::evaluate_hid(*access.policy, true, now->hardware_ids) == records::HidVerdict::Deny;
        if (denied) {
            state.held_hid.erase(id);
            continue;
        }
        (void)enable_disabled_hid(state, ports, access, id);
    }
}

std::optional<StoreStatus> store_hid_approval(const records::StoreContext& context, records::HidPolicyStore& store,
                                              const UsbDeviceInfo& device) {
    auto saved = records::approve_hid(context, store, hid_approval_prefix(device), device.friendly_name);
    if (saved) return std::nullopt;
    return StoreStatus{"approval save failed: " + saved.error().message(), true};
}

std::optional<StoreStatus> store_hid_deny(const records::StoreContext& context, records::HidPolicyStore& store,
                                          const UsbDeviceInfo& device) {
    auto saved = records::deny_hid(context, store, hid_approval_prefix(device));
    if (saved) return std::nullopt;
    return StoreStatus{"deny save failed: " + saved.error().message(), true};
}

std::optional<StoreStatus> store_hid_mode(const records::StoreContext& context, records::HidPolicyStore& store,
                                          records::HidMode mode) {
    store.policy.mode = mode;
    auto saved = records::save_hid_policy(context, store);
    if (saved) return std::nullopt;
    return StoreStatus{"mode save: " + saved.error().message(), true};
}

}  // namespace mwb::app
