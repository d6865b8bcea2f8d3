/*
 * Checks the simulated device tree: devices loaded from a scenario with their raw registry and
 * device properties, the error text for bad scenario and timeline entries, adding and removing
 * devices with their descendants, open device sets as snapshots, timeline events that plug devices
 * in and out with notifications, and how disable, enable, setup and remove calls change a node
 * across re-plugs and restarts. A fixture owns a temporary folder and a Machine built on it; tests
 * reach the tree through the machine's `usb_devices` and that tree's port views. SimDeviceNodes
 * adds a hub, USB keyboard and HID keyboard chain, with helpers to read a node's status and
 * re-plug the keyboard.
 */
#include "platform/sim/device_tree.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "support/temp_dir.hpp"

namespace mwb::sim {
namespace {

class SimDeviceTree : public ::testing::Test {
protected:
    // `dir_` is declared before `machine_`, so the folder exists when the machine is built on its
    // path and is removed only after the machine is gone.
    SimDeviceTree() : machine_(dir_.path()) {}

    DeviceTree& tree() { return machine_.usb_devices(); }

    // The instance ids the device tree port lists, in order.
    std::vector<std::string> listed() {
        // Opens a fresh set on each call, so the list reflects the tree as it is now.
        auto set = tree().tree_port().open_present_devices();
        EXPECT_TRUE(set);
        std::vector<std::string> ids;
        // Enumeration runs from index 0 until `enum_device` fails, which ends the set.
        for (std::uint32_t i = 0; (*set)->enum_device(i); ++i) {
            auto bytes = (*set)->instance_id(i, (*set)->instance_id_length(i));
            std::string id;
            // The id comes back as UTF-16LE; taking the low byte of each two-byte unit up to the
            // NUL unit gives the ASCII ids these tests use, e.g. {'H',0,'U',0,...,0,0} becomes
            // "HU...".
            for (std::size_t k = 0; bytes && k + 1 < bytes->size() && (*bytes)[k] != 0; k += 2) id += char((*bytes)[k]);
            ids.push_back(id);
        }
        return ids;
    }

