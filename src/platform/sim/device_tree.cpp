/*
 * A simulated device tree for the simulated machine: entries that pair a device instance number
 * with a device node. Nodes come from scenario JSON, from calls at run time and from a timed list
 * of arrivals and departures. Three views share the entries under one mutex. InfoSet is a copy
 * taken when opened and answers SetupDi-style queries. TreePort answers Configuration Manager
 * queries on the live list. NodesPort runs enable, disable, setup and remove, logging each call,
 * recording its effect on the machine and failing where a node is set to fail. Arrival and removal
 * notifications are posted after the lock is released, and keyboard nodes are timed while they
 * run.
 */
#include "platform/sim/device_tree.hpp"

#include <algorithm>
#include <cstdio>

#include "common/ascii.hpp"
#include "common/utf16.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/notifications.hpp"
#include "platform/sim/scenario_reader.hpp"
#include "platform/sim/win_errors.hpp"

namespace mwb::sim {
namespace {

using platform::cm_disable_persist;
using platform::cm_prob_disabled;
using platform::cm_prob_need_restart;
using platform::ConfigRet;
using platform::DevInst;
using platform::dn_has_problem;
using platform::dn_started;
using platform::error_invalid_data;
using platform::error_no_more_items;
using platform::error_not_found;
using platform::RawBytes;

// Returned by device_id when the caller's unit count cannot hold the id and its terminator.
constexpr ConfigRet cr_buffer_small = 0x1A;

// Instance ids match ignoring ASCII case, so "USB\VID_1" and "usb\vid_1" name one device.
bool same_id(std::string_view a, std::string_view b) { return equals_ignore_ascii_case(a, b); }

// Each UTF-16 unit becomes two bytes, low byte first: u'A' (0x0041) gives 0x41 0x00.
void append_units(RawBytes& out, std::u16string_view units) {
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

// 26 gives "0x1A"; 16 bytes hold "0x", eight hex digits and the terminator.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
    return buf;
}

// `value` in a zeroed buffer of `size` bytes, or nullopt when it does not fit.
std::optional<RawBytes> in_buffer(const RawBytes& value, std::size_t size) {
    // A value exactly as long as `size` fits. A 4-byte value in a size of 6 comes back as those 4
    // bytes followed by 2 zero bytes.
    if (value.size() > size) return std::nullopt;
    RawBytes buffer(size, 0);
    std::copy(value.begin(), value.end(), buffer.begin());
    return buffer;
}

// Reads one device object. Every member must be a known field, or the whole device fails with that
// field named.
Result<DeviceNode> device_from_json(const json::Value& v) {
    if (!v.is_object()) return fail(Error::invalid_data("a device must be an object"));
    DeviceNode d;
    bool has_id = false;
    // JSON names of text fields, each with the registry property code set_text stores it under as
    // REG_SZ bytes.
    static constexpr std::pair<std::string_view, std::uint32_t> text_fields[] = {
        {"enumerator", 22}, {"friendly_name", 12}, {"description", 0}, {"class_guid", 8},
        {"class", 7},       {"manufacturer", 11},  {"location", 13},
    };
    for (const auto& [name, value] : v.items()) {
        auto text_field = std::find_if(std::begin(text_fields), std::end(text_fields),
                                       [&](const auto& f) { return f.first == name; });
        // All of these must be strings; a failure's message is prefixed with the field's name.
        if (name == "id" || name == "parent" || name == "bus_reported" || text_field != std::end(text_fields)) {
            auto text = json::read_string(value);
            if (!text) return fail(Error::invalid_data("`" + name + "`: " + text.error().message()));
            if (name == "id") {
                d.instance_id = std::move(*text);
                has_id = true;
            } else if (name == "parent") {
                d.parent_id = std::move(*text);
            } else if (name == "bus_reported") {
                // bus_reported goes to the device properties under a string type, not to the
                // registry properties.
                d.device_properties[platform::devpkey_bus_reported_device_desc] = {platform::devprop_type_string,
                                                                                   reg_sz(*text)};
            } else {
                d.set_text(text_field->second, *text);
            }
        } else if (name == "hardware_ids" || name == "compatible_ids") {
            auto ids = json::read_array<std::string>(value, json::read_string);
            if (!ids) return fail(Error::invalid_data("`" + name + "`: " + ids.error().message()));
            // Both lists become REG_MULTI_SZ bytes, hardware ids under property 1 and compatible
            // ids under property 2.
            d.registry_properties[name == "hardware_ids" ? 1u : 2u] = reg_multi_sz(*ids);
        } else if (name == "fail_calls") {
            if (!value.is_object()) return fail(Error::invalid_data("`fail_calls` must be an object"));
            static constexpr std::pair<std::string_view, DeviceCall> calls[] = {{"locate", DeviceCall::Locate},
                                                                                {"enable", DeviceCall::Enable},
                                                                                {"disable", DeviceCall::Disable},
                                                                                {"setup", DeviceCall::Setup},
                                                                                {"remove", DeviceCall::Remove}};
            // Each member names a call and the ConfigRet that call returns for this node. A name
            // outside the five listed fails the device.
            for (const auto& [call_name, cr] : value.items()) {
                auto call = std::find_if(std::begin(calls), std::end(calls),
                                         [&](const auto& c) { return c.first == call_name; });
                if (call == std::end(calls))
                    return fail(Error::invalid_data("`fail_calls`: unknown call `" + call_name + "`"));
                auto code = json::read_u32(cr);
                if (!code) return fail(Error::invalid_data("`fail_calls`: " + code.error().message()));
                d.failures[call->second] = *code;
            }
        } else if (name == "disable_needs_restart") {
            auto needs = json::read_bool(value);
            if (!needs) return fail(Error::invalid_data("`disable_needs_restart`: " + needs.error().message()));
            d.disable_needs_restart = *needs;
        } else if (name == "problem") {
            auto problem = json::read_u32(value);
            if (!problem) return fail(Error::invalid_data("`problem`: " + problem.error().message()));
            d.problem = *problem;
            // A nonzero problem marks the node as having a problem and not started; a problem of 0
            // leaves the status alone.
            if (d.problem != 0) d.status = (d.status | dn_has_problem) & ~dn_started;
        } else {
            return fail(Error::invalid_data("unknown field `" + name + "`"));
        }
    }
    // Checked only after all members were read, so `id` may come anywhere in the object.
    if (!has_id) return fail(Error::invalid_data("missing field `id`"));
    return d;
}

}  // namespace

// Replaces any earlier value of the property.
void DeviceNode::set_text(std::uint32_t property, std::string_view text) {
    registry_properties[property] = reg_sz(text);
}

// UTF-16LE text plus one NUL unit: "ab" gives 61 00 62 00 00 00, and an empty text gives two zero
// bytes.
RawBytes reg_sz(std::string_view text) {
    RawBytes out;
    append_units(out, utf16::from_utf8(text));
    append_units(out, std::u16string_view(u"\0", 1));
    return out;
}

// Each item ends with a NUL unit and one more NUL closes the list: {"a","b"} gives 5 units (10
// bytes), and an empty list gives 2 bytes.
RawBytes reg_multi_sz(std::span<const std::string> items) {
    RawBytes out;
    for (const std::string& item : items) {
        append_units(out, utf16::from_utf8(item));
        append_units(out, std::u16string_view(u"\0", 1));
    }
    append_units(out, std::u16string_view(u"\0", 1));
    return out;
}

// --- the device-information set: a snapshot of the devices -----------------

class DeviceTree::InfoSet final : public platform::DeviceInfoSet {
public:
    // The entries are copied from the tree when the set is opened, so nodes added, changed or
    // removed later are not seen through this set. The tree itself must outlive the set.
    InfoSet(DeviceTree& owner, std::vector<Entry> entries) : owner_(owner), entries_(std::move(entries)) {}
    // The destroy call is logged under the tree's lock.
    ~InfoSet() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.log_call("SetupDiDestroyDeviceInfoList");
    }

