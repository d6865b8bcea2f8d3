/*
 * Tests the USB device forest and the HID guard, which judges human-input devices that appear
 * after start, on a simulated machine. TreeRig builds that machine with a hub and the examiner's
 * own keyboard, and loads the HID policy store through a file layer that can fail on demand. Its
 * helpers hand decisions over the way the window does: the policy store changes first, then the
 * device node. Every rescan runs refresh_usb_tree over one UsbDevices state, which carries the
 * forest, the last scan, the pending, live and disabled devices, hold times and topology failures
 * from call to call. Results are read from that state, from the simulated node calls and their
 * "devnode " effects, and from the audit events the guard access collects.
 */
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

// These ids must match kScenario exactly; the raw JSON there writes each backslash twice, which
// parses to the single backslash these C++ literals hold.
constexpr const char* kHub = "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3";
constexpr const char* kOwnKeyboard = "USB\\VID_413C&PID_2113\\6&3B1A2C4D&0&1";
// Absent from kScenario: only plug_late_keyboard adds it, so it is never part of the start scan
// and is always judged; its last segment, KB0042, is the serial the audited arrivals carry.
constexpr const char* kLateKeyboard = "USB\\VID_12AB&PID_00CD\\KB0042";

// A hub with the examiner's own keyboard present at start.
constexpr const char* kScenario = R"({"usb_devices": [
  {"id": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3", "enumerator": "USB",
   "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}", "description": "Generic USB Hub"},
  {"id": "USB\\VID_413C&PID_2113\\6&3B1A2C4D&0&1", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3",
   "enumerator": "USB", "class_guid": "{4d36e96b-e325-11ce-bfc1-08002be10318}", "friendly_name": "Own Keyboard",
   "hardware_ids": ["USB\\VID_413C&PID_2113&REV_0108", "USB\\VID_413C&PID_2113"]}
]})";

// A plain struct, not the fixture itself, so tests can build a fresh rig per case
// (VerdictsByModeApprovalsAndDenies, UsbTreeStart). Members are declared before the data they need
// (dir, machine, files, ctx), so all are built before this body runs.
struct TreeRig {
    TreeRig() {
        // A fixed clock, so the rescan interval checks start from a known time.
        machine.set_time(SystemTime(milliseconds(1'700'000'000'000)));
        EXPECT_TRUE(machine.load_scenario(kScenario));
        auto loaded = records::load_hid_policy(ctx);
        EXPECT_TRUE(loaded);
        // On a failed load policy stays empty, which every helper treats as the store being
        // unavailable.
        if (loaded) policy = std::move(*loaded);
    }

    // The guard's view of the store: the policy as published, or none.
    HidGuardAccess& a() {
        // Rebuilt on each call so the pointer follows policy: after policy.reset() or a move, a
        // pointer kept from before would point into a destroyed value.
        access.policy = policy ? &policy->policy : nullptr;
        return access;
    }
    // Calls refresh_usb_tree directly, whether or not usb_rescan_due says the interval has passed.
    void rescan() { refresh_usb_tree(state, ports, a()); }
    void topology(TopologyActions actions) {
        // An approval from the topology view stores the approval first, and only when the store
        // exists and the device is approvable; otherwise handle_topology_action runs alone and
        // writes the reason it refuses.
        if (actions.approve_as_hid && policy && hid_approvable(state, *actions.approve_as_hid)) {
            (void)store_hid_approval(ctx, *policy, *held_hid_device(state, *actions.approve_as_hid));
        }
        handle_topology_action(state, ports, a(), std::move(actions));
    }
    // The examiner's decisions as the window hands them over: the store's
    // change first, then the node's.
    void approve(const std::string& id) {
        // The store's failure becomes the status line, but approve_held_hid still runs; a() passes
        // the policy that now holds the new approval.
        if (policy && hid_approvable(state, id)) {
            if (auto failed = store_hid_approval(ctx, *policy, *held_hid_device(state, id))) hid_status = failed;
        }
        (void)approve_held_hid(state, ports, a(), id);
    }
    void deny(const std::string& id) {
        // Unlike approve there is no approvability check: a deny is stored for a pending or a live
        // device alike. A failed save sets the status, yet deny_held_hid still disables the node
        // for the run.
        if (policy) {
            if (auto failed = store_hid_deny(ctx, *policy, *held_hid_device(state, id))) hid_status = failed;
        }
        deny_held_hid(state, ports, id);
    }
    void enable_disabled(const std::string& id) {
        if (policy) {
            // std::map::at throws when the id is not listed as disabled. Enabling a device found
            // disabled also stores an approval for it, which UsbTreeStart checks.
            if (auto failed = store_hid_approval(ctx, *policy, state.disabled_hid.at(id).device)) hid_status = failed;
        }
        (void)enable_disabled_hid(state, ports, a(), id);
    }
    // Changes the in-memory policy only, with no save; policy must be loaded.
    void set_mode(HidMode mode) { policy->policy.mode = mode; }
    // A keyboard plugged into the hub; `extra` adds members to its object.
    void plug(const std::string& id, const std::string& hardware_id, const std::string& extra = "") {
        std::string json_id;
        // JSON-escapes the id by doubling each backslash: USB\VID_12AB&PID_00CD\KB0042 becomes
        // USB\\VID_12AB&PID_00CD\\KB0042; every other character passes as it is.
        for (char c : id) json_id += c == '\\' ? std::string("\\\\") : std::string(1, c);
        std::string json_hw;
        for (char c : hardware_id) json_hw += c == '\\' ? std::string("\\\\") : std::string(1, c);
        // Parent, class and the friendly name "Late Keyboard" are the same for every plugged
        // device, which is why the denied devices are audited under that name too. `extra` goes in
        // before the closing brace, so it must begin with a comma.
        auto device = json::parse_strict(R"({"id": ")" + json_id +
                                         R"(", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3", "enumerator": "USB",
            "class_guid": "{4d36e96b-e325-11ce-bfc1-08002be10318}", "friendly_name": "Late Keyboard",
            "hardware_ids": [")" + json_hw +
                                         "\"]" + extra + "}");
        // A failed ASSERT here returns from plug only; the calling test keeps running.
        ASSERT_TRUE(device) << device.error().message();
        ASSERT_TRUE(machine.usb_devices().add_device(*device));
    }
    void plug_late_keyboard(const std::string& extra = "") {
        // The hardware id carries a revision; the stored approval and deny prefixes come from the
        // parsed vendor and product ids instead (see HidApprovalPrefix).
        plug(kLateKeyboard, "USB\\VID_12AB&PID_00CD&REV_0100", extra);
    }
    // Reads the simulated node itself, not the guard's state, so changes made outside the guard
    // show.
    bool disabled(std::string_view id) { return machine.usb_devices().find(id)->disabled(); }
    // The device's record as the last rescan listed it.
    std::optional<UsbDeviceInfo> machine_device(const std::string& id) {
        // Only the last rescan's list counts: a device plugged in since is not found here.
        for (const UsbDeviceInfo& d : state.last_scan)
            if (d.id == id) return d;
        return std::nullopt;
    }
    std::vector<std::string> node_effects() {
        // Effects build up over the whole test unless clear_effects is called, so the counts the
        // tests check are running totals.
        std::vector<std::string> out;
        for (const std::string& e : machine.effects())
            if (e.starts_with("devnode ")) out.push_back(e);
        return out;
    }