    test::TempDir dir_;
    Machine machine_;
};

TEST_F(SimDeviceTree, ScenarioDescribesDevicesWithRawProperties) {
    // The keyboard names its parent in lower case, so a parent is found whatever the case of its
    // id; `problem` 22 leaves the keyboard disabled and not started.
    ASSERT_TRUE(machine_.load_scenario(R"({"usb_devices": [
        {"id": "USB\\HUB\\1", "enumerator": "USB", "friendly_name": "Hub"},
        {"id": "USB\\KBD\\2", "parent": "usb\\hub\\1", "hardware_ids": ["A", "B"], "bus_reported": "Kb",
         "problem": 22}
    ]})"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"USB\\HUB\\1", "USB\\KBD\\2"}));
    const DeviceNode& hub = *tree().find("USB\\HUB\\1");
    // The friendly name is stored under property 12 as UTF-16LE with a terminating NUL unit: "Hub"
    // takes 8 bytes.
    EXPECT_EQ(hub.registry_properties.at(12), (platform::RawBytes{'H', 0, 'u', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(hub.registry_properties.at(22), (platform::RawBytes{'U', 0, 'S', 0, 'B', 0, 0, 0}));
    const DeviceNode& kbd = *tree().find("usb\\kbd\\2");
    // The hardware ids become a multi-string: each id ends in a NUL unit and one more NUL unit
    // ends the list, so "A" and "B" take 10 bytes.
    EXPECT_EQ(kbd.registry_properties.at(1), (platform::RawBytes{'A', 0, 0, 0, 'B', 0, 0, 0, 0, 0}));
    EXPECT_EQ(kbd.device_properties.at(platform::devpkey_bus_reported_device_desc),
              (platform::DeviceProperty{platform::devprop_type_string, {'K', 0, 'b', 0, 0, 0}}));
    EXPECT_TRUE(kbd.disabled());
    EXPECT_EQ(kbd.status & platform::dn_started, 0u);

    // The keyboard's parent is the hub's handle; asking for the hub's own parent fails with
    // `cr_no_such_devnode`, since the hub was given none.
    auto parent = tree().tree_port().get_parent(*tree().devinst_of("USB\\KBD\\2"));
    ASSERT_TRUE(parent);
    EXPECT_EQ(*parent, *tree().devinst_of("USB\\HUB\\1"));
    EXPECT_EQ(tree().tree_port().get_parent(*parent),
              platform::CmResult<platform::DevInst>(std::unexpected(cr_no_such_devnode)));
}

TEST_F(SimDeviceTree, ScenarioErrorsNameTheDevice) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"usb_devices": {}})", "scenario: `usb_devices` must be an array"},
        {R"({"usb_devices": [{"enumerator": "USB"}]})", "scenario: usb_devices[0]: missing field `id`"},
        {R"({"usb_devices": [{"id": "A"}, {"id": "B", "colour": "red"}]})",
         "scenario: usb_devices[1]: unknown field `colour`"},
        {R"({"usb_devices": [{"id": "B", "parent": "A"}]})",
         "scenario: usb_devices[0]: parent `A` of `B` is not present"},
        {R"({"usb_devices": [{"id": "A"}, {"id": "a"}]})", "scenario: usb_devices[1]: device `a` is already present"},
        {R"({"usb_devices": [{"id": "A", "hardware_ids": "X"}]})",
         "scenario: usb_devices[0]: `hardware_ids`: invalid type: expected a sequence"},
        {R"({"usb_devices": [{"id": "A", "problem": -1}]})",
         "scenario: usb_devices[0]: `problem`: integer out of range"},
        {R"({"usb_devices": [{"id": ""}]})", "scenario: usb_devices[0]: a device needs an instance id"},
    };
    // Each case loads into a fresh Machine, so devices left by one case cannot change the next
    // case's message.
    for (const auto& c : cases) {
        Machine m(dir_.path());
        auto r = m.load_scenario(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST_F(SimDeviceTree, DevicesArriveAndLeaveWithTheirChildren) {
    // HUB has child K, which has child KC; X stands alone, so removing the hub must take a
    // grandchild too.
    for (const char* json :
         {R"({"id": "HUB"})", R"({"id": "K", "parent": "HUB"})", R"({"id": "X"})", R"({"id": "KC", "parent": "K"})"}) {
        ASSERT_TRUE(tree().add_device(json::parse_strict(json).value()));
    }
    const auto x = tree().devinst_of("X");
    // Removed by its lower-case id; HUB, K and KC all go, X stays.
    ASSERT_TRUE(tree().remove_device("hub"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"X"}));
    EXPECT_EQ(tree().devinst_of("X"), x);  // handles stay with their devices
    EXPECT_FALSE(tree().devinst_of("KC"));
    // A second removal finds nothing, so it reports NotFound rather than succeeding twice.
    EXPECT_EQ(tree().remove_device("HUB").error().kind(), ErrorKind::NotFound);

    ASSERT_TRUE(tree().add_device(json::parse_strict(R"({"id": "HUB"})").value()));
    // The re-added hub gets a handle of its own, not X's, and is listed after X: devices are
    // listed in the order they arrived.
    EXPECT_NE(tree().devinst_of("HUB"), x);
    EXPECT_EQ(listed(), (std::vector<std::string>{"X", "HUB"}));
}

TEST_F(SimDeviceTree, AnOpenSetIsASnapshot) {
    ASSERT_TRUE(tree().add_device(json::parse_strict(R"({"id": "A", "friendly_name": "a"})").value()));
    auto set = tree().tree_port().open_present_devices();
    ASSERT_TRUE(set);
    ASSERT_TRUE(tree().remove_device("A"));
    // The set still lists A at index 0 and answers for its property 12 although A has left the
    // live tree.
    ASSERT_TRUE((*set)->enum_device(0));
    EXPECT_EQ((*set)->registry_property_size(0, 12), (platform::PropertySize{4, 122}));
    // Index 1 is past the snapshot's one device.
    EXPECT_EQ((*set)->enum_device(1).error().os_code(), 259);
    // The node itself is gone from the live tree.
    EXPECT_EQ(tree().tree_port().node_status(*(*set)->enum_device(0)),
              platform::CmResult<platform::NodeStatus>(std::unexpected(cr_invalid_devnode)));
}

TEST_F(SimDeviceTree, TimelinePlugsDevicesInAndOutWithTheirNotifications) {
    // The clock starts at 1'700'000'000'000 ms, so each `at_ms` is an offset from it: the arrival
    // at 5000 falls due at 1'700'000'005'000 ms.
    machine_.set_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
    // Events are listed out of time order; both arrivals at 1000 ms apply together, the parent
    // listed before its HID child.
    ASSERT_TRUE(machine_.load_scenario(R"({
        "usb_devices": [{"id": "HUB"}],
        "usb_timeline": [
          {"at_ms": 3000, "leave": "USB\\KBD"},
          {"at_ms": 1000, "arrive": {"id": "USB\\KBD", "parent": "HUB", "fail_calls": {"disable": 51}}},
          {"at_ms": 1000, "arrive": {"id": "HID\\KBD\\0", "parent": "USB\\KBD"}},
          {"at_ms": 5000, "arrive": {"id": "USB\\KBD", "parent": "HUB"}}
        ]})"));
    // At the start nothing is due yet.
    EXPECT_EQ(tree().apply_due_events(), 0u);
    machine_.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(tree().apply_due_events(), 2u);
    EXPECT_EQ(listed(), (std::vector<std::string>{"HUB", "USB\\KBD", "HID\\KBD\\0"}));
    // The scenario's refused call answers with its CONFIGRET.
    auto& nodes = tree().nodes_port();
    // `fail_calls` makes `disable` on this node answer 51 instead of succeeding.
    EXPECT_EQ(nodes.disable(*nodes.locate("USB\\KBD", 0), 0), 51u);

    machine_.advance(std::chrono::milliseconds(2000));
    // The departure at 3000 ms removes USB\KBD and its HID child with it.
    EXPECT_EQ(tree().apply_due_events(), 1u);
    EXPECT_EQ(listed(), (std::vector<std::string>{"HUB"}));
    EXPECT_EQ(tree().next_event_time(), SystemTime(std::chrono::milliseconds(1'700'000'005'000)));
    machine_.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(tree().apply_due_events(), 1u);
    EXPECT_EQ(listed(), (std::vector<std::string>{"HUB", "USB\\KBD"}));
    // After the last event there is no next time.
    EXPECT_FALSE(tree().next_event_time());
    // Two arrivals, two departures (the child with its parent), one arrival.
    EXPECT_EQ(machine_.notifications().pending(), 5u);
}

TEST_F(SimDeviceTree, TimelineErrorsNameTheEvent) {
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"usb_timeline": {}})", "usb_timeline: expected a list"},
        {R"({"usb_timeline": [{"at_ms": 1}]})", "usb_timeline[0]: needs `arrive` or `leave`"},
        {R"({"usb_timeline": [{"at_ms": 1, "arrive": {"id": "A", "fail_calls": {"eject": 1}}}]})",
         "usb_timeline[0].arrive: `fail_calls`: unknown call `eject`"},
    };
    for (const Case& c : cases) {
        auto loaded = machine_.load_scenario(c.json);
        ASSERT_FALSE(loaded) << c.json;
        // A substring is compared, so the message may carry more text before or after the expected
        // part.
        EXPECT_NE(loaded.error().message().find(c.message), std::string::npos) << loaded.error().message();
    }
}

