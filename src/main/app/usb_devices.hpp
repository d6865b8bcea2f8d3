#pragma once
// The USB bus as the run knows it: the last enumeration and its forest, the
// human-input devices the HID guard holds back waiting for the examiner's
// decision (by instance id), and the topology view's own state. The rescan
// and the actions that change it are in usb_tree.hpp. The HID guard's thread
// keeps the bus in a `UsbDevices` of its own; the window's copy takes in
// the bus from each outcome and keeps the fields marked as the window's.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/time.hpp"
#include "usb_enum/topology.hpp"

namespace mwb::app {

// A human-input device waiting for approval: its record as enumerated.
using PendingHid = UsbDeviceInfo;

// A human-input device the guard meant to hold back but could not disable:
// it is live. Kept until a disable succeeds (the guard tries again at every
// rescan, and on RETRY), the examiner enables it, or it leaves.
struct LiveHid {
    UsbDeviceInfo device;
    bool denied = false;  // denied by the policy; otherwise it waits for approval
    std::string error;    // why the last disable failed
    bool operator==(const LiveHid&) const = default;
};

// A human-input device that was already disabled when the run's first
// enumeration found it (an earlier run, or someone else, disabled it).
struct DisabledHid {
    UsbDeviceInfo device;
    std::optional<std::string> error;  // why the examiner's last enable or approval failed
    bool operator==(const DisabledHid&) const = default;
};

// The topology view's requests of one frame, applied in this order.
struct TopologyActions {
    std::optional<std::string> disable;  // instance id
    std::optional<std::string> enable;
    std::optional<std::string> restart;
    std::optional<std::string> approve_as_hid;  // a pending device
    bool refresh = false;
};

// The topology view's filter, selection, fold state and check boxes, kept
// for the run and keyed by instance id so they survive rescans.
struct TopologyViewState {
    std::string filter;  // as typed
    std::optional<std::string> selected;
    // Fold state; an id without an entry is expanded.
    std::unordered_map<std::string, bool> expanded;
    bool show_disabled = false;
    bool show_hubs = false;
};

// A topology action on one device that failed, shown in the TOPOLOGY view
// until the same action on the same device succeeds or the device leaves.
struct TopologyFailure {
    std::string action;  // "disable", "enable", "restart"
    std::string id;      // instance id
    std::string device;  // the device's name when it was listed, else its id
    std::string text;    // "{action} failed: {error}"
    bool operator==(const TopologyFailure&) const = default;
};

struct UsbDevices {
    // When the last enumeration started, whatever its outcome (the window's:
    // when it last asked the guard for a rescan).
    std::optional<SystemTime> last_tree_refresh;
    // Rescan in the next frame (the window's).
    bool rescan_requested = false;
    // The guard has not yet answered the window's last rescan (the window's).
    bool rescan_in_flight = false;
    // A successful enumeration of this run recorded the devices present.
    bool baseline_taken = false;
    std::vector<TreeNode> tree;  // the forest of the last successful enumeration
    std::vector<UsbDeviceInfo> last_scan;
    std::optional<std::string> tree_error;
    std::map<std::string, PendingHid> pending_hid;    // by instance id
    std::map<std::string, LiveHid> live_hid;          // by instance id
    std::map<std::string, DisabledHid> disabled_hid;  // by instance id
    // The devices the guard disabled to wait for a decision and that no
    // decision has released yet (approved, denied, enabled or disabled from
    // TOPOLOGY), also while they are unplugged or dismissed: kept in the
    // data folder, the next start enables them again.
    std::set<std::string> held_hid;
    // Instance ids (ASCII upper case) of the USB devices whose arrival was
    // heard since the last successful enumeration: each is judged as new,
    // also when the enumeration before listed it (unplugged and plugged in
    // again in between).
    std::set<std::string> heard_arrivals;
    // When each of them was heard (the notification's Unix ms), by the same id.
    std::map<std::string, std::uint64_t> heard_at_ms;
    // For a device the guard disabled after hearing it arrive running: the
    // ms from the notification to the return of the disabling call, by
    // instance id (kept when it leaves: plugged in again, it comes back
    // disabled and never runs).
    std::map<std::string, std::uint64_t> hold_ms;
    // The arrivals the program's own enables and restarts of device nodes
    // cause, by instance id (ASCII upper case): one arrival each, heard
    // before the time given, is not taken for a plug-in.
    std::map<std::string, SystemTime> own_arrivals;
    TopologyViewState topology;                      // the window's
    std::vector<TopologyFailure> topology_failures;  // in the order they happened
};

}  // namespace mwb::app
