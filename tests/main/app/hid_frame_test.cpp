// The HID guard as the App runs it: its thread hears a human-input device
// arrive and disables it without waiting for the window; the window asks
// for a rescan every 2.5 s by the machine's clock, takes in the bus the
// guard sees and audits what it did.

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "records/hid_held.hpp"

namespace mwb::app::test {
namespace {

using namespace std::chrono_literals;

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

    // Waits, without a frame, until the device is disabled; false after 5 s.
    bool disabled_without_a_frame(const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!node_disabled(id)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

TEST_F(HidFrame, TheGuardScansAtStartThenWhenTheWindowAsksEveryInterval) {
    start();
    EXPECT_EQ(app->usb.last_scan.size(), 1u) << "the guard's first enumeration, taken in";
    finish_workers();  // the start's disk-list refresh
    EXPECT_EQ(app->take_in_frame(), 2500ms);

    // Plugged in without a notification: found by the rescan 2.5 s later.
    ASSERT_TRUE(machine.usb_devices().add_device(keyboard("A1")));
    at_time(start_ms + 2000);
    EXPECT_EQ(app->take_in_frame(), 500ms);
    settle_hid();
    EXPECT_EQ(app->usb.last_scan.size(), 1u);
    at_time(start_ms + 2400);
    EXPECT_EQ(app->take_in_frame(), 100ms) << "the frame wakes for the rescan";
    at_time(start_ms + 2500);
    app->take_in_frame();
    settle_hid();
    EXPECT_EQ(app->usb.last_scan.size(), 2u);
    EXPECT_FALSE(app->usb.rescan_in_flight);
    EXPECT_EQ(app->take_in_frame(), 2500ms);
}

// A keyboard that arrives is disabled by the guard's thread while the
// window's thread does nothing: no frame is drawn until it is disabled, and
// INSTALL DRIVER, asked for just before, runs on a worker of its own.
TEST_F(HidFrame, AKeyboardIsDisabledWhileTheWindowsThreadIsBusyAndDuringADriverInstallation) {
    start();
    finish_workers();
    app->set_hid_mode(records::HidMode::Active);
    app->install_shadow_driver();
    EXPECT_TRUE(app->shadow.driver_busy);
    for (const std::string& effect : machine.effects()) {
        EXPECT_FALSE(effect.starts_with("service ") || effect.starts_with("wait "))
            << "installed in the frame: " << effect;
    }

    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("B2")));
    const std::string id = "USB\\VID_12AB&PID_00CD\\B2";
    EXPECT_TRUE(disabled_without_a_frame(id)) << "the keyboard stayed enabled while no frame ran";

    // The window takes in what the guard did, then the installation's end.
    settle_hid();
    EXPECT_TRUE(app->usb.pending_hid.contains(id));
    EXPECT_EQ(threads.run_workers(ThreadRole::ShadowWorker), 1u);
    app->take_in_frame();
    EXPECT_FALSE(app->shadow.driver_busy);
    EXPECT_EQ(app->shadow.driver_status.kind, shadow_install::DriverStatus::Kind::Running);
}

TEST_F(HidFrame, ADeniedKeyboardIsAuditedInTheLog) {
    place("hid-policy.json",
          R"({"version": 1, "policy": {"mode": "Paranoid", "approvals": [], "denies": ["USB\\VID_12AB"]}})");
    start();
    const std::size_t before = audit_events().size();
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("C3")));
    EXPECT_TRUE(disabled_without_a_frame("USB\\VID_12AB&PID_00CD\\C3"));
    settle_hid();
    EXPECT_EQ(audit_events_since(before), (std::vector<AuditEvent>{audit::DeviceArrived{
                                              "hid-deny:USB\\VID_12AB&PID_00CD\\C3", std::nullopt,
                                              "USB\\VID_12AB&PID_00CD\\C3", 0x12AB, 0x00CD, "Late Keyboard", "C3"}}));
    EXPECT_TRUE(app->usb.pending_hid.empty());
}