// Disables as Windows keeps them: one without persist lasts as long as the
// node (a re-plug or a restart starts the device again), a persistent one
// holds across both until an enable. A keyboard's live spans are recorded.
class SimDeviceNodes : public SimDeviceTree {
protected:
    // Loaded in the constructor, so every test starts from the same three-node chain with a
    // started keyboard.
    SimDeviceNodes() {
        machine_.set_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
        EXPECT_TRUE(machine_.load_scenario(R"({"usb_devices": [
            {"id": "USB\\HUB\\1"},
            {"id": "USB\\KBD\\2", "parent": "USB\\HUB\\1"},
            {"id": "HID\\KBD\\3", "parent": "USB\\KBD\\2", "class": "Keyboard"}
        ]})"));
    }
    platform::DeviceNodes& nodes() { return tree().nodes_port(); }
    platform::DevInst node(std::string_view id) { return *tree().devinst_of(id); }
    platform::NodeStatus status(std::string_view id) { return *tree().tree_port().node_status(node(id)); }
    bool started(std::string_view id) { return (status(id).status & platform::dn_started) != 0; }
    // Leaving removes the USB node and its HID child; both are then rebuilt by hand as new nodes,
    // the HID node given property 7 "Keyboard" as the scenario's `class` field gave it.
    void replug() {
        ASSERT_TRUE(tree().leave("USB\\KBD\\2"));
        DeviceNode device;
        device.instance_id = "USB\\KBD\\2";
        device.parent_id = "USB\\HUB\\1";
        ASSERT_TRUE(tree().arrive(std::move(device)));
        DeviceNode keyboard;
        keyboard.instance_id = "HID\\KBD\\3";
        keyboard.parent_id = "USB\\KBD\\2";
        keyboard.set_text(7, "Keyboard");
        ASSERT_TRUE(tree().arrive(std::move(keyboard)));
    }
    // Keeps only the machine's effects that begin with `start`, in the order they were recorded.
    std::vector<std::string> effects_with(std::string_view start) {
        std::vector<std::string> out;
        for (const std::string& e : machine_.effects())
            if (e.starts_with(start)) out.push_back(e);
        return out;
    }
};

