#pragma once
// The USB tree and the HID guard's state for the run: the last enumeration
// and its forest, the devices waiting for the examiner's approval, and the
// topology view's own state; with the rescan and its HID pass, the topology
// actions and the HID guard's decisions that change them.
//
// The rescan re-enumerates the bus on the GUI thread every 2.5 s, at once
// when a human-input or USB device interface arrives, and when the examiner
// asks. The first successful enumeration of a run only records the devices
// present (the examiner's own keyboard and mouse are never judged); every
// later one judges the human-input devices absent from the one before. A
// denied device is disabled persistently and audited ("hid-deny:{id}"); a
// device that needs approval is disabled until Windows restarts and listed.
//
// GUI thread only. Nothing here includes the GUI toolkit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audit_log/audit_entry.hpp"
#include "common/time.hpp"
#include "platform/clock.hpp"
#include "platform/device_nodes.hpp"
#include "platform/device_tree.hpp"
#include "records/hid_policy.hpp"
#include "usb_enum/topology.hpp"
#include "usb_enum/usb_device.hpp"
#include "app/stores.hpp"
#include "app/usb_devices.hpp"

namespace mwb::app {

// How often the frame rescans the bus without being asked.
inline constexpr std::chrono::milliseconds usb_rescan_interval{2500};

struct UsbTreePorts {
    platform::DeviceTree& tree;
    platform::DeviceNodes& nodes;
    const platform::Clock& clock;
};

// What the rescan and the decisions reach of the application: the HID guard
// store (absent when it failed to load), the HID guard's status line and the
// one road into the audit log.
struct HidGuardAccess {
    const records::StoreContext& store_context;
    std::optional<records::HidPolicyStore>& hid_policy;
    std::optional<StoreStatus>& hid_status;
    std::function<void(audit::AuditEvent)> audit;
};

// Whether the frame starting at `now` must rescan: never rescanned yet, a
// rescan was asked for, the last one started 2.5 s ago or more, or the clock
// went back behind it.
bool usb_rescan_due(const UsbDevices& state, SystemTime now);
// How long until the rescan falls due (zero when it is due).
std::chrono::milliseconds usb_rescan_wait(const UsbDevices& state, SystemTime now);

// Re-enumerates, runs the HID pass over the new human-input devices and
// rebuilds the forest. A failed enumeration sets "USB tree refresh failed: {}"
// and keeps the forest, the list and the pending devices.
void refresh_usb_tree(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access);

// The prefix an approval or a deny stores: "USB\VID_{:04X}&PID_{:04X}" when
// both ids are known, else the first hardware id, else the instance id.
std::string hid_approval_prefix(const UsbDeviceInfo& device);

// Applies one frame's topology requests: disable ("disable:{id}" audited),
// enable ("enable:{id}" audited), restart, approval of a pending device,
// then the rescan, which follows every request so the forest shows its
// effect at once. Failures go to the HID guard's status line and each keeps
// its own line in `topology_failures` until the same action on the same
// device succeeds or the device is no longer listed.
void handle_topology_action(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                            TopologyActions actions);

// The HID guard view's decisions on a pending device; an id that is not
// pending changes nothing.
// APPROVE: stores the approval (when the store is there), enables the node
// and drops the entry; their failures are not shown.
void approve_pending_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                         std::string_view instance_id);
// DENY: stores the deny ("deny save failed: {}" when the save fails; the deny
// still holds for the run), then disables the node persistently. When the
// disable fails the device stays listed and "disable failed: {}" is shown.
void deny_pending_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                      std::string_view instance_id);
// DISMISS: drops the entry; the node keeps its state.
void dismiss_pending_hid(UsbDevices& state, std::string_view instance_id);

// Sets and saves the HID guard's mode ("mode save: {}" when the save fails;
// the mode holds for the run). Nothing happens without a store.
void set_hid_mode(HidGuardAccess& access, records::HidMode mode);

}  // namespace mwb::app
