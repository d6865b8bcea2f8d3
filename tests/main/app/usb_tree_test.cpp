#include "app/usb_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/sim/machine.hpp"
#include "records/hid_policy.hpp"
#include "usb_enum/device_nodes.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace mwb::app {
namespace {

using records::HidMode;
using std::chrono::milliseconds;

constexpr const char* kHub = "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3";
constexpr const char* kOwnKeyboard = "USB\\VID_413C&PID_2113\\6&3B1A2C4D&0&1";
constexpr const char* kLateKeyboard = "USB\\VID_12AB&PID_00CD\\KB0042";

// A hub with the examiner's own keyboard present at start.
constexpr const char* kScenario = R"({"usb_devices": [
  {"id": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3", "enumerator": "USB",
   "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}", "description": "Generic USB Hub"},
  {"id": "USB\\VID_413C&PID_2113\\6&3B1A2C4D&0&1", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3",
   "enumerator": "USB", "class_guid": "{4d36e96b-e325-11ce-bfc1-08002be10318}", "friendly_name": "Own Keyboard",
   "hardware_ids": ["USB\\VID_413C&PID_2113&REV_0108", "USB\\VID_413C&PID_2113"]}
]})";

struct TreeRig {
    TreeRig() {
        machine.set_time(SystemTime(milliseconds(1'700'000'000'000)));
        EXPECT_TRUE(machine.load_scenario(kScenario));
        auto loaded = records::load_hid_policy(ctx);
        EXPECT_TRUE(loaded);
        if (loaded) policy = std::move(*loaded);
    }

    void rescan() { refresh_usb_tree(state, ports, access); }
    void set_mode(HidMode mode) { policy->policy.mode = mode; }
    // A keyboard plugged into the hub; `extra` adds members to its object.
    void plug(const std::string& id, const std::string& hardware_id, const std::string& extra = "") {
        std::string json_id;
        for (char c : id) json_id += c == '\\' ? std::string("\\\\") : std::string(1, c);
        std::string json_hw;
        for (char c : hardware_id) json_hw += c == '\\' ? std::string("\\\\") : std::string(1, c);
        auto device = json::parse_strict(R"({"id": ")" + json_id +
                                         R"(", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3", "enumerator": "USB",
            "class_guid": "{4d36e96b-e325-11ce-bfc1-08002be10318}", "friendly_name": "Late Keyboard",
            "hardware_ids": [")" + json_hw +
                                         "\"]" + extra + "}");
        ASSERT_TRUE(device) << device.error().message();
        ASSERT_TRUE(machine.usb_devices().add_device(*device));
    }
    void plug_late_keyboard(const std::string& extra = "") {
        plug(kLateKeyboard, "USB\\VID_12AB&PID_00CD&REV_0100", extra);
    }
    bool disabled(const char* id) { return machine.usb_devices().find(id)->disabled(); }
    std::vector<std::string> node_effects() {
        std::vector<std::string> out;
        for (const std::string& e : machine.effects())
            if (e.starts_with("devnode ")) out.push_back(e);
        return out;
    }

    test::TempDir dir;
    sim::Machine machine{dir.path()};
    test::FaultyFiles files{machine.files()};
    records::StoreContext ctx{files, machine.folders(), machine.clock(), machine.file_entries()};
    std::optional<records::HidPolicyStore> policy;
    std::optional<StoreStatus> hid_status;
    std::vector<audit::AuditEvent> audited;
    HidGuardAccess access{ctx, policy, hid_status, [this](audit::AuditEvent e) { audited.push_back(std::move(e)); }};
    UsbDevices state;
    UsbTreePorts ports{machine.usb_devices().tree_port(), machine.usb_devices().nodes_port(), machine.clock()};
};

class UsbTree : public ::testing::Test, protected TreeRig {};

// A record with one slot filled, and refresh as given.
TopologyActions with(std::optional<std::string> TopologyActions::*slot, std::string id, bool refresh = false) {
    TopologyActions a;
    a.*slot = std::move(id);
    a.refresh = refresh;
    return a;
}
TopologyActions refresh_only() {
    TopologyActions a;
    a.refresh = true;
    return a;
}