    Result<DevInst> enum_device(std::uint32_t index) override {
        std::lock_guard lock(owner_.mutex_);
        // An injected enumeration failure is checked before the range, so it also fires at an
        // index past the end.
        if (owner_.enum_failure_ && owner_.enum_failure_->first == index) {
            return fail(os_error(owner_.enum_failure_->second));
        }
        // ERROR_NO_MORE_ITEMS past the last entry is what ends a caller's enumeration loop.
        if (index >= entries_.size()) return fail(os_error(error_no_more_items));
        return entries_[index].devinst;
    }

    // Size probe of the two-step read. A present property reports its byte size with
    // ERROR_INSUFFICIENT_BUFFER, and a missing one reports 0 with ERROR_INVALID_DATA. A fault set
    // for the property replaces both answers with its probe.
    platform::PropertySize registry_property_size(std::uint32_t index, std::uint32_t property) override {
        const DeviceNode& d = node(index);
        if (auto f = d.property_faults.find(property); f != d.property_faults.end()) return f->second.probe;
        auto it = d.registry_properties.find(property);
        if (it == d.registry_properties.end()) return {0, error_invalid_data};
        return {static_cast<std::uint32_t>(it->second.size()), error_insufficient_buffer};
    }

    std::optional<RawBytes> registry_property(std::uint32_t index, std::uint32_t property,
                                              std::uint32_t size) override {
        const DeviceNode& d = node(index);
        // A fault fails the read only when read_fails is set; otherwise the read goes on normally.
        if (auto f = d.property_faults.find(property); f != d.property_faults.end() && f->second.read_fails) {
            return std::nullopt;
        }
        auto it = d.registry_properties.find(property);
        if (it == d.registry_properties.end()) return std::nullopt;
        // A size too small for the value gives nullopt, the same answer as a missing property.
        return in_buffer(it->second, size);
    }

