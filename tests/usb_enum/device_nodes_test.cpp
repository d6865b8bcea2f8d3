#include "usb_enum/device_nodes.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "support/temp_dir.hpp"

namespace mwb {
namespace {

constexpr const char* mouse_id = "USB\\VID_046D&PID_C077\\6&3B1A2C4D&0&2";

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
    DevnodeActions() : machine_(dir_.path()) {
        machine_.set_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
        sim::DeviceNode d;
        d.instance_id = mouse_id;
        EXPECT_TRUE(machine_.usb_devices().add_device(std::move(d)));
        devinst_ = std::to_string(*machine_.usb_devices().devinst_of(mouse_id));
    }

    sim::DeviceNode& mouse() { return *machine_.usb_devices().find(mouse_id); }
    platform::DeviceNodes& nodes() { return machine_.usb_devices().nodes_port(); }
    const std::vector<std::string>& calls() { return machine_.usb_devices().calls(); }

    test::TempDir dir_;
    sim::Machine machine_;
    std::string devinst_;
};

using ActionFn = Result<DevnodeOpRecord> (*)(platform::DeviceNodes&, const platform::Clock&, std::string_view);

struct ActionCase {
    const char* name;
    ActionFn fn;
    sim::DeviceCall call;
    const char* cm_call;
    const char* flags;
};

const ActionCase actions[] = {
    {"enable", enable_devnode, sim::DeviceCall::Enable, "CM_Enable_DevNode", "0x0"},
    {"disable", disable_devnode, sim::DeviceCall::Disable, "CM_Disable_DevNode", "0x8"},
    {"disable until restart", disable_devnode_until_restart, sim::DeviceCall::Disable, "CM_Disable_DevNode", "0x0"},
    {"restart", setup_devnode, sim::DeviceCall::Setup, "CM_Setup_DevNode", "0x2"},
};

TEST_F(DevnodeActions, LocateThenOneCallWithTheActionsFlags) {
    for (const auto& a : actions) {
        machine_.usb_devices().clear_calls();
        auto r = a.fn(nodes(), machine_.clock(), mouse_id);
        ASSERT_TRUE(r) << a.name << ": " << r.error().message();
        EXPECT_EQ(*r, (DevnodeOpRecord{mouse_id, 1'700'000'000'000, 1'700'000'000'000})) << a.name;
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{std::string("CM_Locate_DevNodeW ") + mouse_id + " flags=0x0 -> 0x0",
                                            std::string(a.cm_call) + " " + mouse_id + " flags=" + a.flags + " -> 0x0"}))
            << a.name;
    }
}

TEST_F(DevnodeActions, RefusedActionGivesItsOwnText) {
    for (const auto& a : actions) {
        machine_.usb_devices().clear_calls();
        mouse().failures = {{a.call, 0x17}};
        auto r = a.fn(nodes(), machine_.clock(), mouse_id);
        ASSERT_FALSE(r) << a.name;
        EXPECT_EQ(r.error().message(),
                  std::string(a.cm_call) + " failed (CONFIGRET=0x00000017) for instance_id=" + mouse_id);
        EXPECT_EQ(calls().size(), 2u) << a.name;  // nothing retried
    }
    EXPECT_TRUE(machine_.effects().empty());
}

TEST_F(DevnodeActions, FailedLocateStopsBeforeTheAction) {
    for (const auto& a : actions) {
        machine_.usb_devices().clear_calls();
        auto r = a.fn(nodes(), machine_.clock(), "USB\\VID_0000&PID_0000\\GONE");
        ASSERT_FALSE(r) << a.name;
        EXPECT_EQ(r.error().message(),
                  "CM_Locate_DevNodeW failed (CONFIGRET=0x0000000D) for instance_id=USB\\VID_0000&PID_0000\\GONE");
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{"CM_Locate_DevNodeW USB\\VID_0000&PID_0000\\GONE flags=0x0 -> 0xD"}));
    }
    mouse().failures = {{sim::DeviceCall::Locate, 0x33}};
    auto r = disable_devnode(nodes(), machine_.clock(), mouse_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              std::string("CM_Locate_DevNodeW failed (CONFIGRET=0x00000033) for instance_id=") + mouse_id);
    EXPECT_FALSE(mouse().disabled());
}

TEST_F(DevnodeActions, EmptyIdOrIdWithANulIsRefusedWithoutACall) {
    const struct {
        std::string id;
        const char* message;
    } cases[] = {
        {std::string(mouse_id) + std::string("\0X", 2),
         "instance_id contains a NUL character; CM_Locate_DevNodeW not called"},
        {"", "instance_id is empty; CM_Locate_DevNodeW not called"},
    };
    for (const auto& c : cases) {
        for (auto action : {&disable_devnode, &enable_devnode, &setup_devnode}) {
            auto r = action(nodes(), machine_.clock(), c.id);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(mouse().disabled());
}

TEST_F(DevnodeActions, NodeStateFollowsTheActions) {
    ASSERT_TRUE(disable_devnode(nodes(), machine_.clock(), mouse_id));
    EXPECT_TRUE(mouse().disabled());
    ASSERT_TRUE(setup_devnode(nodes(), machine_.clock(), mouse_id));
    EXPECT_TRUE(mouse().disabled());  // a restart does not enable
    ASSERT_TRUE(enable_devnode(nodes(), machine_.clock(), mouse_id));
    EXPECT_FALSE(mouse().disabled());
    EXPECT_EQ(mouse().status & platform::dn_started, platform::dn_started);
    EXPECT_EQ(machine_.effects(), (std::vector<std::string>{std::string("devnode disable ") + mouse_id + " persistent",
                                                            std::string("devnode restart ") + mouse_id,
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
    mutable std::int64_t next_;
};

TEST_F(DevnodeActions, TimesBracketTheLocateAndTheCall) {
    SteppingClock clock(5000);
    auto r = disable_devnode(nodes(), clock, mouse_id);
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