TEST_F(UsbTree, KeyboardPluggedInUnderActiveWaitsDisabledUntilRestart) {
    set_mode(HidMode::Active);
    rescan();
    EXPECT_TRUE(state.pending_hid.empty());  // the own keyboard is only recorded
    plug_late_keyboard();
    rescan();
    ASSERT_EQ(state.pending_hid.size(), 1u);
    EXPECT_EQ(state.pending_hid.begin()->first, kLateKeyboard);
    EXPECT_EQ(state.pending_hid.begin()->second.friendly_name, "Late Keyboard");
    EXPECT_TRUE(disabled(kLateKeyboard));
    EXPECT_FALSE(disabled(kOwnKeyboard));
    // Without the persistent flag, and nothing audited.
    EXPECT_EQ(node_effects(), (std::vector<std::string>{std::string("devnode disable ") + kLateKeyboard}));
    EXPECT_TRUE(audited.empty());
    EXPECT_FALSE(hid_status);
    // The forest shows the new keyboard under the hub.
    ASSERT_EQ(state.tree.size(), 1u);
    EXPECT_EQ(state.tree[0].info.id, kHub);
    EXPECT_EQ(state.tree[0].children.size(), 2u);
    EXPECT_EQ(state.last_scan.size(), 3u);
    // Judged once while it stays present.
    rescan();
    EXPECT_EQ(node_effects().size(), 1u);
}

TEST_F(UsbTree, VerdictsByModeApprovalsAndDenies) {
    struct Case {
        const char* name;
        HidMode mode;
        std::vector<std::string> approvals;
        std::vector<std::string> denies;
        bool pending;
        const char* effect;  // the node effect, or null for none
    } cases[] = {
        {"off", HidMode::Off, {}, {"usb\\vid_12ab"}, false, nullptr},
        {"active, approved", HidMode::Active, {"USB\\VID_12AB&PID_00CD"}, {}, false, nullptr},
        {"paranoid, approved", HidMode::Paranoid, {"USB\\VID_12AB&PID_00CD"}, {}, true, "devnode disable "},
        {"active, denied", HidMode::Active, {}, {"usb\\vid_12ab"}, false, "devnode disable persistent"},
        {"paranoid, denied and approved",
         HidMode::Paranoid,
         {"USB\\VID_12AB"},
         {"USB\\VID_12AB"},
         false,
         "devnode disable persistent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeRig t;
        t.set_mode(c.mode);
        for (const auto& a : c.approvals) t.policy->policy.approvals.push_back({a, "label", 0});
        t.policy->policy.denies = c.denies;
        t.rescan();
        t.plug_late_keyboard();
        t.rescan();
        EXPECT_EQ(!t.state.pending_hid.empty(), c.pending);
        const auto effects = t.node_effects();
        if (!c.effect) {
            EXPECT_TRUE(effects.empty());
            EXPECT_TRUE(t.audited.empty());
            continue;
        }
        ASSERT_EQ(effects.size(), 1u);
        const bool persistent = std::string(c.effect).ends_with("persistent");
        EXPECT_EQ(effects[0], std::string("devnode disable ") + kLateKeyboard + (persistent ? " persistent" : ""));
        if (persistent) {
            EXPECT_EQ(t.audited, (std::vector<audit::AuditEvent>{
                                     audit::DeviceArrived{std::string("hid-deny:") + kLateKeyboard, std::nullopt,
                                                          kLateKeyboard, 0x12AB, 0x00CD, "Late Keyboard", "KB0042"}}));
        } else {
            EXPECT_TRUE(t.audited.empty());
        }
    }
}

TEST_F(UsbTree, DevicesPresentAtStartAreNeverJudgedEvenAfterAFailedFirstEnumeration) {
    set_mode(HidMode::Paranoid);
    machine.usb_devices().fail_open(5);
    rescan();
    EXPECT_EQ(state.tree_error, "USB tree refresh failed: " + Error::os(5, "Access is denied.").message());
    machine.usb_devices().fail_open(std::nullopt);
    rescan();
    EXPECT_FALSE(state.tree_error);
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_TRUE(node_effects().empty());
    EXPECT_EQ(state.last_scan.size(), 2u);

    // A failed rescan keeps the forest and the list.
    machine.usb_devices().fail_enum_at(1, 31);
    rescan();
    EXPECT_TRUE(state.tree_error);
    EXPECT_EQ(state.last_scan.size(), 2u);
    EXPECT_EQ(state.tree.size(), 1u);
}

TEST_F(UsbTree, NoHidPassWithoutTheStore) {
    policy.reset();
    rescan();
    plug_late_keyboard();
    rescan();
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_TRUE(node_effects().empty());
    EXPECT_EQ(state.last_scan.size(), 3u);
}

TEST_F(UsbTree, APendingDeviceThatLeftAndCameBackIsJudgedAgain) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();
    // Unplugged and plugged in between two rescans: not judged again.
    ASSERT_TRUE(machine.usb_devices().remove_device(kLateKeyboard));
    plug_late_keyboard();
    rescan();
    EXPECT_EQ(node_effects().size(), 1u);
    // Missing from one rescan and back at the next: judged again.
    ASSERT_TRUE(machine.usb_devices().remove_device(kLateKeyboard));
    rescan();
    EXPECT_EQ(state.pending_hid.size(), 1u);  // the entry stays while it is gone
    plug_late_keyboard();
    rescan();
    EXPECT_EQ(node_effects().size(), 2u);
    EXPECT_EQ(state.pending_hid.size(), 1u);
}

