/*
 * These tests run the device node actions (restart, enable, disable, hold) against the simulated
 * machine, whose device tree records each configuration manager call as text and can refuse a
 * chosen call with a CONFIGRET code. Every action first locates the node by instance id, then
 * makes its own calls with fixed flags, and where the outcome must be confirmed it reads the node
 * status. On success it returns a DevnodeOpRecord with the id and the clock readings taken around
 * the work. Failures carry text from configret_failure_text. The fixture adds one mouse node and
 * fixes the clock, so records compare exactly.
 */
#include "usb_enum/device_nodes.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "support/temp_dir.hpp"

namespace mwb {
namespace {

constexpr const char* mouse_id = "USB\\VID_046D&PID_C077\\6&3B1A2C4D&0&2";

// The code is zero-padded to eight upper-case hex digits. An empty id still ends in
// "instance_id=".
TEST(ConfigretText, EightUpperCaseHexDigits) {
    EXPECT_EQ(configret_failure_text("CM_Disable_DevNode", 0x17, "USB\\X\\1"),
              "CM_Disable_DevNode failed (CONFIGRET=0x00000017) for instance_id=USB\\X\\1");
    EXPECT_EQ(configret_failure_text("CM_Setup_DevNode", 0x33, "id"),
              "CM_Setup_DevNode failed (CONFIGRET=0x00000033) for instance_id=id");
    EXPECT_EQ(configret_failure_text("CM_Enable_DevNode", 0xDEADBEEF, ""),
              "CM_Enable_DevNode failed (CONFIGRET=0xDEADBEEF) for instance_id=");
}

class DevnodeActions : public ::testing::Test {
protected:
    // dir_ is declared before machine_, so the temporary directory exists before the machine's
    // constructor reads its path. Reordering the members would break that.
    DevnodeActions() : machine_(dir_.path()) {
        // The fixed clock never advances, so every record has started_ms and finished_ms equal to
        // 1'700'000'000'000.
        machine_.set_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
        sim::DeviceNode d;
        d.instance_id = mouse_id;
        EXPECT_TRUE(machine_.usb_devices().add_device(std::move(d)));
        devinst_ = std::to_string(*machine_.usb_devices().devinst_of(mouse_id));
    }

    // The result of find is dereferenced without a check. This relies on the constructor having
    // added the mouse.
    sim::DeviceNode& mouse() { return *machine_.usb_devices().find(mouse_id); }
    platform::DeviceNodes& nodes() { return machine_.usb_devices().nodes_port(); }
    platform::DeviceTree& tree() { return machine_.usb_devices().tree_port(); }
    // Each recorded call reads "name id flags=0x.. -> result", in call order. The tests compare
    // these strings exactly.
    const std::vector<std::string>& calls() { return machine_.usb_devices().calls(); }

