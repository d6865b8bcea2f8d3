#pragma once
// The simulated machine's device tree: device nodes with instance ids, raw
// properties as SetupAPI hands them out, parents, node status and problem. It
// answers the device tree and device nodes ports; enabling, disabling and
// restarting a node change its state and are recorded as machine effects.
//
// Devices are listed in the order they were added. A device-information set
// is a snapshot of the devices at the time it was opened (and must not outlive
// the tree); the Configuration Manager's calls see the live tree. Instance ids are compared without regard
// to ASCII case, as Windows compares them.
//
// Enabling a disabled node announces the arrival of its interface again, as
// Windows does when the device starts.
//
// Disables are as Windows keeps them: a persistent one (CM_DISABLE_PERSIST)
// is noted under the instance id and holds for a node of that id plugged in
// again and across a restart of Windows (`restart_windows`); one without it
// lasts only as long as the node: a re-plug makes a new node, started, and
// so does a restart. A device may need a restart to be disabled
// ("disable_needs_restart"): the call succeeds, the node keeps running with
// the problem CM_PROB_NEED_RESTART, and the disable takes effect at the
// restart. CM_Setup_DevNode takes only its documented flags (READY, RESET);
// READY starts a node that CM_Query_And_Remove_SubTreeW stopped and leaves a
// started node as it is.
//
// A keyboard (a node of the class "Keyboard") types while it and every node
// above it are started: each span it was live is recorded as the effect
// "keyboard live {id} for {n} ms" when it ends (a disable, a removal, an
// unplug, a restart).
//
// Devices can arrive and leave while a program runs: at once (`arrive`,
// `leave`) or on the scenario's USB timeline, played from another thread
// (`apply_due_events`). An arrival or departure queues the device-interface
// notification Windows sends: the human-input class for a device of the HID
// enumerator, the USB device class for the others. The ports and these
// changes take the tree's lock; `find` and the fault setters are for a test's
// own thread while nothing else changes the tree.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "base/result.hpp"
#include "common/time.hpp"
#include "platform/device_nodes.hpp"
#include "platform/device_tree.hpp"

namespace mwb::sim {

class Machine;

// Configuration Manager results the simulation gives.
inline constexpr platform::ConfigRet cr_invalid_devnode = 0x05;
inline constexpr platform::ConfigRet cr_no_such_devnode = 0x0D;

// The calls a device can be told to fail.
enum class DeviceCall : std::uint8_t {
    InstanceIdLength,  // SetupDiGetDeviceInstanceIdW without a buffer then gives 0
    InstanceId,        // SetupDiGetDeviceInstanceIdW into the buffer
    GetParent,         // CM_Get_Parent of this device
    DeviceIdSize,      // CM_Get_Device_ID_Size of this device (as someone's parent)
    DeviceId,          // CM_Get_Device_IDW of this device
    NodeStatus,        // CM_Get_DevNode_Status
    Locate,            // CM_Locate_DevNodeW
    Enable,            // CM_Enable_DevNode
    Disable,           // CM_Disable_DevNode
    Setup,             // CM_Setup_DevNode
    Remove,            // CM_Query_And_Remove_SubTreeW
};

// How one registry property answers instead of its stored value.
struct PropertyFault {
    platform::PropertySize probe;  // what the call without a buffer reports
    bool read_fails = false;       // the read into the buffer fails
};

struct DeviceNode {
    std::string instance_id;
    std::optional<std::string> parent_id;                             // absent: CM_Get_Parent finds none
    std::map<std::uint32_t, platform::RawBytes> registry_properties;  // SPDRP code to the value's bytes
    std::map<platform::DevPropKey, platform::DeviceProperty> device_properties;
    std::uint32_t status = platform::dn_driver_loaded | platform::dn_started | platform::dn_disableable;
    std::uint32_t problem = 0;
    std::uint32_t restarts = 0;  // starts again by CM_Setup_DevNode
    // A disable succeeds but only takes effect at a restart of Windows.
    bool disable_needs_restart = false;
    // CM_Query_And_Remove_SubTreeW stopped it; CM_Setup_DevNode READY starts it.
    bool removed = false;
    // A keyboard that types: since when (absent while it does not).
    std::optional<SystemTime> typing_since;

    std::map<std::uint32_t, PropertyFault> property_faults;
    std::map<DeviceCall, std::uint32_t> failures;  // the call's CONFIGRET, or for SetupAPI calls its error code