// A keyboard heard while the HID policy loads is judged once it has loaded,
// also when the window closes first: its disable is audited before
// SessionEnd. After the close the listener hands the guard nothing more.
TEST_F(HidFrame, TheCloseJudgesAndAuditsTheKeyboardsHeardWhileThePolicyLoadedThenHearsNoMore) {
    place("hid-policy.json",
          R"({"version": 1, "policy": {"mode": "Paranoid", "approvals": [], "denies": ["USB\\VID_12AB"]}})");
    start_loading();
    settle_hid();  // the first enumeration
    const std::size_t heard = machine.notifications().replies().size();
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("D4")));
    ASSERT_TRUE(eventually([&] { return machine.notifications().replies().size() > heard; }));
    settle_hid();
    const std::string id = "USB\\VID_12AB&PID_00CD\\D4";
    EXPECT_FALSE(node_disabled(id)) << "judged before the policy loaded";

    threads.run_workers(ThreadRole::StoreLoader);  // loaded, not yet taken in
    close();
    EXPECT_TRUE(node_disabled(id));
    EXPECT_EQ(audit_events(), (std::vector<AuditEvent>{session_start(),
                                                       audit::DeviceArrived{"hid-deny:" + id, std::nullopt, id, 0x12AB,
                                                                            0x00CD, "Late Keyboard", "D4"},
                                                       audit::SessionEnd{}}));

    // Refused by the closed intake, the listener ends without handing it on.
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("E5")));
    EXPECT_TRUE(eventually([&] { return !machine.notifications().listening(); }));
    EXPECT_FALSE(node_disabled("USB\\VID_12AB&PID_00CD\\E5"));
}

TEST_F(HidFrame, AKeyboardPluggedInAgainBetweenTwoRescansIsJudgedAgain) {
    ASSERT_TRUE(machine.usb_devices().add_device(keyboard("OWN")));
    start();  // the examiner's keyboard is present at start
    finish_workers();
    // Paranoid: an approval does not let a device that is judged again pass.
    app->set_hid_mode(records::HidMode::Paranoid);
    const std::string own = "USB\\VID_12AB&PID_00CD\\OWN";
    at_time(start_ms + 2500);
    app->take_in_frame();
    settle_hid();
    EXPECT_TRUE(app->usb.pending_hid.empty());

    // Unplugged and plugged in again at once, with the notifications Windows sends.
    ASSERT_TRUE(machine.usb_devices().leave(own));
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("OWN")));
    frame_until([&] { return app->usb.pending_hid.contains(own); });
    EXPECT_TRUE(node_disabled(own));

    // APPROVE enables it; the arrival that the enable announces is not a plug-in.
    app->approve_pending_hid(own);
    settle_hid();
    EXPECT_FALSE(node_disabled(own));
    frame_until([&] { return app->usb.own_arrivals.empty(); });
    at_time(start_ms + 5000);
    app->take_in_frame();
    settle_hid();
    EXPECT_TRUE(app->usb.pending_hid.empty());
    EXPECT_FALSE(node_disabled(own));
}

// A keyboard that arrives while the HID policy is loading is judged once it
// is loaded: no enumeration after the first runs without the policy, so the
// keyboard never slips into a scan without a HID pass.
TEST_F(HidFrame, AKeyboardArrivingWhileThePolicyLoadsIsJudgedOnceItIsLoaded) {
    place("hid-policy.json",
          R"({"version": 1, "policy": {"mode": "Paranoid", "approvals": [], "denies": ["USB\\VID_12AB"]}})");
    start_loading();
    settle_hid();  // the first enumeration
    EXPECT_EQ(app->usb.last_scan.size(), 1u);
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("D4")));
    at_time(start_ms + 5000);
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(app->take_in_frame(), 100ms);
        std::this_thread::sleep_for(20ms);
    }
    settle_hid();
    EXPECT_EQ(app->usb.last_scan.size(), 1u) << "no rescan without the policy";
    EXPECT_FALSE(node_disabled("USB\\VID_12AB&PID_00CD\\D4"));

    finish_loading();
    EXPECT_TRUE(disabled_without_a_frame("USB\\VID_12AB&PID_00CD\\D4"));
    settle_hid();
    EXPECT_EQ(app->usb.last_scan.size(), 2u);
}