    test::TempDir dir_;
    sim::Machine machine_;
    std::string devinst_;
};

using ActionFn = Result<DevnodeOpRecord> (*)(platform::DeviceNodes&, platform::DeviceTree&, const platform::Clock&,
                                             std::string_view);

// enable_devnode takes no DeviceTree, so this wrapper drops it to fit ActionFn. That lets enable
// share the action table with the others.
Result<DevnodeOpRecord> enable(platform::DeviceNodes& nodes, platform::DeviceTree&, const platform::Clock& clock,
                               std::string_view id) {
    return enable_devnode(nodes, clock, id);
}

struct ActionCase {
    const char* name;
    ActionFn fn;
    // Each call after the locate, with its flags; the last can be refused.
    std::vector<std::pair<const char*, const char*>> calls;
    // The sim call to refuse must be the one behind calls.back(), because
    // RefusedActionGivesItsOwnText expects the message to name the last listed call.
    sim::DeviceCall refused;
};

// Restart makes two calls after the locate; the others make one each. Disable and hold differ only
// in the flags they pass to CM_Disable_DevNode.
const ActionCase actions[] = {
    {"restart",
     restart_devnode,
     {{"CM_Query_And_Remove_SubTreeW", "0x2"}, {"CM_Setup_DevNode", "0x0"}},
     sim::DeviceCall::Setup},
    {"enable", enable, {{"CM_Enable_DevNode", "0x0"}}, sim::DeviceCall::Enable},
    {"disable", disable_devnode, {{"CM_Disable_DevNode", "0x8"}}, sim::DeviceCall::Disable},
    {"hold", hold_devnode, {{"CM_Disable_DevNode", "0xC"}}, sim::DeviceCall::Disable},
};

// Clearing the log each round leaves only this action's calls. The node state is not reset, so the
// actions run in table order on one node and each must still succeed.
TEST_F(DevnodeActions, LocateThenTheActionsCallsWithTheirFlags) {
    for (const auto& a : actions) {
        machine_.usb_devices().clear_calls();
        auto r = a.fn(nodes(), tree(), machine_.clock(), mouse_id);
        ASSERT_TRUE(r) << a.name << ": " << r.error().message();
        EXPECT_EQ(*r, (DevnodeOpRecord{mouse_id, 1'700'000'000'000, 1'700'000'000'000})) << a.name;
        // The locate always comes first, with flags 0x0.
        std::vector<std::string> expected{std::string("CM_Locate_DevNodeW ") + mouse_id + " flags=0x0 -> 0x0"};
        for (const auto& [call, flags] : a.calls)
            expected.push_back(std::string(call) + " " + mouse_id + " flags=" + flags + " -> 0x0");
        EXPECT_EQ(calls(), expected) << a.name;
    }
}

// For each action the sim refuses that action's last call with 0x17. The message must name that
// call. The number of recorded calls must equal the locate plus the listed calls, so nothing was
// retried or skipped.
TEST_F(DevnodeActions, RefusedActionGivesItsOwnText) {
    for (const auto& a : actions) {
        machine_.usb_devices().clear_calls();
        // Assigning the map replaces the previous round's entry, so only the current action's call
        // is refused.
        mouse().failures = {{a.refused, 0x17}};
        auto r = a.fn(nodes(), tree(), machine_.clock(), mouse_id);
        ASSERT_FALSE(r) << a.name;
        EXPECT_EQ(r.error().message(),
                  std::string(a.calls.back().first) + " failed (CONFIGRET=0x00000017) for instance_id=" + mouse_id);
        EXPECT_EQ(calls().size(), a.calls.size() + 1) << a.name;  // nothing retried
    }
    // The refused restart had stopped the node first: what it did is recorded.
    EXPECT_EQ(machine_.effects(), (std::vector<std::string>{std::string("devnode remove ") + mouse_id}));
}

// A disable counts only when the node's status shows it stopped: one that
// needs a restart of Windows leaves the device running.
TEST_F(DevnodeActions, DisableThatLeavesTheNodeRunningFails) {
    // With disable_needs_restart set, the sim accepts CM_Disable_DevNode but leaves the node
    // running. Disable and hold both read the status afterwards and fail, quoting the status and
    // problem values exactly as printed.
    mouse().disable_needs_restart = true;
    for (ActionFn fn : {&disable_devnode, &hold_devnode}) {
        auto r = fn(nodes(), tree(), machine_.clock(), mouse_id);
        ASSERT_FALSE(r);
        EXPECT_EQ(
            r.error().message(),
            std::string("CM_Disable_DevNode succeeded, but it runs until Windows restarts (CM_Get_DevNode_Status: "
                        "status=0x0000240A, problem=14) for instance_id=") +
                mouse_id);
    }
    mouse().disable_needs_restart = false;
    // Next the status query itself is refused. A disable that cannot be confirmed fails with the
    // plain CONFIGRET text for CM_Get_DevNode_Status.
    mouse().failures = {{sim::DeviceCall::NodeStatus, 0x33}};
    auto r = disable_devnode(nodes(), tree(), machine_.clock(), mouse_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              std::string("CM_Get_DevNode_Status failed (CONFIGRET=0x00000033) for instance_id=") + mouse_id);
}

// A restart whose node does not come back (CM_Setup_DevNode answering
// success without starting it) is a failure with what the status says.
TEST_F(DevnodeActions, RestartThatDidNotStartTheNodeFails) {
    // Disabling first means CM_Setup_DevNode answers success but leaves the node stopped. Restart
    // reads the status, fails with problem 22, and does not enable the node.
    ASSERT_TRUE(disable_devnode(nodes(), tree(), machine_.clock(), mouse_id));
    auto r = restart_devnode(nodes(), tree(), machine_.clock(), mouse_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              std::string("the device did not start again (CM_Get_DevNode_Status: status=0x00002402, problem=22) for "
                          "instance_id=") +
                  mouse_id);
    EXPECT_TRUE(mouse().disabled());
}

// An id with no node makes the locate return 0xD, and only that call is logged. Then a refused
// locate on the real mouse shows the action stops before any change, leaving the mouse enabled.
TEST_F(DevnodeActions, FailedLocateStopsBeforeTheAction) {
    for (const auto& a : actions) {
        machine_.usb_devices().clear_calls();
        auto r = a.fn(nodes(), tree(), machine_.clock(), "USB\\VID_0000&PID_0000\\GONE");
        ASSERT_FALSE(r) << a.name;
        EXPECT_EQ(r.error().message(),
                  "CM_Locate_DevNodeW failed (CONFIGRET=0x0000000D) for instance_id=USB\\VID_0000&PID_0000\\GONE");
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{"CM_Locate_DevNodeW USB\\VID_0000&PID_0000\\GONE flags=0x0 -> 0xD"}));
    }
    mouse().failures = {{sim::DeviceCall::Locate, 0x33}};
    auto r = disable_devnode(nodes(), tree(), machine_.clock(), mouse_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              std::string("CM_Locate_DevNodeW failed (CONFIGRET=0x00000033) for instance_id=") + mouse_id);
    EXPECT_FALSE(mouse().disabled());
}