    platform::PropertySize device_property_size(std::uint32_t index, const platform::DevPropKey& key) override {
        const DeviceNode& d = node(index);
        auto it = d.device_properties.find(key);
        // A missing device property reports ERROR_NOT_FOUND, not the ERROR_INVALID_DATA of a
        // registry property.
        if (it == d.device_properties.end()) return {0, error_not_found};
        return {static_cast<std::uint32_t>(it->second.data.size()), error_insufficient_buffer};
    }

    std::optional<platform::DeviceProperty> device_property(std::uint32_t index, const platform::DevPropKey& key,
                                                            std::uint32_t size) override {
        const DeviceNode& d = node(index);
        auto it = d.device_properties.find(key);
        if (it == d.device_properties.end()) return std::nullopt;
        auto data = in_buffer(it->second.data, size);
        if (!data) return std::nullopt;
        return platform::DeviceProperty{it->second.type, std::move(*data)};
    }

    std::uint32_t instance_id_length(std::uint32_t index) override {
        const DeviceNode& d = node(index);
        if (d.failures.contains(DeviceCall::InstanceIdLength)) return 0;
        // Counted in UTF-16 units with the terminator: "ab" gives 3. An injected failure reports
        // 0.
        return static_cast<std::uint32_t>(utf16::from_utf8(d.instance_id).size() + 1);
    }

    std::optional<RawBytes> instance_id(std::uint32_t index, std::uint32_t length) override {
        const DeviceNode& d = node(index);
        if (d.failures.contains(DeviceCall::InstanceId)) return std::nullopt;
        // Units become bytes, so a length of 3 for "ab" is a 6-byte buffer that fits exactly.
        return in_buffer(reg_sz(d.instance_id), std::size_t{length} * 2);
    }

private:
    // at() throws std::out_of_range for an index past the snapshot; it reads the set's own copy,
    // not the tree's list.
    const DeviceNode& node(std::uint32_t index) const { return entries_.at(index).node; }

    DeviceTree& owner_;
    std::vector<Entry> entries_;
};

// --- the Configuration Manager's queries on the live tree -------------------

class DeviceTree::TreePort final : public platform::DeviceTree {
public:
    // Each query locks and finds the node by number in the live list, so a node removed since a
    // set was opened answers CR_INVALID_DEVNODE.
    explicit TreePort(sim::DeviceTree& owner) : owner_(owner) {}