    test::TempDir dir;
    sim::Machine machine{dir.path()};
    // Wraps the machine's files so files.add can make a chosen operation fail, which the save
    // failure tests use.
    test::FaultyFiles files{machine.files()};
    // The stores write through the faulty layer, not straight to the machine.
    records::StoreContext ctx{files, machine.folders(), machine.clock(), machine.file_entries()};
    std::optional<records::HidPolicyStore> policy;
    // One status line shared by the helpers and by the guard through access; each new failure
    // replaces it.
    std::optional<StoreStatus> hid_status;
    std::vector<audit::AuditEvent> audited;
    // The policy pointer stays null until a() sets it; every audit event the guard emits is
    // appended to audited in order.
    HidGuardAccess access{nullptr, hid_status, [this](audit::AuditEvent e) { audited.push_back(std::move(e)); }};
    // Carries everything between rescans: which devices were present at start, pending, live, hold
    // times, heard arrivals and failure lines.
    UsbDevices state;
    UsbTreePorts ports{machine.usb_devices().tree_port(), machine.usb_devices().nodes_port(), machine.clock()};
};

// Protected inheritance lets TEST_F bodies use the rig's members without a prefix.
class UsbTree : public ::testing::Test, protected TreeRig {};

// A record with one slot filled, and refresh as given.
TopologyActions with(std::optional<std::string> TopologyActions::*slot, std::string id, bool refresh = false) {
    // The member pointer picks the slot to fill: with(&TopologyActions::enable, kLateKeyboard)
    // gives a record with only enable set and refresh false.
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

TEST_F(UsbTree, KeyboardPluggedInUnderActiveWaitsDisabled) {
    set_mode(HidMode::Active);
    // The first scan only records what is present at start; those devices are not judged.
    rescan();
    EXPECT_TRUE(state.pending_hid.empty());  // the own keyboard is only recorded
    plug_late_keyboard();
    // The second scan sees the late keyboard as new and holds it.
    rescan();
    ASSERT_EQ(state.pending_hid.size(), 1u);
    EXPECT_EQ(state.pending_hid.begin()->first, kLateKeyboard);
    EXPECT_EQ(state.pending_hid.begin()->second.friendly_name, "Late Keyboard");
    EXPECT_TRUE(disabled(kLateKeyboard));
    EXPECT_FALSE(disabled(kOwnKeyboard));
    // Persistently (a re-plug would otherwise start it), and nothing audited.
    EXPECT_EQ(node_effects(),
              (std::vector<std::string>{std::string("devnode disable ") + kLateKeyboard + " persistent"}));
    // The exact last node call as the simulation logs it, flags and result included.
    EXPECT_EQ(machine.usb_devices().calls().back(),
              std::string("CM_Disable_DevNode ") + kLateKeyboard + " flags=0xC -> 0x0");
    EXPECT_TRUE(audited.empty());
    EXPECT_FALSE(hid_status);
    // The forest shows the new keyboard under the hub.
    ASSERT_EQ(state.tree.size(), 1u);
    // One root, the hub, with the own and the late keyboard as its children; the last scan lists
    // all three.
    EXPECT_EQ(state.tree[0].info.id, kHub);
    EXPECT_EQ(state.tree[0].children.size(), 2u);
    EXPECT_EQ(state.last_scan.size(), 3u);
    // Judged once while it stays present.
    rescan();
    // Still one effect after another scan: a held device that stays present is not disabled twice.
    EXPECT_EQ(node_effects().size(), 1u);
}

// Each case runs on its own rig, so effects and audits never carry from one case to the next.
TEST_F(UsbTree, VerdictsByModeApprovalsAndDenies) {
    struct Case {
        const char* name;
        HidMode mode;
        std::vector<std::string> approvals;
        std::vector<std::string> denies;
        bool pending;
        bool disabled;
        bool denied;
    } cases[] = {
        {"off", HidMode::Off, {}, {"usb\\vid_12ab"}, false, false, false},
        {"active, approved", HidMode::Active, {"USB\\VID_12AB&PID_00CD"}, {}, false, false, false},
        {"paranoid, approved", HidMode::Paranoid, {"USB\\VID_12AB&PID_00CD"}, {}, true, true, false},
        {"active, denied", HidMode::Active, {}, {"usb\\vid_12ab"}, false, true, true},
        {"paranoid, denied and approved", HidMode::Paranoid, {"USB\\VID_12AB"}, {"USB\\VID_12AB"}, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeRig t;
        t.set_mode(c.mode);
        // Each approval entry here is a prefix, a label and a zero.
        for (const auto& a : c.approvals) t.policy->policy.approvals.push_back({a, "label", 0});
        // The lowercase deny still takes effect under Active, so the cases show deny matching
        // ignores case; under Off the same deny does nothing.
        t.policy->policy.denies = c.denies;
        t.rescan();
        t.plug_late_keyboard();
        t.rescan();
        // Under Paranoid an approval alone still holds the device for the examiner; a deny wins
        // over an approval.
        EXPECT_EQ(!t.state.pending_hid.empty(), c.pending);
        const auto effects = t.node_effects();
        // Devices left running must leave neither a node effect nor an audit event.
        if (!c.disabled) {
            EXPECT_TRUE(effects.empty());
            EXPECT_TRUE(t.audited.empty());
            continue;
        }
        EXPECT_EQ(effects, (std::vector<std::string>{std::string("devnode disable ") + kLateKeyboard + " persistent"}));
        // Only a deny is audited: as an arrival keyed "hid-deny:" plus the id, with 0x12AB and
        // 0x00CD from the id and KB0042 as its serial. A held but undenied device is not audited.
        if (c.denied) {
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
    // Makes opening the tree fail with os error 5, which the status line below reports with its
    // message.
    machine.usb_devices().fail_open(5);
    rescan();
    EXPECT_EQ(state.tree_error, "USB tree refresh failed: " + Error::os(5, "Access is denied.").message());
    machine.usb_devices().fail_open(std::nullopt);
    // The first scan that succeeds is taken as the start scan, so under Paranoid the two start
    // devices are still not judged.
    rescan();
    EXPECT_FALSE(state.tree_error);
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_TRUE(node_effects().empty());
    EXPECT_EQ(state.last_scan.size(), 2u);

    // A failed rescan keeps the forest and the list.
    machine.usb_devices().fail_enum_at(1, 31);
    // An enumeration failure is injected into the next scan.
    rescan();
    EXPECT_TRUE(state.tree_error);
    // The failed scan keeps the last good list of two and the forest with its one root.
    EXPECT_EQ(state.last_scan.size(), 2u);
    EXPECT_EQ(state.tree.size(), 1u);
}

TEST_F(UsbTree, NoHidPassWithoutTheStore) {
    // With no store there is no HID pass at all, yet the forest is still scanned: three devices.
    policy.reset();
    rescan();
    plug_late_keyboard();
    rescan();
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_TRUE(node_effects().empty());
    EXPECT_EQ(state.last_scan.size(), 3u);
}

TEST_F(UsbTree, APendingDeviceFoundEnabledIsDisabledAgain) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();
    const std::string disable = std::string("devnode disable ") + kLateKeyboard + " persistent";
    // Unplugged and plugged in between two rescans, unheard: Windows keeps
    // the persistent disable, so the new node never started.
    ASSERT_TRUE(machine.usb_devices().remove_device(kLateKeyboard));
    // The simulation keeps the persistent disable across the re-plug, so the node is already
    // disabled before the guard looks at it.
    plug_late_keyboard();
    EXPECT_TRUE(disabled(kLateKeyboard));
    // Enabled by someone else between two rescans: the rescan disables it again.
    ASSERT_TRUE(enable_devnode(ports.nodes, ports.clock, kLateKeyboard));
    // Enabled by a call outside the guard, the pending device is disabled again; the effects read
    // disable, enable, disable.
    rescan();
    EXPECT_TRUE(disabled(kLateKeyboard));
    EXPECT_EQ(node_effects(),
              (std::vector<std::string>{disable, std::string("devnode enable ") + kLateKeyboard, disable}));
    EXPECT_EQ(state.pending_hid.size(), 1u);
    rescan();
    // A pending device found disabled causes no new call: the total stays at three.
    EXPECT_EQ(node_effects().size(), 3u) << "a disabled pending device is left alone";
    // Missing from one rescan and back at the next: judged again.
    ASSERT_TRUE(machine.usb_devices().remove_device(kLateKeyboard));
    // The device is gone, so its pending entry is dropped.
    rescan();
    EXPECT_TRUE(state.pending_hid.empty()) << "a device that left waits for nothing";
    plug_late_keyboard();
    rescan();
    // Back after a missed scan, it is judged again and disabled once more: a fourth effect, still
    // with nothing audited.
    EXPECT_EQ(node_effects().size(), 4u);
    EXPECT_EQ(state.pending_hid.size(), 1u);
    EXPECT_TRUE(audited.empty());
}

TEST_F(UsbTree, AFailedDisableIsLiveWithItsOwnLineAndIsTriedAgain) {
    set_mode(HidMode::Active);
    policy->policy.denies = {"USB\\VID_BAD1"};
    rescan();
    const std::string bad = "USB\\VID_BAD1&PID_0001\\EVIL";
    // 51 is 0x33, which the error texts below print as CONFIGRET=0x00000033. This device matches
    // the deny prefix USB\VID_BAD1; the late keyboard matches no deny and is held only for Active
    // mode.
    plug(bad, "USB\\VID_BAD1&PID_0001&REV_0100", R"(, "fail_calls": {"disable": 51})");
    plug_late_keyboard(R"(, "fail_calls": {"disable": 51})");
    rescan();
    const std::string denied_error = "CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=" + bad;
    const std::string pending_error =
        std::string("CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=") + kLateKeyboard;
    // Audited as the failure it is, never as a deny that took effect.
    EXPECT_EQ(audited, (std::vector<audit::AuditEvent>{
                           audit::DeviceArrived{"hid-deny-failed:" + bad + " (" + denied_error + ")", std::nullopt, bad,
                                                0xBAD1, 0x0001, "Late Keyboard", "EVIL"}}));
    // Both failed disables are tracked as live, not pending, each with its own error text, and the
    // status line stays empty.
    ASSERT_EQ(state.live_hid.size(), 2u);
    EXPECT_TRUE(state.live_hid.at(bad).denied);
    EXPECT_EQ(state.live_hid.at(bad).error, denied_error);
    EXPECT_FALSE(state.live_hid.at(kLateKeyboard).denied);
    EXPECT_EQ(state.live_hid.at(kLateKeyboard).error, pending_error);
    EXPECT_TRUE(state.pending_hid.empty()) << "a live device is not listed as held back";
    EXPECT_FALSE(hid_status) << "each failure keeps its own line";
    EXPECT_FALSE(disabled(bad));

    // The next rescan tries again; still refused, both stay live.
    rescan();
    EXPECT_EQ(state.live_hid.size(), 2u);
    // The retry at the next scan fails again, and the failed deny is not audited a second time.
    EXPECT_EQ(audited.size(), 1u);

    // RETRY once the device gives in: the deny now holds and is audited.
    machine.usb_devices().find(bad)->failures.clear();
    // With the failure cleared, the retry disables, drops the device from live, and audits the
    // deny under "hid-deny:".
    retry_live_hid(state, ports, a(), bad);
    EXPECT_TRUE(disabled(bad));
    EXPECT_FALSE(state.live_hid.contains(bad));
    ASSERT_EQ(audited.size(), 2u);
    EXPECT_EQ(std::get<audit::DeviceArrived>(audited[1].value()).device_key, "hid-deny:" + bad);
    // The rescan mends the other: disabled, it waits for approval.
    machine.usb_devices().find(kLateKeyboard)->failures.clear();
    // The scan, not a retry, handles the keyboard: disabled now, it moves from live to pending.
    rescan();
    EXPECT_TRUE(state.live_hid.empty());
    EXPECT_TRUE(state.pending_hid.contains(kLateKeyboard));
    EXPECT_TRUE(disabled(kLateKeyboard));

    // A live device that leaves is no longer live.
    const std::string gone = "USB\\VID_BAD1&PID_0002\\GONE";
    plug(gone, "USB\\VID_BAD1&PID_0002", R"(, "fail_calls": {"disable": 51})");
    rescan();
    EXPECT_TRUE(state.live_hid.contains(gone));
    ASSERT_TRUE(machine.usb_devices().remove_device(gone));
    rescan();
    // A live device missing from the scan leaves the live list.
    EXPECT_FALSE(state.live_hid.contains(gone));
}

TEST_F(UsbTree, AnEnableFromTopologyTakesTheDeviceOffPending) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();
    // Enabling from the topology view takes the device off pending and is audited as an enable.
    topology(with(&TopologyActions::enable, kLateKeyboard));
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_EQ(audited,
              (std::vector<audit::AuditEvent>{audit::DeviceWhitelisted{std::string("enable:") + kLateKeyboard, true}}));
    // The arrival its enable announces is not taken for a plug-in.
    note_usb_arrival(state, "\\\\?\\usb#vid_12ab&pid_00cd#kb0042#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                     machine.now());
    // The arrival right after the guard's own enable is not recorded as a plug-in, whatever the
    // path's letter case.
    EXPECT_TRUE(state.heard_arrivals.empty());
    rescan();
    rescan();
    // Two later scans leave it running: the enabled device is not judged again.
    EXPECT_FALSE(disabled(kLateKeyboard));
    EXPECT_TRUE(state.pending_hid.empty());
    // A later arrival is a plug-in: judged as new.
    note_usb_arrival(state, "\\\\?\\USB#VID_12AB&PID_00CD#KB0042#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                     machine.now());
    rescan();
    // A later arrival is recorded, so the next scan judges the device as new: disabled and pending
    // again.
    EXPECT_TRUE(disabled(kLateKeyboard));
    EXPECT_TRUE(state.pending_hid.contains(kLateKeyboard));
}

TEST_F(UsbTree, TheExaminersKeyboardPluggedInAgainIsJudgedAsNew) {
    set_mode(HidMode::Active);
    rescan();
    rescan();
    // Present at start and still attached, the examiner's keyboard is never judged.
    EXPECT_TRUE(state.pending_hid.empty()) << "present at start: not judged while it stays attached";
    // Unplugged and plugged in again between two rescans: its arrival was heard.
    note_usb_arrival(state, "\\\\?\\USB#VID_413C&PID_2113#6&3B1A2C4D&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                     machine.now());
    rescan();
    // A heard arrival makes the start device new; the scan consumes the heard arrival, leaving the
    // set empty.
    EXPECT_TRUE(state.pending_hid.contains(kOwnKeyboard));
    EXPECT_TRUE(disabled(kOwnKeyboard));
    EXPECT_TRUE(state.heard_arrivals.empty());
}

TEST(InterfacePath, NamesTheInstanceId) {
    struct Case {
        const char* path;
        std::optional<std::string> id;
    } cases[] = {
        {"\\\\?\\USB#VID_12AB&PID_00CD#KB0042#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         "USB\\VID_12AB&PID_00CD\\KB0042"},
        {"\\\\?\\hid#vid_1&pid_2#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", "HID\\VID_1&PID_2\\7&1&0&0000"},
        {"USB#X#{guid}", "USB\\X"},
        {"\\\\?\\USB#VID_1#SN", std::nullopt},
        {"#{guid}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(instance_id_of_interface_path(c.path), c.id) << c.path;
}

TEST_F(UsbTree, ALateClassAndAHubNameAreJudgedByClass) {
    set_mode(HidMode::Active);
    rescan();
    // Listed before its class is known: not human input yet.
    const std::string late = "USB\\VID_7777&PID_0001\\LATE";
    // No class_guid: the first scan sees the device without a class.
    auto device = json::parse_strict(
        R"({"id": "USB\\VID_7777&PID_0001\\LATE", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3",
            "enumerator": "USB", "hardware_ids": ["USB\\VID_7777&PID_0001"]})");
    ASSERT_TRUE(device);
    ASSERT_TRUE(machine.usb_devices().add_device(*device));
    rescan();
    // With no class it is not treated as human input and is not held.
    EXPECT_TRUE(state.pending_hid.empty());
    // Its driver comes: the keyboard class. Judged at the next rescan.
    machine.usb_devices().find(late)->set_text(8, "{4d36e96b-e325-11ce-bfc1-08002be10318}");
    // Once the class is set on the node, the next scan judges and holds it.
    rescan();
    EXPECT_TRUE(state.pending_hid.contains(late));
    EXPECT_TRUE(disabled(late));

    // A keyboard that calls itself a hub is a keyboard.
    auto hub_named = json::parse_strict(
        R"({"id": "USB\\VID_12AB&PID_00CE\\HUBKB", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3",
            "enumerator": "USB", "class_guid": "{4d36e96b-e325-11ce-bfc1-08002be10318}",
            "friendly_name": "USB Hub Keyboard", "hardware_ids": ["USB\\VID_12AB&PID_00CE"]})");
    ASSERT_TRUE(hub_named);
    ASSERT_TRUE(machine.usb_devices().add_device(*hub_named));
    rescan();
    // The friendly name says hub, but the class decides: it is held like any keyboard.
    EXPECT_TRUE(state.pending_hid.contains("USB\\VID_12AB&PID_00CE\\HUBKB"));
}

TEST_F(UsbTree, ApproveStoresThePrefixAndEnables) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();
    approve(kLateKeyboard);
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_FALSE(disabled(kLateKeyboard));
    ASSERT_EQ(policy->policy.approvals.size(), 1u);
    // The prefix is built from the parsed vendor and product ids, not copied from the REV hardware
    // id, and the label is the friendly name.
    EXPECT_EQ(policy->policy.approvals[0].hardware_id_prefix, "USB\\VID_12AB&PID_00CD");
    EXPECT_EQ(policy->policy.approvals[0].label, "Late Keyboard");
    // The saved file holds the prefix JSON-escaped, each backslash doubled.
    EXPECT_NE(test::slurp(policy->path).find("USB\\\\VID_12AB&PID_00CD"), std::string::npos);

    // Plugged in again later: allowed under Active.
    ASSERT_TRUE(machine.usb_devices().remove_device(kLateKeyboard));
    rescan();
    plug_late_keyboard();
    rescan();
    // Removed, scanned, plugged in again: the stored approval lets it run under Active.
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_FALSE(disabled(kLateKeyboard));
}

TEST_F(UsbTree, DenyStoresTheDenyAndDisablesPersistently) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();
    // Clearing effects first, so only the deny's own node calls are counted.
    machine.clear_effects();
    deny(kLateKeyboard);
    EXPECT_TRUE(state.pending_hid.empty());
    // The deny is stored as the same vendor and product prefix an approval would use.
    EXPECT_EQ(policy->policy.denies, (std::vector<std::string>{"USB\\VID_12AB&PID_00CD"}));
    EXPECT_EQ(node_effects(),
              (std::vector<std::string>{std::string("devnode disable ") + kLateKeyboard + " persistent"}));
    EXPECT_FALSE(hid_status);

    // Another device of that prefix plugged in later is disabled and audited.
    const std::string twin = "USB\\VID_12AB&PID_00CD\\8&22&0&3";
    plug(twin, "USB\\VID_12AB&PID_00CD&REV_0200");
    rescan();
    // A device with another serial but the same prefix is disabled at its first scan, audited as a
    // deny, and never pending.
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
    // Enabled first, so the refused disable leaves the device running.
    ASSERT_TRUE(enable_devnode(ports.nodes, ports.clock, kLateKeyboard));
    deny(kLateKeyboard);
    // The save succeeded, so no status line; the failed disable shows in the live entry instead.
    EXPECT_FALSE(hid_status);
    EXPECT_TRUE(state.pending_hid.empty());
    ASSERT_TRUE(state.live_hid.contains(kLateKeyboard)) << "denied but live";
    EXPECT_TRUE(state.live_hid.at(kLateKeyboard).denied);
    EXPECT_EQ(state.live_hid.at(kLateKeyboard).error,
              std::string("CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=") + kLateKeyboard);
    EXPECT_FALSE(disabled(kLateKeyboard));
    // Cleared by hand, so the second half starts from a pending device again.
    state.live_hid.clear();

    // The save fails: the deny holds for the run and the device is disabled.
    machine.usb_devices().find(kLateKeyboard)->failures.clear();
    // The node is held again and listed as pending again by hand.
    ASSERT_TRUE(hold_devnode(ports.nodes, ports.tree, ports.clock, kLateKeyboard));
    state.pending_hid.insert_or_assign(kLateKeyboard, *machine_device(kLateKeyboard));
    // The next open of a path matching ".tmp" fails, which the store's save hits, giving os error
    // 5.
    files.add({test::FileOp::Open, ".tmp"});
    deny(kLateKeyboard);
    EXPECT_EQ(hid_status, "deny save failed: " + Error::os(5, "Access is denied.").message());
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_TRUE(disabled(kLateKeyboard));
    // Still one entry after two denies of the same prefix: the second is not added twice.
    EXPECT_EQ(policy->policy.denies.size(), 1u);
}

TEST_F(UsbTree, DismissLeavesTheNodeAsItIs) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    rescan();
    // Dismissing only drops the pending entry; the node is not enabled again.
    dismiss_pending_hid(state, kLateKeyboard);
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_TRUE(disabled(kLateKeyboard));
}

TEST_F(UsbTree, TopologyActionsAuditDisableAndEnableOnly) {
    // Mode is left as loaded; topology actions do not depend on it.
    rescan();
    topology(with(&TopologyActions::disable, kOwnKeyboard));
    topology(with(&TopologyActions::enable, kOwnKeyboard));
    topology(with(&TopologyActions::restart, kHub));
    EXPECT_EQ(audited,
              (std::vector<audit::AuditEvent>{audit::DeviceWhitelisted{std::string("disable:") + kOwnKeyboard, false},
                                              audit::DeviceWhitelisted{std::string("enable:") + kOwnKeyboard, true}}));
    // A restart is a remove then a start of the node; of the three actions only disable and enable
    // are audited.
    EXPECT_EQ(node_effects(),
              (std::vector<std::string>{std::string("devnode disable ") + kOwnKeyboard + " persistent",
                                        std::string("devnode enable ") + kOwnKeyboard,
                                        std::string("devnode remove ") + kHub, std::string("devnode start ") + kHub}));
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
    // Each failure replaces the status line, so it always holds the latest text; failed actions
    // audit nothing.
    for (auto& c : failures) {
        topology(c.actions);
        EXPECT_EQ(hid_status, c.text);
    }
    EXPECT_EQ(audited.size(), 2u);
}

TEST_F(UsbTree, TopologyApprovalAndImmediateRefresh) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    // Refresh re-enumerates at once, whatever the interval.
    topology(refresh_only());
    ASSERT_EQ(state.pending_hid.size(), 1u);
    // The refresh re-enumerates at once and picks up the plug-in: held and listed among three.
    EXPECT_EQ(state.last_scan.size(), 3u);

    // Without the store, approving changes nothing, and says why.
    auto store = std::move(policy);
    // A moved-from std::optional stays engaged, so the reset is what makes the store unavailable.
    policy.reset();
    topology(with(&TopologyActions::approve_as_hid, kLateKeyboard));
    EXPECT_EQ(state.pending_hid.size(), 1u);
    EXPECT_TRUE(disabled(kLateKeyboard));
    // The topology helper skipped the store, and the guard says why it cannot approve.
    EXPECT_EQ(hid_status, "approve as HID failed: the HID guard policy is unavailable");

    policy = std::move(store);
    // refresh is true, so a scan runs after the approval, in the same call.
    topology(with(&TopologyActions::approve_as_hid, kLateKeyboard, true));
    EXPECT_TRUE(state.pending_hid.empty());
    EXPECT_FALSE(disabled(kLateKeyboard));
    ASSERT_EQ(policy->policy.approvals.size(), 1u);
    // The refresh ran after the approval: the forest shows the node enabled.
    EXPECT_FALSE(state.tree[0].children[1].info.disabled);
    EXPECT_TRUE(audited.empty());
    // The refused approval's failure line is removed by the approval that worked.
    EXPECT_TRUE(state.topology_failures.empty()) << "the approval that worked mends the line";
}

// A live keyboard (its disable failed) that waits for approval is approved
// or denied like a pending one; an approval that cannot be made says why.
TEST_F(UsbTree, ALiveKeyboardWaitingForApprovalIsApprovedOrDeniedAndTopologySaysWhyItCannot) {
    set_mode(HidMode::Active);
    policy->policy.denies = {"USB\\VID_BAD1"};
    rescan();
    const std::string bad = "USB\\VID_BAD1&PID_0001\\EVIL";
    plug(bad, "USB\\VID_BAD1&PID_0001", R"(, "fail_calls": {"disable": 51})");
    plug_late_keyboard(R"(, "fail_calls": {"disable": 51})");
    rescan();
    ASSERT_TRUE(state.live_hid.contains(kLateKeyboard));
    ASSERT_TRUE(state.live_hid.at(bad).denied);

    // TOPOLOGY: the denied one and the examiner's own keyboard say why.
    topology(with(&TopologyActions::approve_as_hid, bad));
    // Neither call gets past hid_approvable, so nothing is stored; the guard records one line per
    // refusal, in order.
    topology(with(&TopologyActions::approve_as_hid, kOwnKeyboard));
    EXPECT_EQ(state.topology_failures,
              (std::vector<TopologyFailure>{
                  {"approve as HID", bad, "Late Keyboard",
                   "approve as HID failed: it is denied by the HID guard policy; an approval does not lift a deny"},
                  {"approve as HID", kOwnKeyboard, "Own Keyboard",
                   "approve as HID failed: it is not waiting for approval"}}));
    EXPECT_TRUE(state.live_hid.contains(bad));
    EXPECT_TRUE(policy->policy.approvals.empty());

    // The live one waiting for approval is approved: stored, no longer held.
    topology(with(&TopologyActions::approve_as_hid, kLateKeyboard));
    // A live device that is not denied can be approved: stored, and no longer held.
    EXPECT_FALSE(state.live_hid.contains(kLateKeyboard));
    ASSERT_EQ(policy->policy.approvals.size(), 1u);
    EXPECT_EQ(policy->policy.approvals[0].hardware_id_prefix, "USB\\VID_12AB&PID_00CD");
    EXPECT_FALSE(disabled(kLateKeyboard));
    rescan();
    // An approved device is not tried again and is not held.
    EXPECT_FALSE(state.live_hid.contains(kLateKeyboard)) << "an approved device is not tried again";
    EXPECT_FALSE(state.pending_hid.contains(kLateKeyboard));

    // DENY on a live one waiting for approval: stored and disabled
    // persistently; while the disable fails it stays live, now denied.
    const std::string twin = "USB\\VID_12AB&PID_00CE\\TWIN";
    // PID_00CE falls outside the stored PID_00CD prefix, so this device is held, and with its
    // disable failing it goes live.
    plug(twin, "USB\\VID_12AB&PID_00CE", R"(, "fail_calls": {"disable": 51})");
    rescan();
    ASSERT_FALSE(state.live_hid.at(twin).denied);
    deny(twin);
    // The deny is stored and the entry marked denied, but while the disable fails it stays live.
    EXPECT_TRUE(state.live_hid.at(twin).denied);
    EXPECT_EQ(policy->policy.denies.back(), "USB\\VID_12AB&PID_00CE");
    machine.usb_devices().find(twin)->failures.clear();
    machine.clear_effects();
    retry_live_hid(state, ports, a(), twin);
    EXPECT_TRUE(disabled(twin));
    // The retry now disables persistently and drops the live entry.
    EXPECT_EQ(node_effects(), (std::vector<std::string>{"devnode disable " + twin + " persistent"}));
    EXPECT_FALSE(state.live_hid.contains(twin));
}

TEST(UsbTreeStart, HumanInputDevicesFoundDisabledAreListedUntilEnabled) {
    TreeRig t;
    const std::string old = "USB\\VID_0B0B&PID_0001\\OLD";
    auto device = json::parse_strict(
        R"({"id": "USB\\VID_0B0B&PID_0001\\OLD", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3",
            "enumerator": "USB", "class_guid": "{4d36e96f-e325-11ce-bfc1-08002be10318}", "friendly_name": "Old Mouse",
            "hardware_ids": ["USB\\VID_0B0B&PID_0001"], "problem": 22})");
    ASSERT_TRUE(device);
    ASSERT_TRUE(t.machine.usb_devices().add_device(*device));
    t.rescan();
    // A human-input node found disabled at the start scan is listed as disabled, not pending.
    ASSERT_EQ(t.state.disabled_hid.size(), 1u);
    EXPECT_EQ(t.state.disabled_hid.begin()->first, old);

    // A failed enable keeps it listed with its own line.
    t.machine.usb_devices().find(old)->failures[sim::DeviceCall::Enable] = 0x33;
    t.enable_disabled(old);
    // The failed enable keeps the entry with its own error and audits nothing.
    EXPECT_EQ(t.state.disabled_hid.at(old).error,
              "enable failed: CM_Enable_DevNode failed (CONFIGRET=0x00000033) for instance_id=" + old);
    EXPECT_TRUE(t.audited.empty());

    t.machine.usb_devices().find(old)->failures.clear();
    t.enable_disabled(old);
    EXPECT_TRUE(t.state.disabled_hid.empty());
    EXPECT_FALSE(t.disabled(old));
    // The enable that works drops the entry, stores an approval under the vendor and product
    // prefix, and audits it.
    ASSERT_EQ(t.policy->policy.approvals.size(), 1u);
    EXPECT_EQ(t.policy->policy.approvals[0].hardware_id_prefix, "USB\\VID_0B0B&PID_0001");
    EXPECT_EQ(t.audited, (std::vector<audit::AuditEvent>{audit::DeviceWhitelisted{"enable:" + old, true}}));
}

TEST_F(UsbTree, EachTopologyActionReadsTheBusAgainAndEachFailureKeepsItsLineUntilMended) {
    rescan();
    // The forest shows the effect of the action at once, without a rescan.
    topology(with(&TopologyActions::disable, kOwnKeyboard));
    ASSERT_EQ(state.tree.size(), 1u);
    // The topology action reads the bus again, so the forest shows the disabled child without a
    // rescan.
    EXPECT_TRUE(state.tree[0].children[0].info.disabled);
    EXPECT_TRUE(state.topology_failures.empty());

    const std::string enable_failed = std::string(
                                          "enable failed: CM_Enable_DevNode failed (CONFIGRET=0x00000033) "
                                          "for instance_id=") +
                                      kOwnKeyboard;
    const std::string restart_failed =
        std::string("restart failed: CM_Setup_DevNode failed (CONFIGRET=0x00000017) for instance_id=") + kHub;
    machine.usb_devices().find(kOwnKeyboard)->failures[sim::DeviceCall::Enable] = 0x33;
    machine.usb_devices().find(kHub)->failures[sim::DeviceCall::Setup] = 0x17;
    topology(with(&TopologyActions::enable, kOwnKeyboard));
    topology(with(&TopologyActions::restart, kHub));
    topology(with(&TopologyActions::enable, kOwnKeyboard));
    // The enable failure was recorded first, then the restart one; the repeated enable failure
    // replaces its own line at the end, leaving restart before enable.
    EXPECT_EQ(state.topology_failures,
              (std::vector<TopologyFailure>{{"restart", kHub, "Generic USB Hub", restart_failed},
                                            {"enable", kOwnKeyboard, "Own Keyboard", enable_failed}}))
        << "the same failure again replaces its line";
    EXPECT_EQ(hid_status, enable_failed);
    // The forest shows the node as it is after the failed call: still disabled.
    EXPECT_TRUE(state.tree[0].children[0].info.disabled) << "the failed enable is not drawn as done";

    // A rescan of its own mends nothing; the action that works does.
    rescan();
    // A plain rescan keeps both failure lines.
    EXPECT_EQ(state.topology_failures.size(), 2u);
    machine.usb_devices().find(kOwnKeyboard)->failures.clear();
    topology(with(&TopologyActions::enable, kOwnKeyboard));
    // Only the action that now succeeds removes its own line; the hub's stays.
    EXPECT_EQ(state.topology_failures,
              (std::vector<TopologyFailure>{{"restart", kHub, "Generic USB Hub", restart_failed}}));
    EXPECT_FALSE(state.tree[0].children[0].info.disabled);

    // A device no longer listed takes its line along.
    ASSERT_TRUE(machine.usb_devices().remove_device(kOwnKeyboard));
    ASSERT_TRUE(machine.usb_devices().remove_device(kHub));
    topology(refresh_only());
    // Once neither device is listed, the refresh drops both of their lines.
    EXPECT_TRUE(state.topology_failures.empty());
}

TEST(HidApprovalPrefix, FromIdsElseFirstHardwareIdElseInstanceId) {
    UsbDeviceInfo d;
    d.id = "USB\\X\\1";
    // Only the instance id is known, so it is the prefix.
    EXPECT_EQ(hid_approval_prefix(d), "USB\\X\\1");
    d.hardware_ids = {"USB\\Vid_12ab&Pid_00cd&Rev_1", "USB\\VID_12AB"};
    // Without parsed ids, the first hardware id is used as written, letter case kept.
    EXPECT_EQ(hid_approval_prefix(d), "USB\\Vid_12ab&Pid_00cd&Rev_1");
    d.vid = 0x12AB;
    // A vendor id alone is not enough.
    EXPECT_EQ(hid_approval_prefix(d), "USB\\Vid_12ab&Pid_00cd&Rev_1");
    d.pid = 0x00CD;
    // With both ids the prefix is built in upper case with four hex digits each: 0x12AB and 0x00CD
    // give USB\VID_12AB&PID_00CD.
    EXPECT_EQ(hid_approval_prefix(d), "USB\\VID_12AB&PID_00CD");
}

TEST_F(UsbTree, ModeIsSavedAndAFailedSaveIsShown) {
    // A successful save returns no status and writes the mode name to the file.
    EXPECT_EQ(store_hid_mode(ctx, *policy, HidMode::Paranoid), std::nullopt);
    EXPECT_NE(test::slurp(policy->path).find("Paranoid"), std::string::npos);
    files.add({test::FileOp::Open, ".tmp"});
    EXPECT_EQ(store_hid_mode(ctx, *policy, HidMode::Active),
              (StoreStatus{"mode save: " + Error::os(5, "Access is denied.").message(), true}));
    // The save failed, yet the in-memory mode has already changed.
    EXPECT_EQ(policy->policy.mode, HidMode::Active);
}

TEST_F(UsbTree, RescanFallsDueEveryIntervalAtOnceWhenAskedAndWhenTheClockGoesBack) {
    const SystemTime t0 = machine.now();
    // Before any scan a rescan is due at once.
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
    // The interval is 2500 ms from the last scan: at +0 the wait is 2500, at +2499 it is 1, at
    // +2500 it is due with no wait, and a clock set back even 1 ms makes it due at once.
    for (const Case& c : cases) {
        EXPECT_EQ(usb_rescan_due(state, t0 + c.offset), c.due) << c.offset.count();
        EXPECT_EQ(usb_rescan_wait(state, t0 + c.offset), c.wait) << c.offset.count();
    }
    state.rescan_requested = true;
    EXPECT_TRUE(usb_rescan_due(state, t0));
    rescan();
    // A requested rescan is due at once, and the scan clears the request.
    EXPECT_FALSE(state.rescan_requested);
}

std::string interface_path(std::string id) {
    std::replace(id.begin(), id.end(), '\\', '#');
    return "\\\\?\\" + id + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// The guard disables a device only after Windows started it: the first
// span is unavoidable. Plugged in again, the node Windows makes keeps the
// persistent disable: the keyboard never types again.
TEST_F(UsbTree, APendingKeyboardPluggedInAgainNeverRunsAgain) {
    set_mode(HidMode::Active);
    rescan();
    // The extra "class" member makes the simulation log how long the keyboard ran, as "keyboard
    // live" effects.
    plug_late_keyboard(R"(, "class": "Keyboard")");
    // 5 ms pass between the plug-in and the scan that disables it: that is the one span it runs.
    machine.advance(milliseconds(5));
    rescan();
    ASSERT_TRUE(state.pending_hid.contains(kLateKeyboard));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(machine.usb_devices().leave(kLateKeyboard));
        machine.advance(milliseconds(300));
        plug_late_keyboard(R"(, "class": "Keyboard")");
        // Each re-plug arrives 40 ms before the notice and scan, yet stays disabled.
        machine.advance(milliseconds(40));
        note_usb_arrival(state, interface_path(kLateKeyboard), machine.now());
        rescan();
        EXPECT_TRUE(disabled(kLateKeyboard));
        EXPECT_TRUE(state.pending_hid.contains(kLateKeyboard));
    }
    std::vector<std::string> live;
    for (const std::string& e : machine.effects())
        if (e.starts_with("keyboard live ")) live.push_back(e);
    // Only one running span is logged, the first 5 ms; neither re-plug ran.
    EXPECT_EQ(live, (std::vector<std::string>{std::string("keyboard live ") + kLateKeyboard + " for 5 ms"}));
}

// A disable the call accepts but that leaves the device running (Windows
// must restart first) is no disable: the device is live, with the reason.
TEST_F(UsbTree, ADisableThatNeedsARestartLeavesTheDeviceLive) {
    set_mode(HidMode::Active);
    policy->policy.denies = {"USB\\VID_BAD1"};
    rescan();
    const std::string bad = "USB\\VID_BAD1&PID_0001\\EVIL";
    plug(bad, "USB\\VID_BAD1&PID_0001&REV_0100", R"(, "disable_needs_restart": true)");
    plug_late_keyboard(R"(, "disable_needs_restart": true)");
    // Both disables report success, but the node still runs until a restart of Windows, so both
    // become live with that reason.
    rescan();
    auto error = [](const std::string& id) {
        return "CM_Disable_DevNode succeeded, but it runs until Windows restarts (CM_Get_DevNode_Status: "
               "status=0x0000240A, problem=14) for instance_id=" +
               id;
    };
    EXPECT_TRUE(state.pending_hid.empty());
    ASSERT_EQ(state.live_hid.size(), 2u);
    EXPECT_EQ(state.live_hid.at(kLateKeyboard), (LiveHid{*machine_device(kLateKeyboard), false, error(kLateKeyboard)}));
    EXPECT_EQ(state.live_hid.at(bad).error, error(bad));
    // The denied device is audited as a failed deny, not as a deny.
    EXPECT_EQ(audited, (std::vector<audit::AuditEvent>{
                           audit::DeviceArrived{"hid-deny-failed:" + bad + " (" + error(bad) + ")", std::nullopt, bad,
                                                0xBAD1, 0x0001, "Late Keyboard", "EVIL"}}));
    // Windows restarts: the persistent disable takes effect, and the rescan
    // finds the device held.
    machine.usb_devices().restart_windows();
    rescan();
    // After the restart the persistent disable holds: nothing is live, and the keyboard is found
    // held and pending.
    EXPECT_TRUE(state.live_hid.empty());
    EXPECT_TRUE(state.pending_hid.contains(kLateKeyboard));
}

// A restart is done only when the node runs again afterwards: a disabled
// node is stopped and "started" by calls that each succeed, and stays off.
TEST_F(UsbTree, ARestartThatLeavesTheDeviceStoppedIsAFailure) {
    rescan();
    topology(with(&TopologyActions::restart, kHub));
    EXPECT_TRUE(state.topology_failures.empty());
    // A restart of a running node succeeds: one restart counted, no failure line.
    EXPECT_EQ(machine.usb_devices().find(kHub)->restarts, 1u);

    topology(with(&TopologyActions::disable, kOwnKeyboard));
    topology(with(&TopologyActions::restart, kOwnKeyboard));
    const std::string text = std::string(
                                 "restart failed: the device did not start again (CM_Get_DevNode_Status: "
                                 "status=0x00002402, problem=22) for instance_id=") +
                             kOwnKeyboard;
    EXPECT_EQ(state.topology_failures, (std::vector<TopologyFailure>{{"restart", kOwnKeyboard, "Own Keyboard", text}}));
    // The disabled node never runs again after its restart, so the restart is a failure: its line
    // and the status, marked true.
    EXPECT_EQ(hid_status, (StoreStatus{text, true}));
}

// A keyboard that enumerates again and again under new instance ids, 40 ms
// apart: only the one present waits under PENDING APPROVALS.
TEST_F(UsbTree, AKeyboardThatEnumeratesAgainIsListedOnceUnderItsPresentId) {
    set_mode(HidMode::Active);
    rescan();
    std::string present;
    for (int i = 0; i < 10; ++i) {
        if (!present.empty()) {
            ASSERT_TRUE(machine.usb_devices().leave(present));
        }
        // Ten ids ending 0 to 9, each plugged after the last one left, so when the loop ends the
        // present one ends in 9.
        present = "USB\\VID_12AB&PID_00CD\\7&1C0D4A2&0&" + std::to_string(i);
        plug(present, "USB\\VID_12AB&PID_00CD&REV_0100");
        note_usb_arrival(state, interface_path(present), machine.now());
        rescan();
        machine.advance(milliseconds(40));
    }
    rescan();
    ASSERT_EQ(state.pending_hid.size(), 1u);
    // Only the present id is pending; the nine that left are dropped.
    EXPECT_EQ(state.pending_hid.begin()->first, present);
}

// The row's figure: from the arrival notification's time to the return of
// the call that disabled the device.
TEST_F(UsbTree, TheHoldTimeRunsFromTheArrivalNotification) {
    set_mode(HidMode::Active);
    rescan();
    plug_late_keyboard();
    const std::uint64_t now_ms = unix_millis(machine.now());
    // The fourth argument is the arrival time in Unix ms, set 12 ms before now; the clock does not
    // move before the disabling call returns, so the hold is 12 ms.
    note_usb_arrival(state, interface_path(kLateKeyboard), machine.now(), now_ms - 12);
    rescan();
    EXPECT_EQ(state.hold_ms, (std::map<std::string, std::uint64_t>{{kLateKeyboard, 12}}));
    // Plugged in again, it arrives disabled and never runs: the figure of
    // the arrival it ran after stays.
    ASSERT_TRUE(machine.usb_devices().leave(kLateKeyboard));
    rescan();
    plug_late_keyboard();
    // The clock moves 30 ms, and the new arrival is stamped at the old now.
    machine.advance(milliseconds(30));
    note_usb_arrival(state, interface_path(kLateKeyboard), machine.now(), now_ms);
    rescan();
    EXPECT_TRUE(state.pending_hid.contains(kLateKeyboard));
    // Re-plugged, it arrives disabled and never runs, so no new figure replaces the 12 ms.
    EXPECT_EQ(state.hold_ms, (std::map<std::string, std::uint64_t>{{kLateKeyboard, 12}}));
}

}  // namespace
}  // namespace mwb::app