TEST_F(DevnodeActions, EmptyIdOrIdWithANulIsRefusedWithoutACall) {
    // Both checks run before any call. The NUL case uses the two-argument string constructor so
    // the '\0' survives. Every action must reject both ids with ErrorKind::InvalidInput, and the
    // call log stays empty throughout.
    const struct {
        std::string id;
        const char* message;
    } cases[] = {
        {std::string(mouse_id) + std::string("\0X", 2),
         "instance_id contains a NUL character; CM_Locate_DevNodeW not called"},
        {"", "instance_id is empty; CM_Locate_DevNodeW not called"},
    };
    for (const auto& c : cases) {
        for (const auto& a : actions) {
            auto r = a.fn(nodes(), tree(), machine_.clock(), c.id);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(mouse().disabled());
}

// The effects log shows restart as a remove followed by a start, and shows that disable_devnode
// asks for a persistent disable. Enable clears the disable and sets the started bit.
TEST_F(DevnodeActions, NodeStateFollowsTheActions) {
    ASSERT_TRUE(restart_devnode(nodes(), tree(), machine_.clock(), mouse_id));
    EXPECT_EQ(mouse().restarts, 1u);
    ASSERT_TRUE(disable_devnode(nodes(), tree(), machine_.clock(), mouse_id));
    EXPECT_TRUE(mouse().disabled());
    ASSERT_TRUE(enable_devnode(nodes(), machine_.clock(), mouse_id));
    EXPECT_FALSE(mouse().disabled());
    // Masking tests only dn_started; the other status bits are ignored.
    EXPECT_EQ(mouse().status & platform::dn_started, platform::dn_started);
    EXPECT_EQ(machine_.effects(), (std::vector<std::string>{std::string("devnode remove ") + mouse_id,
                                                            std::string("devnode start ") + mouse_id,
                                                            std::string("devnode disable ") + mouse_id + " persistent",
                                                            std::string("devnode enable ") + mouse_id}));
}

// A clock that moves on by 7 ms each time it is read.
class SteppingClock final : public platform::Clock {
public:
    explicit SteppingClock(std::int64_t start_ms) : next_(start_ms) {}
    SystemTime now() const override {
        SystemTime t{std::chrono::milliseconds(next_)};
        next_ += 7;
        return t;
    }

private:
    // now() is const in the Clock interface, so the counter is mutable to advance on each read.
    mutable std::int64_t next_;
};

// Disable reads the clock twice, once before the locate and once after its call, giving 5000 and
// 5007. A clock before 1970 (-20, then -13) is clamped to 0 in both fields instead of wrapping the
// unsigned milliseconds.
TEST_F(DevnodeActions, TimesBracketTheLocateAndTheCall) {
    SteppingClock clock(5000);
    auto r = disable_devnode(nodes(), tree(), clock, mouse_id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->started_ms, 5000u);
    EXPECT_EQ(r->finished_ms, 5007u);

    SteppingClock before_1970(-20);
    r = enable_devnode(nodes(), before_1970, mouse_id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->started_ms, 0u);
    EXPECT_EQ(r->finished_ms, 0u);
}

}  // namespace
}  // namespace mwb