    void set_text(std::uint32_t property, std::string_view text);
    bool disabled() const { return (status & platform::dn_has_problem) != 0 && problem == platform::cm_prob_disabled; }
};

// A REG_SZ value's bytes: the text as little-endian UTF-16 with its NUL.
platform::RawBytes reg_sz(std::string_view text);
// A REG_MULTI_SZ value's bytes: each item with its NUL, then one more NUL.
platform::RawBytes reg_multi_sz(std::span<const std::string> items);

class DeviceTree {
public:
    explicit DeviceTree(Machine& machine);
    ~DeviceTree();
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    // The scenario section: an array of device objects, added in order (a
    // parent before its children). Fields: "id" (required), "parent",
    // "enumerator", "friendly_name", "description", "class_guid", "class",
    // "manufacturer", "location", "bus_reported" (texts), "hardware_ids",
    // "compatible_ids" (arrays of texts), "problem" (a problem number; the node then has one),
    // "fail_calls" (an object from "locate", "enable", "disable", "setup" or
    // "remove" to the CONFIGRET that call then returns, 51 for access
    // denied), "disable_needs_restart" (true: a disable waits for a restart).
    Result<void> load_section(const json::Value& section);
    // The scenario section "usb_timeline": [{"at_ms": n, "arrive": device} |
    // {"at_ms": n, "leave": "instance id"}...], at_ms counted from the
    // machine's clock when the scenario is loaded.
    Result<void> load_timeline(const json::Value& section);
    // Applies the timeline events whose time has come; returns how many.
    std::size_t apply_due_events();
    std::optional<SystemTime> next_event_time() const;
    // A device plugged in now (with its notification), and one unplugged now
    // with every device under it (with the notification of each).
    Result<void> arrive(DeviceNode device);
    Result<void> leave(std::string_view instance_id);
    // One device object of the scenario's form: a device arrives.
    Result<void> add_device(const json::Value& device);
    // Adds a device; its parent, when it names one, must be present and its id new.
    Result<void> add_device(DeviceNode device);
    // Removes the device and every device under it, as unplugging does.
    Result<void> remove_device(std::string_view instance_id);
    // Windows restarts: every node is made again from what Windows keeps, so
    // a node disabled persistently is disabled and every other one starts
    // (removed nodes, and disables without persist or that waited for the
    // restart, end). Recorded as "windows restart".
    void restart_windows();
    // Whether Windows keeps a persistent disable for the instance id.
    bool disabled_persistently(std::string_view instance_id) const;

    DeviceNode* find(std::string_view instance_id);
    // A copy of the device as it stands now; safe while another thread uses
    // the ports.
    std::optional<DeviceNode> node(std::string_view instance_id) const;
    // Changes a present device under the tree's lock (a fault to inject, a
    // property that changes) while another thread may use the ports; false
    // when the device is absent.
    bool change(std::string_view instance_id, const std::function<void(DeviceNode&)>& edit);
    std::optional<platform::DevInst> devinst_of(std::string_view instance_id) const;
    std::size_t size() const { return nodes_.size(); }

    // Faults of the device-information set: the open fails with `error`, or
    // the enumeration fails with `error` at `index`.
    void fail_open(std::optional<std::uint32_t> error) { open_error_ = error; }
    void fail_enum_at(std::uint32_t index, std::uint32_t error) { enum_failure_ = {index, error}; }

    // The set's open and destroy and every device-node call, one line each:
    // "CM_Disable_DevNode USB\VID_1&PID_2\X flags=0x8 -> 0x0".
    const std::vector<std::string>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }

    platform::DeviceTree& tree_port();
    platform::DeviceNodes& nodes_port();

private:
    struct Entry {
        platform::DevInst devinst;
        DeviceNode node;
    };
    class InfoSet;
    class TreePort;
    class NodesPort;

    Entry* entry_of(platform::DevInst devinst);
    Entry* entry_of(std::string_view instance_id);
    std::string name_of(platform::DevInst devinst);
    void log_call(std::string line) { calls_.push_back(std::move(line)); }
    std::optional<platform::ConfigRet> injected(Entry& e, DeviceCall call);

    Machine& machine_;
    std::vector<Entry> nodes_;
    platform::DevInst next_devinst_ = 1;
    struct TimelineEvent {
        SystemTime at;
        std::optional<DeviceNode> arrive;
        std::string leave;
    };
    Result<void> add_locked(DeviceNode device);
    Result<std::vector<std::string>> remove_locked(std::string_view instance_id);
    void notify(std::uint32_t event, std::string_view instance_id);
    // Starts or ends each keyboard's typing span after a change of the tree.
    void note_typing();
    void end_typing(DeviceNode& d);
    bool runs(const Entry& e);

    mutable std::mutex mutex_;
    std::set<std::string> persistent_disables_;  // instance ids, ASCII upper case
    std::vector<TimelineEvent> timeline_;        // in time order
    std::optional<std::uint32_t> open_error_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> enum_failure_;
    std::vector<std::string> calls_;
    std::unique_ptr<TreePort> tree_port_;
    std::unique_ptr<NodesPort> nodes_port_;
};

}  // namespace mwb::sim