    Result<std::unique_ptr<platform::DeviceInfoSet>> open_present_devices() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.log_call("SetupDiGetClassDevsW");
        if (owner_.open_error_) return fail(os_error(*owner_.open_error_));
        return std::make_unique<InfoSet>(owner_, owner_.nodes_);
    }

    platform::CmResult<DevInst> get_parent(DevInst node) override {
        std::lock_guard lock(owner_.mutex_);
        Entry* e = owner_.entry_of(node);
        // An unknown number is checked before any injected failure.
        if (!e) return std::unexpected(cr_invalid_devnode);
        if (auto cr = owner_.injected(*e, DeviceCall::GetParent)) return std::unexpected(*cr);
        Entry* parent = e->node.parent_id ? owner_.entry_of(*e->node.parent_id) : nullptr;
        // A node without parent_id, or one whose parent is no longer present, has no parent to
        // report.
        if (!parent) return std::unexpected(cr_no_such_devnode);
        return parent->devinst;
    }

    platform::CmResult<std::uint32_t> device_id_size(DevInst node) override {
        std::lock_guard lock(owner_.mutex_);
        Entry* e = owner_.entry_of(node);
        if (!e) return std::unexpected(cr_invalid_devnode);
        if (auto cr = owner_.injected(*e, DeviceCall::DeviceIdSize)) return std::unexpected(*cr);
        // Unlike instance_id_length, no terminator is counted: "ab" gives 2. device_id with 2
        // units gets a 4-byte buffer for 6 bytes and fails with cr_buffer_small, so a caller needs
        // this size plus one.
        return static_cast<std::uint32_t>(utf16::from_utf8(e->node.instance_id).size());
    }

    platform::CmResult<RawBytes> device_id(DevInst node, std::uint32_t units) override {
        std::lock_guard lock(owner_.mutex_);
        Entry* e = owner_.entry_of(node);
        if (!e) return std::unexpected(cr_invalid_devnode);
        if (auto cr = owner_.injected(*e, DeviceCall::DeviceId)) return std::unexpected(*cr);
        auto buffer = in_buffer(reg_sz(e->node.instance_id), std::size_t{units} * 2);
        if (!buffer) return std::unexpected(cr_buffer_small);
        return std::move(*buffer);
    }

    platform::CmResult<platform::NodeStatus> node_status(DevInst node) override {
        std::lock_guard lock(owner_.mutex_);
        Entry* e = owner_.entry_of(node);
        if (!e) return std::unexpected(cr_invalid_devnode);
        if (auto cr = owner_.injected(*e, DeviceCall::NodeStatus)) return std::unexpected(*cr);
        // Status and problem are reported as stored.
        return platform::NodeStatus{e->node.status, e->node.problem};
    }

private:
    sim::DeviceTree& owner_;
};

// --- the device-node actions ------------------------------------------------

class DeviceTree::NodesPort final : public platform::DeviceNodes {
public:
    explicit NodesPort(sim::DeviceTree& owner) : owner_(owner) {}

    platform::CmResult<DevInst> locate(std::string_view instance_id, std::uint32_t flags) override {
        std::lock_guard lock(owner_.mutex_);
        // Starts as no-such-devnode, which a missing id keeps.
        platform::CmResult<DevInst> result = std::unexpected(cr_no_such_devnode);
        if (Entry* e = owner_.entry_of(instance_id)) {
            if (auto cr = owner_.injected(*e, DeviceCall::Locate)) {
                result = std::unexpected(*cr);
            } else {
                result = e->devinst;
            }
        }
        // Every locate is logged with its flags and result, success as cr_success.
        owner_.log_call("CM_Locate_DevNodeW " + std::string(instance_id) + " flags=" + hex(flags) + " -> " +
                        hex(result ? platform::cr_success : result.error()));
        return result;
    }

    // A node that starts again registers its interfaces again, and Windows
    // announces their arrival, as at a plug-in. An enable lifts a persistent
    // disable too.
    ConfigRet enable(DevInst node, std::uint32_t flags) override {
        std::optional<std::string> started;
        const ConfigRet cr = act(node, flags, DeviceCall::Enable, "CM_Enable_DevNode", [&](DeviceNode& d) {
            // The persistent disable is lifted whenever the call succeeds, even for a node already
            // running.
            owner_.persistent_disables_.erase(ascii_upper(d.instance_id));
            // Only a disabled node or one waiting for a restart changes; a node with some other
            // problem keeps it.
            if (d.disabled() || d.problem == cm_prob_need_restart) {
                d.problem = 0;
                d.status &= ~dn_has_problem;
                // An arrival is announced only when the node was not started, so enabling a
                // need-restart node that still runs posts nothing.
                if ((d.status & dn_started) == 0) started = d.instance_id;
                d.status |= dn_started;
            }
            return "devnode enable " + d.instance_id;
        });
        // Posted after act returned, once the tree's mutex is released.
        if (started) owner_.notify(platform::dbt_device_arrival, *started);
        return cr;
    }