// A live keyboard (its disable failed) that waits for approval takes the
// examiner's APPROVE and DENY, and TOPOLOGY's "Approve as HID", as a
// pending one does; where an approval cannot be made, TOPOLOGY says why.
TEST_F(HidFrame, ALiveKeyboardWaitingForApprovalTakesApproveDenyAndTopologysApproval) {
    start();
    finish_workers();
    app->set_hid_mode(records::HidMode::Active);
    const std::string first = "USB\\VID_12AB&PID_00CD\\L1";
    const std::string second = "USB\\VID_12AB&PID_00CD\\L2";
    for (const char* serial : {"L1", "L2"}) {
        sim::DeviceNode d = keyboard(serial);
        d.failures[sim::DeviceCall::Disable] = 51;
        ASSERT_TRUE(machine.usb_devices().arrive(d));
    }
    frame_until([&] { return app->usb.live_hid.size() == 2; });

    // TOPOLOGY's approval of the first: stored, no longer held.
    TopologyActions approve;
    approve.approve_as_hid = first;
    app->handle_topology_action(approve);
    frame_until([&] { return !app->usb.live_hid.contains(first); });
    ASSERT_EQ(app->stores.hid_policy->policy.approvals.size(), 1u);
    EXPECT_EQ(app->stores.hid_policy->policy.approvals[0].hardware_id_prefix, "USB\\VID_12AB&PID_00CD");
    EXPECT_FALSE(app->stores.hid_status);

    // DENY on the second: stored; still live (its disable still fails), now denied.
    app->deny_pending_hid(second);
    frame_until([&] { return app->usb.live_hid.contains(second) && app->usb.live_hid.at(second).denied; });
    EXPECT_EQ(app->stores.hid_policy->policy.denies, (std::vector<std::string>{"USB\\VID_12AB&PID_00CD"}));
    // A denied device cannot be approved: TOPOLOGY says why.
    approve.approve_as_hid = second;
    app->handle_topology_action(approve);
    frame_until([&] { return app->stores.hid_status.has_value(); });
    EXPECT_EQ(app->stores.hid_status,
              "approve as HID failed: it is denied by the HID guard policy; an approval does not lift a deny");
}

// A keyboard held while it waits for a decision is disabled persistently,
// so it stays off through a restart of Windows; the program's own list in
// the data folder, written before the disable, has the next start enable it
// again (audited) when the run ended without a decision. An approved one
// leaves the list at once.
TEST_F(HidFrame, AKeyboardHeldWhenTheRunEndedIsEnabledAtTheNextStart) {
    start();
    finish_workers();
    app->set_hid_mode(records::HidMode::Active);
    const std::string held = "USB\\VID_12AB&PID_00CD\\H1";
    const std::string approved = "USB\\VID_12AB&PID_00CD\\H2";
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("H1")));
    ASSERT_TRUE(machine.usb_devices().arrive(keyboard("H2")));
    frame_until([&] { return app->usb.pending_hid.size() == 2; });
    auto listed = [&] {
        auto ids = records::parse_hid_held_file(mwb::test::slurp(folder() / "hid-held.json"));
        EXPECT_TRUE(ids) << ids.error().message();
        return ids.value_or(std::set<std::string>{});
    };
    EXPECT_EQ(listed(), (std::set<std::string>{held, approved}));
    // APPROVE stores a prefix that would let both run: only the device
    // approved is enabled now, the other waits.
    app->approve_pending_hid(approved);
    settle_hid();
    app->take_in_frame();
    EXPECT_EQ(listed(), (std::set<std::string>{held}));
    EXPECT_FALSE(node_disabled(approved));

    // The run ends without a decision on the other; Windows restarts.
    stop();
    machine.usb_devices().restart_windows();
    EXPECT_TRUE(node_disabled(held));
    place("hid-policy.json", R"({"version": 1, "policy": {"mode": "Active", "approvals": [], "denies": []}})");

    start();
    settle_hid();
    app->take_in_frame();
    EXPECT_FALSE(node_disabled(held));
    EXPECT_TRUE(app->usb.disabled_hid.empty());
    EXPECT_EQ(listed(), std::set<std::string>{});
    const auto events = audit_events();
    EXPECT_NE(std::find(events.begin(), events.end(), AuditEvent{audit::DeviceWhitelisted{"enable:" + held, true}}),
              events.end());
}

}  // namespace
}  // namespace mwb::app::test
