#pragma once
// The USB tree and the HID guard's state for the run: the last enumeration
// and its forest, the devices waiting for the examiner's approval, and the
// topology view's own state; with the rescan and its HID pass, the topology
// actions and the HID guard's decisions that change them.
//
// The HID guard's thread (hid_guard.hpp) runs the rescan, at once when a
// human-input or USB device interface arrives, every 2.5 s when the window
// asks and when the examiner asks. The first successful enumeration of a run
// only records the devices present (the examiner's own keyboard and mouse are
// not judged while they stay attached) and lists the human-input devices
// found disabled. Every later one judges the human-input devices that are
// new: absent from the enumeration before, human-input only since then, or
// heard arriving since then (plugged in again: the guard trusts no port). A
// denied device is disabled persistently and audited ("hid-deny:{id}"); a
// device that needs approval is disabled persistently too (a re-plug makes a
// new node, which would start) and listed while it is present. A disable
// counts once the node's status shows it stopped. A disable that fails, or
// leaves the node running, leaves the device live: it is audited as such for a
// denied device ("hid-deny-failed:{id} ({error})"), listed as live with its
// own error, and tried again at every rescan. A pending device found enabled
// again (enabled by someone else between two rescans) is disabled again.
// The time from a held device's arrival notification to the return of the
// call that disabled it is kept for its row.
//
// The functions over a `UsbDevices` and the ports run on the guard's thread;
// the store's half of the examiner's decisions (store_hid_*) runs on the
// window's, which owns the HID guard store. Nothing here includes the GUI
// toolkit.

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

// How often the window asks for a rescan without being asked itself.
inline constexpr std::chrono::milliseconds usb_rescan_interval{2500};

struct UsbTreePorts {
    platform::DeviceTree& tree;
    platform::DeviceNodes& nodes;
    const platform::Clock& clock;
};

// What the rescan and the decisions reach besides the bus: the HID policy as
// the window last published it (null while the store is unavailable: no HID
// pass), the HID guard's status line and the audit entries, which the window
// writes in the order they were made.
struct HidGuardAccess {
    const records::HidPolicy* policy = nullptr;
    std::optional<StoreStatus>& hid_status;
    std::function<void(audit::AuditEvent)> audit;
    // Keeps the list of held devices in the data folder; called with the
    // list before a device that joins it is disabled (none: not kept).
    std::function<void(const std::set<std::string>&)> save_held = {};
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

// The instance id a device-interface path names ("\\?\USB#VID_1&PID_2#SN#{guid}"
// names USB\VID_1&PID_2\SN), in ASCII upper case; nullopt for another form.
std::optional<std::string> instance_id_of_interface_path(std::string_view path);
// The arrival of a USB device interface was heard at `now`: its device is
// judged as new at the next rescan, unless the arrival is the one the
// program's own enable or restart of that node announced. `heard_at_ms`, the
// listener's time of the notification, starts the device's hold time.
void note_usb_arrival(UsbDevices& state, std::string_view interface_path, SystemTime now,
                      std::optional<std::uint64_t> heard_at_ms = std::nullopt);

// The prefix an approval or a deny stores: "USB\VID_{:04X}&PID_{:04X}" when
// both ids are known, else the first hardware id, else the instance id.
std::string hid_approval_prefix(const UsbDeviceInfo& device);

// Applies one frame's topology requests: disable ("disable:{id}" audited),
// enable ("enable:{id}" audited; an enabled device leaves the pending, live
// and disabled lists: the examiner chose to let it run), restart, approval
// of a device the guard holds (approve_held_hid; the window has stored the
// approval), then the rescan, which follows every request so the forest
// shows its effect at once. Failures go to the HID guard's status line and
// each keeps its own line in `topology_failures` until the same action on
// the same device succeeds or the device is no longer listed; an approval
// that cannot be made says why there in the same way (also "the HID guard
// policy is unavailable").
void handle_topology_action(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                            TopologyActions actions);

// The device the guard holds under `instance_id` (pending, live or found
// disabled at the start), as the window last took it in; null for none.
const UsbDeviceInfo* held_hid_device(const UsbDevices& state, std::string_view instance_id);
// Whether APPROVE applies to the held device: pending, live while waiting for
// approval, or found disabled at the start (not a live denied one).
bool hid_approvable(const UsbDevices& state, std::string_view instance_id);

// The HID guard view's decisions on a held device, the node's side; an id
// the guard does not hold changes nothing.
// APPROVE (the window has stored the approval): a pending device is enabled
// and dropped, its failure not shown (it stays disabled, the safe side); a
// live device waiting for approval is dropped (it runs already); a device
// found disabled at the start is enabled as ENABLE does. Returns why nothing
// was done: "it is denied by the HID guard policy; an approval does not lift
// a deny", "it is not waiting for approval", or the failed enable's error.
std::optional<std::string> approve_held_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                                            std::string_view instance_id);
// DENY (the window has stored the deny): a pending device, or a live one
// waiting for approval, is disabled persistently and dropped; when the
// disable fails the device is listed as live, denied, with the error.
void deny_held_hid(UsbDevices& state, const UsbTreePorts& ports, std::string_view instance_id);
// DISMISS: drops the entry; the node keeps its state (and stays on the held
// list: the next start enables it).
void dismiss_pending_hid(UsbDevices& state, std::string_view instance_id);

// At the start, the list of devices the last run held: each joins the held
// list; each present and found disabled at the start is enabled as ENABLE
// does ("enable:{id}" audited) and leaves it, unless the policy denies it
// (it stays disabled, listed as found disabled); one present and running
// leaves it; one absent stays on it.
void release_held_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                      const std::set<std::string>& held);

// RETRY on a live device: disables it again (persistently when it was
// denied); on success a denied device leaves the list ("hid-deny:{id}"
// audited) and one waiting for approval becomes pending; a failure keeps it
// listed with the new error.
void retry_live_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access, std::string_view instance_id);
// ENABLE and APPROVE on a device found disabled at the start: the node is
// enabled ("enable:{id}" audited) and the device leaves the list (APPROVE's
// approval the window has stored). A failed enable keeps it listed with the
// error, which is returned.
std::optional<std::string> enable_disabled_hid(UsbDevices& state, const UsbTreePorts& ports, HidGuardAccess& access,
                                               std::string_view instance_id);

// The store's half, on the window's thread. Each change is saved at once; a
// failed save returns its status line and the change holds for the run.
// The approval of `device` under hid_approval_prefix, its friendly name the
// label: "approval save failed: {}".
std::optional<StoreStatus> store_hid_approval(const records::StoreContext& context, records::HidPolicyStore& store,
                                              const UsbDeviceInfo& device);
// The deny of `device`'s prefix: "deny save failed: {}".
std::optional<StoreStatus> store_hid_deny(const records::StoreContext& context, records::HidPolicyStore& store,
                                          const UsbDeviceInfo& device);
// The mode: "mode save: {}".
std::optional<StoreStatus> store_hid_mode(const records::StoreContext& context, records::HidPolicyStore& store,
                                          records::HidMode mode);

}  // namespace mwb::app