    ConfigRet disable(DevInst node, std::uint32_t flags) override {
        return act(node, flags, DeviceCall::Disable, "CM_Disable_DevNode", [&](DeviceNode& d) {
            const bool persist = (flags & cm_disable_persist) != 0;
            // Remembered by upper-cased id, so add_locked and restart_windows apply it again to a
            // device with the same id.
            if (persist) owner_.persistent_disables_.insert(ascii_upper(d.instance_id));
            std::string effect = "devnode disable " + d.instance_id + (persist ? " persistent" : "");
            // A started node marked disable_needs_restart stays started with the need-restart
            // problem; any other node is disabled and stopped at once.
            if (d.disable_needs_restart && (d.status & dn_started) != 0) {
                // It runs on until Windows restarts.
                d.problem = cm_prob_need_restart;
                d.status |= dn_has_problem;
                return effect + " needs restart";
            }
            d.problem = cm_prob_disabled;
            d.status = (d.status | dn_has_problem) & ~dn_started;
            return effect;
        });
    }

    ConfigRet setup(DevInst node, std::uint32_t flags) override {
        // Any other flags still go through act, with no change and cr_invalid_flag as the answer,
        // so the call is logged and an unknown node or injected failure takes precedence.
        if (flags != platform::cm_setup_devnode_ready && flags != platform::cm_setup_devnode_reset) {
            return act(node, flags, DeviceCall::Setup, "CM_Setup_DevNode", platform::cr_invalid_flag);
        }
        std::optional<std::string> started;
        const ConfigRet cr = act(node, flags, DeviceCall::Setup, "CM_Setup_DevNode", [&](DeviceNode& d) {
            // A started node, or a disabled one, is left as it is.
            if (!d.removed) return std::string();
            d.removed = false;
            d.status |= dn_started;
            // Counts how many times setup has started the node again.
            ++d.restarts;
            started = d.instance_id;
            return "devnode start " + d.instance_id;
        });
        if (started) owner_.notify(platform::dbt_device_arrival, *started);
        return cr;
    }

    ConfigRet query_and_remove(DevInst node, std::uint32_t flags) override {
        return act(node, flags, DeviceCall::Remove, "CM_Query_And_Remove_SubTreeW", [&](DeviceNode& d) {
            // A node not started (disabled, or already removed) is left untouched; its `removed`
            // stays false, so a later setup does not start it.
            if ((d.status & dn_started) == 0) return std::string();
            d.removed = true;
            d.status &= ~dn_started;
            return "devnode remove " + d.instance_id;
        });
    }

private:
    // One call: the node looked up, an injected failure or `refused`
    // returned, else the change made (its effect recorded unless empty).
    template <class Change>
    ConfigRet act(DevInst node, std::uint32_t flags, DeviceCall call, std::string_view name, Change change,
                  ConfigRet refused = platform::cr_success) {
        std::lock_guard lock(owner_.mutex_);
        // Starts as `refused`, which a missing node or an injected failure replaces; any result
        // other than success skips the change.
        ConfigRet cr = refused;
        Entry* e = owner_.entry_of(node);
        if (!e) {
            cr = cr_invalid_devnode;
        } else if (auto injected = owner_.injected(*e, call)) {
            cr = *injected;
        }
        // Logged before the change, failures included; name_of gives "#N" for a number no entry
        // has.
        owner_.log_call(std::string(name) + " " + owner_.name_of(node) + " flags=" + hex(flags) + " -> " + hex(cr));
        if (cr != platform::cr_success) return cr;
        // e is non-null here, since success is left only when the node was found.
        if (std::string effect = change(e->node); !effect.empty()) owner_.machine_.record(std::move(effect));
        // Keyboard timing is checked again after each successful call, since the call may have
        // started or stopped a node.
        owner_.note_typing();
        return cr;
    }

    // For a call that is either refused or succeeds without changing a node.
    ConfigRet act(DevInst node, std::uint32_t flags, DeviceCall call, std::string_view name, ConfigRet refused) {
        return act(
            node, flags, call, name, [](DeviceNode&) { return std::string(); }, refused);
    }

    sim::DeviceTree& owner_;
};

// --- the tree ---------------------------------------------------------------