TEST_F(SimDeviceNodes, ADisableWithoutPersistEndsAtAReplugAndARestart) {
    const struct {
        const char* name;
        std::uint32_t flags;
        bool kept;
    } cases[] = {
        {"without persist", 0, false},
        {"persistent", platform::cm_disable_persist | platform::cm_disable_ui_not_ok, true},
    };
    // Each case ends with an enable, so the next case starts from an enabled, started keyboard.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(nodes().disable(node("USB\\KBD\\2"), c.flags), platform::cr_success);
        // Both kinds of disable give the same status and problem at once; they differ only in what
        // survives a re-plug or restart.
        EXPECT_EQ(status("USB\\KBD\\2"), (platform::NodeStatus{0x2402, platform::cm_prob_disabled}));
        replug();
        EXPECT_EQ(!started("USB\\KBD\\2"), c.kept) << "after a re-plug";
        // Disabled again, since a disable without persist was ended by the re-plug just made.
        ASSERT_EQ(nodes().disable(node("USB\\KBD\\2"), c.flags), platform::cr_success);
        tree().restart_windows();
        EXPECT_EQ(!started("USB\\KBD\\2"), c.kept) << "after a restart";
        // Asked by the lower-case id: the persistent flag is looked up without regard to case.
        EXPECT_EQ(tree().disabled_persistently("usb\\kbd\\2"), c.kept);
        ASSERT_EQ(nodes().enable(node("USB\\KBD\\2"), 0), platform::cr_success);
        EXPECT_FALSE(tree().disabled_persistently("USB\\KBD\\2")) << "an enable lifts it";
    }
}

