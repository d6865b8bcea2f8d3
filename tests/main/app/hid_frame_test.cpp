// The USB rescan and its HID pass as the frame runs them: on the first frame,
// every 2.5 s by the machine's clock, and in the frame after a human-input
// device's arrival is heard, with a deny audited through the App's log.

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

namespace mwb::app::test {
namespace {

constexpr const char* kHub = R"({"usb_devices": [{"id": "USB\\HUB\\1", "enumerator": "USB",
  "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}"}]})";

sim::DeviceNode keyboard(const std::string& serial) {
    sim::DeviceNode d;
    d.instance_id = "USB\\VID_12AB&PID_00CD\\" + serial;
    d.parent_id = "USB\\HUB\\1";
    d.set_text(22, "USB");
    d.set_text(8, "{4d36e96b-e325-11ce-bfc1-08002be10318}");
    d.set_text(12, "Late Keyboard");
    const std::vector<std::string> ids{"USB\\VID_12AB&PID_00CD"};
    d.registry_properties[1] = sim::reg_multi_sz(ids);
    return d;
}

class HidFrame : public AppFixture {
protected:
    HidFrame() { EXPECT_TRUE(machine.load_scenario(kHub)); }
};

TEST_F(HidFrame, FirstFrameScansThenEveryIntervalOrAtOnceOnAnArrival) {
    start();
    EXPECT_FALSE(app->usb.last_tree_refresh);
    const auto wait = app->take_in_frame();
    EXPECT_EQ(app->usb.last_scan.size(), 1u);
    EXPECT_LE(wait, std::chrono::milliseconds(500));
    finish_workers();  // the start's disk-list refresh

    // Plugged in without a notification: found by the rescan 2.5 s later.
    ASSERT_TRUE(machine.usb_devices().add_device(keyboard("A1")));
    at_time(start_ms + 2000);
    EXPECT_EQ(app->take_in_frame(), std::chrono::milliseconds(500));
    EXPECT_EQ(app->usb.last_scan.size(), 1u);
    at_time(start_ms + 2400);
    EXPECT_EQ(app->take_in_frame(), std::chrono::milliseconds(100)) << "the frame wakes for the rescan";
    at_time(start_ms + 2500);
    app->take_in_frame();
    EXPECT_EQ(app->usb.last_scan.size(), 2u);

    // Plugged in with its notification: the next frame rescans, the clock unmoved.
    app->stores.hid_policy->policy.mode = records::HidMode::Active;
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("B2")));
    frame_until([&] { return app->usb.pending_hid.contains("USB\\VID_12AB&PID_00CD\\B2"); });
    EXPECT_TRUE(machine.usb_devices().find("USB\\VID_12AB&PID_00CD\\B2")->disabled());
    EXPECT_FALSE(machine.usb_devices().find("USB\\VID_12AB&PID_00CD\\A1")->disabled());
}

TEST_F(HidFrame, ADeniedKeyboardIsAuditedInTheLog) {
    start();
    app->take_in_frame();
    app->stores.hid_policy->policy.mode = records::HidMode::Paranoid;
    app->stores.hid_policy->policy.denies = {"USB\\VID_12AB"};
    const std::size_t before = audit_events().size();
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("C3")));
    frame_until([&] { return machine.usb_devices().find("USB\\VID_12AB&PID_00CD\\C3")->disabled(); });
    EXPECT_EQ(audit_events_since(before), (std::vector<AuditEvent>{audit::DeviceArrived{
                                              "hid-deny:USB\\VID_12AB&PID_00CD\\C3", std::nullopt,
                                              "USB\\VID_12AB&PID_00CD\\C3", 0x12AB, 0x00CD, "Late Keyboard", "C3"}}));
    EXPECT_TRUE(app->usb.pending_hid.empty());
}

TEST_F(HidFrame, AKeyboardPluggedInAgainBetweenTwoRescansIsJudgedAgain) {
    ASSERT_TRUE(machine.usb_devices().add_device(keyboard("OWN")));
    start();
    app->take_in_frame();  // the examiner's keyboard is present at start
    finish_workers();
    // Paranoid: an approval does not let a device that is judged again pass.
    app->stores.hid_policy->policy.mode = records::HidMode::Paranoid;
    const std::string own = "USB\\VID_12AB&PID_00CD\\OWN";
    at_time(start_ms + 2500);
    app->take_in_frame();
    EXPECT_TRUE(app->usb.pending_hid.empty());

    // Unplugged and plugged in again at once, with the notifications Windows sends.
    ASSERT_TRUE(machine.usb_devices().leave(own));
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("OWN")));
    frame_until([&] { return app->usb.pending_hid.contains(own); });
    ASSERT_TRUE(app->usb.pending_hid.contains(own));
    EXPECT_TRUE(machine.usb_devices().find(own)->disabled());

    // APPROVE enables it; the arrival that the enable announces is not a plug-in.
    app->approve_pending_hid(own);
    EXPECT_FALSE(machine.usb_devices().find(own)->disabled());
    frame_until([&] { return app->usb.own_arrivals.empty(); });
    at_time(start_ms + 5000);
    app->take_in_frame();
    EXPECT_TRUE(app->usb.pending_hid.empty());
    EXPECT_FALSE(machine.usb_devices().find(own)->disabled());
}

// A keyboard that arrives while the HID policy is loading is judged once it
// is loaded: the rescans after the first wait for it, so the keyboard never
// slips into a scan without a HID pass.
TEST_F(HidFrame, AKeyboardArrivingWhileThePolicyLoadsIsJudgedOnceItIsLoaded) {
    place("hid-policy.json",
          R"({"version": 1, "policy": {"mode": "Paranoid", "approvals": [], "denies": ["USB\\VID_12AB"]}})");
    start_loading();
    app->take_in_frame();  // the baseline scan
    EXPECT_EQ(app->usb.last_scan.size(), 1u);
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("D4")));
    at_time(start_ms + 5000);
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(app->take_in_frame(), std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(app->usb.last_scan.size(), 1u) << "no rescan without the policy";
    EXPECT_FALSE(machine.usb_devices().find("USB\\VID_12AB&PID_00CD\\D4")->disabled());

    finish_loading();
    frame_until([&] { return machine.usb_devices().find("USB\\VID_12AB&PID_00CD\\D4")->disabled(); });
    EXPECT_EQ(app->usb.last_scan.size(), 2u);
}

}  // namespace
}  // namespace mwb::app::test