DeviceTree::DeviceTree(Machine& machine)
    : machine_(machine),
      tree_port_(std::make_unique<TreePort>(*this)),
      nodes_port_(std::make_unique<NodesPort>(*this)) {}

// Defined here, where TreePort and NodesPort are complete types, as the unique_ptr destructors
// need.
DeviceTree::~DeviceTree() = default;

platform::DeviceTree& DeviceTree::tree_port() { return *tree_port_; }
platform::DeviceNodes& DeviceTree::nodes_port() { return *nodes_port_; }

// Devices load in order, so a parent must be listed before its children. The first bad device
// stops loading, devices before it stay added, and the error names its index, such as
// usb_devices[2].
Result<void> DeviceTree::load_section(const json::Value& section) {
    if (!section.is_array()) return fail(Error::invalid_data("scenario: `usb_devices` must be an array"));
    for (std::size_t i = 0; i < section.size(); ++i) {
        auto added = add_device(section[i]);
        if (!added) {
            return fail(
                Error::invalid_data("scenario: usb_devices[" + std::to_string(i) + "]: " + added.error().message()));
        }
    }
    return {};
}

// Parsing happens before the lock is taken.
Result<void> DeviceTree::add_device(const json::Value& device) {
    auto d = device_from_json(device);
    if (!d) return fail(d.error());
    return add_device(std::move(*d));
}

Result<void> DeviceTree::add_device(DeviceNode device) {
    std::lock_guard lock(mutex_);
    return add_locked(std::move(device));
}

// Called with mutex_ held. Ids are compared ignoring case, and a parent must already be present.
Result<void> DeviceTree::add_locked(DeviceNode device) {
    if (device.instance_id.empty()) return fail(Error::invalid_input("a device needs an instance id"));
    if (entry_of(device.instance_id)) {
        return fail(Error::invalid_input("device `" + device.instance_id + "` is already present"));
    }
    if (device.parent_id && !entry_of(*device.parent_id)) {
        return fail(
            Error::invalid_input("parent `" + *device.parent_id + "` of `" + device.instance_id + "` is not present"));
    }
    // A device that comes back with an id disabled persistently arrives disabled.
    if (persistent_disables_.contains(ascii_upper(device.instance_id))) {
        device.problem = cm_prob_disabled;
        device.status = (device.status | dn_has_problem) & ~dn_started;
    }
    // Numbers come only from this counter, so a removed node's number is not given to a later one.
    nodes_.push_back({next_devinst_++, std::move(device)});
    note_typing();
    return {};
}

Result<void> DeviceTree::remove_device(std::string_view instance_id) {
    std::lock_guard lock(mutex_);
    auto removed = remove_locked(instance_id);
    if (!removed) return fail(removed.error());
    return {};
}

// Called with mutex_ held. `gone` grows while it is walked, collecting every descendant: removing
// A with child B and grandchild C gives {A, B, C}. The index loop keeps working as push_back
// reallocates.
Result<std::vector<std::string>> DeviceTree::remove_locked(std::string_view instance_id) {
    if (!entry_of(instance_id))
        return fail(Error::not_found("device `" + std::string(instance_id) + "` is not present"));
    std::vector<std::string> gone{std::string(instance_id)};
    for (std::size_t i = 0; i < gone.size(); ++i) {
        for (const Entry& e : nodes_) {
            if (e.node.parent_id && same_id(*e.node.parent_id, gone[i])) gone.push_back(e.node.instance_id);
        }
    }
    auto is_gone = [&](const Entry& e) {
        return std::any_of(gone.begin(), gone.end(),
                           [&](const std::string& id) { return same_id(id, e.node.instance_id); });
    };
    // Typing ends before the erase so the keyboard's live time is recorded.
    for (Entry& e : nodes_) {
        if (is_gone(e)) end_typing(e.node);
    }
    std::erase_if(nodes_, is_gone);
    // The ids are returned so leave can announce each one.
    return gone;
}

Result<void> DeviceTree::arrive(DeviceNode device) {
    // Copied before the device is moved into the tree.
    std::string id = device.instance_id;
    {
        std::lock_guard lock(mutex_);
        if (auto added = add_locked(std::move(device)); !added) return added;
    }
    // Posted outside the lock.
    notify(platform::dbt_device_arrival, id);
    return {};
}