TEST_F(UsbTree, ApproveStoresThePrefixAndEnables) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();
    approve_pending_hid(state, ports, access, kLateKeyboard);
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_FALSE(disabled(kLateKeyboard));
    ASSERT_EQ(policy->policy.approvals.size(), 1u);
    EXPECT_EQ(policy->policy.approvals[0].hardware_id_prefix, "USB\\VID_12AB&PID_00CD");
    EXPECT_EQ(policy->policy.approvals[0].label, "Late Keyboard");
    EXPECT_NE(test::slurp(policy->path).find("USB\\\\VID_12AB&PID_00CD"), std::string::npos);

    // Plugged in again later: allowed under Active.
    ASSERT_TRUE(machine.usb_devices().remove_device(kLateKeyboard));
    rescan();
    plug_late_keyboard();
    rescan();
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_FALSE(disabled(kLateKeyboard));
}

TEST_F(UsbTree, DenyStoresTheDenyAndDisablesPersistently) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();
    machine.clear_effects();
    deny_pending_hid(state, ports, access, kLateKeyboard);
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_EQ(policy->policy.denies, (std::vector<std::string>{"USB\\VID_12AB&PID_00CD"}));
    EXPECT_EQ(node_effects(),
              (std::vector<std::string>{std::string("devnode disable ") + kLateKeyboard + " persistent"}));
    EXPECT_FALSE(hid_status);

    // Another device of that prefix plugged in later is disabled and audited.
    const std::string twin = "USB\\VID_12AB&PID_00CD\\8&22&0&3";
    plug(twin, "USB\\VID_12AB&PID_00CD&REV_0200");
    rescan();
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_TRUE(machine.usb_devices().find(twin)->disabled());
    ASSERT_EQ(audited.size(), 1u);
    EXPECT_EQ(std::get<audit::DeviceArrived>(audited[0].value()).device_key, "hid-deny:" + twin);
}

TEST_F(UsbTree, DenyFailuresAreShown) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();

    // The disable is refused: still enabled, still listed.
    machine.usb_devices().find(kLateKeyboard)->failures[sim::DeviceCall::Disable] = 0x33;
    ASSERT_TRUE(machine.usb_devices().find(kLateKeyboard));
    ASSERT_TRUE(enable_devnode(ports.nodes, ports.clock, kLateKeyboard));
    deny_pending_hid(state, ports, access, kLateKeyboard);
    EXPECT_EQ(hid_status,
              std::string("disable failed: CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=") +
                  kLateKeyboard);
    EXPECT_EQ(state.pending_hid.size(), 1u);
    EXPECT_FALSE(disabled(kLateKeyboard));

    // The save fails: the deny holds for the run and the device is disabled.
    machine.usb_devices().find(kLateKeyboard)->failures.clear();
    files.add({test::FileOp::Open, ".tmp"});
    deny_pending_hid(state, ports, access, kLateKeyboard);
    EXPECT_EQ(hid_status, "deny save failed: " + Error::os(5, "Access is denied.").message());
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_TRUE(disabled(kLateKeyboard));
    EXPECT_EQ(policy->policy.denies.size(), 1u);
}

TEST_F(UsbTree, AFailedQuarantineOfAPendingDeviceIsShown) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard(R"(, "fail_calls": {"disable": 51})");
    rescan();
    EXPECT_EQ(state.pending_hid.size(), 1u);
    EXPECT_EQ(hid_status,
              std::string("disable failed: CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=") +
                  kLateKeyboard);
}

TEST_F(UsbTree, DismissLeavesTheNodeAsItIs) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();
    dismiss_pending_hid(state, kLateKeyboard);
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_TRUE(disabled(kLateKeyboard));
}