TEST_F(SimDeviceNodes, ADisableThatNeedsARestartLeavesTheNodeRunningUntilThen) {
    tree().find("USB\\KBD\\2")->disable_needs_restart = true;
    // With `disable_needs_restart`, the disable succeeds but the node keeps running and reports
    // `cm_prob_need_restart` until `restart_windows`.
    ASSERT_EQ(nodes().disable(node("USB\\KBD\\2"), platform::cm_disable_persist), platform::cr_success);
    EXPECT_EQ(status("USB\\KBD\\2"), (platform::NodeStatus{0x240A, platform::cm_prob_need_restart}));
    tree().restart_windows();
    EXPECT_EQ(status("USB\\KBD\\2"), (platform::NodeStatus{0x2402, platform::cm_prob_disabled}));
    // Without persist, the restart ends it.
    ASSERT_EQ(nodes().enable(node("USB\\KBD\\2"), 0), platform::cr_success);
    // A disable without persist that needs a restart ends at that same restart, leaving the node
    // with no problem code.
    ASSERT_EQ(nodes().disable(node("USB\\KBD\\2"), 0), platform::cr_success);
    tree().restart_windows();
    EXPECT_EQ(status("USB\\KBD\\2"), (platform::NodeStatus{0x200A, 0}));
    // A scenario member.
    ASSERT_TRUE(tree().add_device(json::parse_strict(R"({"id": "USB\\X\\9", "disable_needs_restart": true})").value()));
    EXPECT_TRUE(tree().find("USB\\X\\9")->disable_needs_restart);
}

TEST_F(SimDeviceNodes, SetupTakesOnlyItsDocumentedFlagsAndStartsOnlyARemovedNode) {
    const platform::DevInst kbd = node("USB\\KBD\\2");
    // Flag value 2 is refused with `cr_invalid_flag`.
    EXPECT_EQ(nodes().setup(kbd, 2), platform::cr_invalid_flag);
    EXPECT_EQ(nodes().setup(kbd, platform::cm_setup_devnode_ready), platform::cr_success);
    // Setup on a node that is already started neither restarts it nor records an effect.
    EXPECT_EQ(tree().find("USB\\KBD\\2")->restarts, 0u) << "a started node is left as it is";
    EXPECT_TRUE(machine_.effects().empty());

    ASSERT_EQ(nodes().query_and_remove(kbd, platform::cm_remove_no_restart), platform::cr_success);
    EXPECT_FALSE(started("USB\\KBD\\2"));
    // Counted before the setup, so the check below sees the one notification the setup posts.
    const std::size_t posted = machine_.notifications().pending();
    ASSERT_EQ(nodes().setup(kbd, platform::cm_setup_devnode_ready), platform::cr_success);
    EXPECT_TRUE(started("USB\\KBD\\2"));
    EXPECT_EQ(tree().find("USB\\KBD\\2")->restarts, 1u);
    EXPECT_EQ(machine_.notifications().pending(), posted + 1) << "its interface arrives again";

    // A failure set for `DeviceCall::Remove` makes the next `query_and_remove` answer with that
    // code and leave the node started.
    tree().find("USB\\KBD\\2")->failures[DeviceCall::Remove] = platform::cr_remove_vetoed;
    EXPECT_EQ(nodes().query_and_remove(kbd, platform::cm_remove_no_restart), platform::cr_remove_vetoed);
    EXPECT_TRUE(started("USB\\KBD\\2"));
}

TEST_F(SimDeviceNodes, AKeyboardIsLiveFromItsStartToItsStop) {
    machine_.advance(std::chrono::milliseconds(40));
    // Disabling the USB parent stops the HID keyboard 40 ms after the start, ending its first live
    // span.
    ASSERT_EQ(nodes().disable(node("USB\\KBD\\2"), 0), platform::cr_success);  // its parent stops it
    replug();                                                                  // a new node: it starts again
    machine_.advance(std::chrono::milliseconds(15));
    // The second span runs from the re-plug to this departure, 15 ms later.
    ASSERT_TRUE(tree().leave("USB\\KBD\\2"));
    EXPECT_EQ(effects_with("keyboard live"),
              (std::vector<std::string>{"keyboard live HID\\KBD\\3 for 40 ms", "keyboard live HID\\KBD\\3 for 15 ms"}));
}

}  // namespace
}  // namespace mwb::sim