Result<void> DeviceTree::leave(std::string_view instance_id) {
    Result<std::vector<std::string>> gone;
    {
        std::lock_guard lock(mutex_);
        gone = remove_locked(instance_id);
    }
    if (!gone) return fail(gone.error());
    // One removal per node, the named device first and then its descendants.
    for (const std::string& id : *gone) notify(platform::dbt_device_remove_complete, id);
    return {};
}

// The interface path Windows names a device by: "\\?\" and the instance id
// with its backslashes as '#', then '#' and the interface class.
void DeviceTree::notify(std::uint32_t event, std::string_view instance_id) {
    // "USB\VID_1\5" becomes "\\?\USB#VID_1#5#" followed by the USB device interface class; an id
    // starting "HID\" gets the HID class instead.
    const bool hid = starts_with_ignore_ascii_case(instance_id, "HID\\");
    std::string path = "\\\\?\\";
    for (char c : instance_id) path += c == '\\' ? '#' : c;
    path += hid ? "#{4d1e55b2-f16f-11cf-88cb-001111000030}" : "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    machine_.notifications().post(
        event, interface_broadcast(hid ? platform::hid_interface_class : platform::usb_device_interface_class, path));
}

Result<void> DeviceTree::load_timeline(const json::Value& section) {
    if (!section.is_array()) return fail(scenario::error("usb_timeline", "expected a list"));
    // Times are counted from the machine's time at load.
    const SystemTime start = machine_.now();
    std::vector<TimelineEvent> events;
    for (std::size_t i = 0; i < section.size(); ++i) {
        scenario::Members e(section[i], "usb_timeline[" + std::to_string(i) + "]", {"at_ms", "arrive", "leave"});
        TimelineEvent ev{start + std::chrono::milliseconds(e.required_u64("at_ms")), std::nullopt, {}};
        // Exactly one of `arrive` or `leave` is needed; both or neither fails, checked only when
        // no earlier error was found.
        if (!e.error && e.has("arrive") == e.has("leave"))
            e.fail_with(scenario::error(e.where(), "needs `arrive` or `leave`"));
        if (e.has("leave")) ev.leave = e.required_string("leave");
        // Every event is parsed before the lock is taken, so one bad event adds none of them.
        if (e.error) return fail(*e.error);
        if (e.has("arrive")) {
            auto d = device_from_json(e.at("arrive"));
            if (!d) return fail(scenario::error(e.where() + ".arrive", d.error().message()));
            ev.arrive = std::move(*d);
        }
        events.push_back(std::move(ev));
    }
    std::lock_guard lock(mutex_);
    for (auto& ev : events) timeline_.push_back(std::move(ev));
    // stable_sort merges these events with earlier ones and keeps file order for equal times.
    std::stable_sort(timeline_.begin(), timeline_.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return {};
}

// Takes one due event at a time under the lock and applies it unlocked, since arrive and leave
// lock for themselves and notify afterwards. The count includes events that changed nothing.
std::size_t DeviceTree::apply_due_events() {
    std::size_t applied = 0;
    for (;;) {
        TimelineEvent ev;
        {
            std::lock_guard lock(mutex_);
            // An event whose time equals now is due.
            if (timeline_.empty() || timeline_.front().at > machine_.now()) break;
            ev = std::move(timeline_.front());
            timeline_.erase(timeline_.begin());
        }
        // A timeline event that does not fit the tree (a device already
        // present, or gone) changes nothing.
        if (ev.arrive) {
            (void)arrive(std::move(*ev.arrive));
        } else {
            (void)leave(ev.leave);
        }
        ++applied;
    }
    return applied;
}

std::optional<SystemTime> DeviceTree::next_event_time() const {
    std::lock_guard lock(mutex_);
    if (timeline_.empty()) return std::nullopt;
    // The earliest event, since the timeline is kept sorted.
    return timeline_.front().at;
}

// Every keyboard's live time ends at the restart first. Then each node is no longer removed: a
// persistently disabled node is disabled, and a disabled node, a need-restart node or one with no
// problem is started with its problem cleared. A node with another problem keeps its state.
void DeviceTree::restart_windows() {
    std::lock_guard lock(mutex_);
    for (Entry& e : nodes_) end_typing(e.node);
    machine_.record("windows restart");
    for (Entry& e : nodes_) {
        DeviceNode& d = e.node;
        d.removed = false;
        if (persistent_disables_.contains(ascii_upper(d.instance_id))) {
            d.problem = cm_prob_disabled;
            d.status = (d.status | dn_has_problem) & ~dn_started;
        } else if (d.disabled() || d.problem == cm_prob_need_restart || (d.status & dn_has_problem) == 0) {
            d.problem = 0;
            d.status = (d.status & ~dn_has_problem) | dn_started;
        }
    }
    // Keyboards that run after the restart start a new live time now.
    note_typing();
}

bool DeviceTree::disabled_persistently(std::string_view instance_id) const {
    std::lock_guard lock(mutex_);
    return persistent_disables_.contains(ascii_upper(instance_id));
}

// True only when the node and each ancestor are started. The walk ends as true at a node with no
// parent_id or a parent no longer present.
bool DeviceTree::runs(const Entry& e) {
    for (const Entry* at = &e; at;) {
        if ((at->node.status & dn_started) == 0) return false;
        at = at->node.parent_id ? entry_of(*at->node.parent_id) : nullptr;
    }
    return true;
}

// Does nothing when the node was not being timed.
void DeviceTree::end_typing(DeviceNode& d) {
    if (!d.typing_since) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(machine_.now() - *d.typing_since).count();
    machine_.record("keyboard live " + d.instance_id + " for " + std::to_string(ms) + " ms");
    d.typing_since.reset();
}

// Keyboards are nodes whose property 7, the one "class" fills, holds exactly the REG_SZ bytes of
// "Keyboard", compared byte for byte and so case-sensitive.
void DeviceTree::note_typing() {
    static const RawBytes keyboard_class = reg_sz("Keyboard");
    for (Entry& e : nodes_) {
        auto cls = e.node.registry_properties.find(7);
        if (cls == e.node.registry_properties.end() || cls->second != keyboard_class) continue;
        const bool typing = runs(e);
        // The start time is set only when typing begins, so an ongoing stretch keeps its first
        // time.
        if (typing && !e.node.typing_since) e.node.typing_since = machine_.now();
        if (!typing) end_typing(e.node);
    }
}

// Takes no lock, unlike node(); the pointer points into nodes_.
DeviceNode* DeviceTree::find(std::string_view instance_id) {
    Entry* e = entry_of(instance_id);
    return e ? &e->node : nullptr;
}

// Returns a copy of the node.
std::optional<DeviceNode> DeviceTree::node(std::string_view instance_id) const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : nodes_) {
        if (same_id(e.node.instance_id, instance_id)) return e.node;
    }
    return std::nullopt;
}