TEST_F(UsbTree, TopologyActionsAuditDisableAndEnableOnly) {
    rescan();
    handle_topology_action(state, ports, access, with(&TopologyActions::disable, kOwnKeyboard));
    handle_topology_action(state, ports, access, with(&TopologyActions::enable, kOwnKeyboard));
    handle_topology_action(state, ports, access, with(&TopologyActions::restart, kHub));
    EXPECT_EQ(audited,
              (std::vector<audit::AuditEvent>{audit::DeviceWhitelisted{std::string("disable:") + kOwnKeyboard, false},
                                              audit::DeviceWhitelisted{std::string("enable:") + kOwnKeyboard, true}}));
    EXPECT_EQ(node_effects(), (std::vector<std::string>{std::string("devnode disable ") + kOwnKeyboard + " persistent",
                                                        std::string("devnode enable ") + kOwnKeyboard,
                                                        std::string("devnode restart ") + kHub}));
    EXPECT_FALSE(hid_status);

    struct Case {
        TopologyActions actions;
        std::string text;
    } failures[] = {
        {with(&TopologyActions::disable, "USB\\GONE"),
         "disable failed: CM_Locate_DevNodeW failed (CONFIGRET=0x0000000D) for instance_id=USB\\GONE"},
        {with(&TopologyActions::enable, "USB\\GONE"),
         "enable failed: CM_Locate_DevNodeW failed (CONFIGRET=0x0000000D) for instance_id=USB\\GONE"},
        {with(&TopologyActions::restart, "USB\\GONE"),
         "restart failed: CM_Locate_DevNodeW failed (CONFIGRET=0x0000000D) for instance_id=USB\\GONE"},
    };
    for (auto& c : failures) {
        handle_topology_action(state, ports, access, c.actions);
        EXPECT_EQ(hid_status, c.text);
    }
    EXPECT_EQ(audited.size(), 2u);
}

TEST_F(UsbTree, TopologyApprovalAndImmediateRefresh) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    // Refresh re-enumerates at once, whatever the interval.
    handle_topology_action(state, ports, access, refresh_only());
    ASSERT_EQ(state.pending_hid.size(), 1u);
    EXPECT_EQ(state.last_scan.size(), 3u);

    // Without the store, approving changes nothing.
    auto store = std::move(policy);
    policy.reset();
    handle_topology_action(state, ports, access, with(&TopologyActions::approve_as_hid, kLateKeyboard));
    EXPECT_EQ(state.pending_hid.size(), 1u);
    EXPECT_TRUE(disabled(kLateKeyboard));

    policy = std::move(store);
    handle_topology_action(state, ports, access, with(&TopologyActions::approve_as_hid, kLateKeyboard, true));
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_FALSE(disabled(kLateKeyboard));
    ASSERT_EQ(policy->policy.approvals.size(), 1u);
    // The refresh ran after the approval: the forest shows the node enabled.
    EXPECT_FALSE(state.tree[0].children[1].info.disabled);
    EXPECT_TRUE(audited.empty());
}

TEST(HidApprovalPrefix, FromIdsElseFirstHardwareIdElseInstanceId) {
    UsbDeviceInfo d;
    d.id = "USB\\X\\1";
    EXPECT_EQ(hid_approval_prefix(d), "USB\\X\\1");
    d.hardware_ids = {"USB\\Vid_12ab&Pid_00cd&Rev_1", "USB\\VID_12AB"};
    EXPECT_EQ(hid_approval_prefix(d), "USB\\Vid_12ab&Pid_00cd&Rev_1");
    d.vid = 0x12AB;
    EXPECT_EQ(hid_approval_prefix(d), "USB\\Vid_12ab&Pid_00cd&Rev_1");
    d.pid = 0x00CD;
    EXPECT_EQ(hid_approval_prefix(d), "USB\\VID_12AB&PID_00CD");
}

TEST_F(UsbTree, ModeIsSavedAndAFailedSaveIsShown) {
    set_hid_mode(access, HidMode::Paranoid);
    EXPECT_NE(test::slurp(policy->path).find("Paranoid"), std::string::npos);
    files.add({test::FileOp::Open, ".tmp"});
    set_hid_mode(access, HidMode::Active);
    EXPECT_EQ(policy->policy.mode, HidMode::Active);
    EXPECT_EQ(hid_status, "mode save: " + Error::os(5, "Access is denied.").message());
}

TEST_F(UsbTree, RescanFallsDueEveryIntervalAtOnceWhenAskedAndWhenTheClockGoesBack) {
    const SystemTime t0 = machine.now();
    EXPECT_TRUE(usb_rescan_due(state, t0));
    rescan();
    struct Case {
        milliseconds offset;
        bool due;
        milliseconds wait;
    } cases[] = {
        {milliseconds(0), false, milliseconds(2500)},
        {milliseconds(2499), false, milliseconds(1)},
        {milliseconds(2500), true, milliseconds(0)},
        {milliseconds(-1), true, milliseconds(0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usb_rescan_due(state, t0 + c.offset), c.due) << c.offset.count();
        EXPECT_EQ(usb_rescan_wait(state, t0 + c.offset), c.wait) << c.offset.count();
    }
    state.rescan_requested = true;
    EXPECT_TRUE(usb_rescan_due(state, t0));
    rescan();
    EXPECT_FALSE(state.rescan_requested);
}

}  // namespace
}  // namespace mwb::app