// Runs `edit` on the first match under the mutex; false when no id matches.
bool DeviceTree::change(std::string_view instance_id, const std::function<void(DeviceNode&)>& edit) {
    std::lock_guard lock(mutex_);
    for (Entry& e : nodes_) {
        if (!same_id(e.node.instance_id, instance_id)) continue;
        edit(e.node);
        return true;
    }
    return false;
}

std::optional<DevInst> DeviceTree::devinst_of(std::string_view instance_id) const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : nodes_) {
        if (same_id(e.node.instance_id, instance_id)) return e.devinst;
    }
    return std::nullopt;
}

// Linear search by number; callers hold mutex_.
DeviceTree::Entry* DeviceTree::entry_of(DevInst devinst) {
    for (Entry& e : nodes_) {
        if (e.devinst == devinst) return &e;
    }
    return nullptr;
}

DeviceTree::Entry* DeviceTree::entry_of(std::string_view instance_id) {
    for (Entry& e : nodes_) {
        if (same_id(e.node.instance_id, instance_id)) return &e;
    }
    return nullptr;
}

// A number no entry has is named "#7" for 7, so log lines still show it.
std::string DeviceTree::name_of(DevInst devinst) {
    if (Entry* e = entry_of(devinst)) return e->node.instance_id;
    std::string name = "#";
    name += std::to_string(devinst);
    return name;
}

// The ConfigRet set for this node and call; nullopt lets the call go on.
std::optional<ConfigRet> DeviceTree::injected(Entry& e, DeviceCall call) {
    auto it = e.node.failures.find(call);
    if (it == e.node.failures.end()) return std::nullopt;
    return it->second;
}

}  // namespace mwb::sim
