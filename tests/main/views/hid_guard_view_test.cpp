/*
 * Tests the HID guard view on the headless harness. hid_guard_view draws from a guard model and a
 * pending-approvals model, and the fixture stores the clicks each frame returns. A test sets model
 * fields, draws or clicks, then reads guard_clicks or pending_clicks. The tests cover the mode
 * line and mode buttons, the status line and an unavailable store, and three kinds of pending row
 * (held, live, disabled at start), each queueing its instance id. The last tests check that row
 * buttons which moved, appeared or now stand for another device take no click until they have
 * stood still through the hold, and that APPROVE and DENY keep fixed columns.
 */
#include "views/hid_guard_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "view_harness.hpp"

namespace mwb::app::views::test {
namespace {

using records::HidMode;

// Each draw replaces both click records, so after a click they hold only what the last drawn frame
// reported. Earlier clicks do not accumulate.
struct HidGuard {
    Harness harness{ui_kit::ThemeMode::Dark, ImVec2(1020.0f, 740.0f)};
    // Store available, Active mode and no status line; StatusAndUnavailableStore changes these.
    HidGuardModel guard{true, HidMode::Active, std::nullopt};
    PendingApprovalsModel pending;
    HidGuardClicks guard_clicks;
    PendingApprovalsClicks pending_clicks;

    void draw() {
        const HidGuardViewClicks clicks = hid_guard_view(kDark, {guard, pending});
        guard_clicks = clicks.guard;
        pending_clicks = clicks.pending;
    }
    DrawnFrame settled() {
        return settle(harness, [&] { draw(); });
    }
    // True when no pending-approval list holds an id; guard_clicks are not checked.
    bool nothing_clicked() const {
        const PendingApprovalsClicks& c = pending_clicks;
        return c.approve.empty() && c.deny.empty() && c.dismiss.empty() && c.retry.empty() &&
               c.enable_disabled.empty() && c.approve_disabled.empty();
    }
    // Clicks at `where` in the frame after the one drawn last.
    void click_at(ImVec2 where) {
        harness.click(where, [&] { draw(); });
        // Moves the pointer off, so the frames that follow are not drawn with a button under it.
        harness.pointer_away();
    }
    void pass_the_hold() {
        test::pass_the_hold(harness, [&] { draw(); });
    }
    // Clicks the `nth` drawn `text`, top to bottom.
    void click(std::string_view text, std::size_t nth = 0) {
        // Settles first, so the positions clicked are those of a frame drawn from the current
        // models.
        const DrawnFrame frame = settled();
        std::vector<const DrawnText*> found;
        for (const DrawnText& t : frame.texts)
            if (t.text == text) found.push_back(&t);
        // Sorting by top edge makes nth count rows from the top, whatever order they were drawn
        // in.
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->min.y < b->min.y; });
        // ASSERT inside this helper returns only from the helper; the test records the failure and
        // runs on.
        ASSERT_GT(found.size(), nth) << text << ": " << all_texts(frame);
        test::click(harness, *found[nth], [&] { draw(); });
    }
};

TEST(HidGuardView, ModeLineDescriptionAndButtons) {
    HidGuard view;
    const DrawnFrame frame = view.settled();
    const DrawnText* mode = frame.find("Current mode: Active");
    ASSERT_NE(mode, nullptr) << all_texts(frame);
    EXPECT_EQ(mode->size, 13.0f);
    EXPECT_EQ(mode->colour, shown(kDark.text));
    const DrawnText* description = frame.find("Unknown keyboards/mice quarantined on arrival until approved.");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->colour, shown(kDark.text_secondary));
    EXPECT_EQ(frame.find("ACTIVE")->colour, shown(kDark.accent));
    EXPECT_EQ(frame.find("OFF")->colour, shown(kDark.text_secondary));
    EXPECT_EQ(frame.find("PARANOID")->colour, shown(kDark.text_secondary));
    EXPECT_NE(frame.find("No pending HID approvals."), nullptr);

    // Picking another mode reports it in guard_clicks.mode.
    view.click("PARANOID");
    EXPECT_EQ(view.guard_clicks.mode, HidMode::Paranoid);
    view.click("ACTIVE");
    // Clicking the mode already current still reports it, so the mode is saved again.
    EXPECT_EQ(view.guard_clicks.mode, HidMode::Active) << "the current mode saves again";
}

TEST(HidGuardView, StatusAndUnavailableStore) {
    HidGuard view;
    // hid_status is drawn behind a warning sign in the danger colour.
    view.guard.hid_status = "disable failed: CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=USB\\K";
    view.guard.store_available = false;
    const DrawnFrame frame = view.settled();
    const DrawnText* status =
        frame.find("\u26A0  disable failed: CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=USB\\K");
    ASSERT_NE(status, nullptr) << all_texts(frame);
    EXPECT_EQ(status->colour, shown(kDark.danger));
    EXPECT_NE(frame.find("\u26A0  HID Guard unavailable."), nullptr);
    // With the store unavailable, the mode buttons and the mode line are not drawn at all.
    EXPECT_EQ(frame.find("OFF"), nullptr);
    EXPECT_TRUE(frame.containing("Current mode").empty());
}

TEST(HidGuardView, PendingRowsQueueByInstanceId) {
    HidGuard view;
    // The first row has no name, so its instance id is drawn. The second has no PID, which is
    // drawn as 0000.
    view.pending.rows = {{"USB\\VID_046D&PID_C31C\\1", "", 0x046D, 0xC31C},
                         {"USB\\VID_12AB\\2", "Late Keyboard", 0x12AB, std::nullopt}};
    const DrawnFrame frame = view.settled();
    for (const char* text : {"VID:046D PID:C31C", "VID:12AB PID:0000", "USB\\VID_046D&PID_C31C\\1", "Late Keyboard"})
        EXPECT_NE(frame.find(text), nullptr) << text << ": " << all_texts(frame);
    // APPROVE's label uses a fixed dark rgb, not a palette colour.
    EXPECT_EQ(frame.find("APPROVE")->colour, shown(ui_kit::rgb(0x06, 0x18, 0x05)));
    EXPECT_EQ(frame.find("DENY")->colour, shown(kDark.danger));
    EXPECT_EQ(frame.find("DISMISS")->colour, shown(kDark.text_secondary));

    // The second APPROVE from the top belongs to the second row, so only that row's id is queued.
    // Each list holds only the clicked frame's ids, which is why approve is empty again after DENY
    // and DISMISS.
    view.click("APPROVE", 1);
    EXPECT_EQ(view.pending_clicks.approve, (std::vector<std::string>{"USB\\VID_12AB\\2"}));
    view.click("DENY", 0);
    EXPECT_EQ(view.pending_clicks.deny, (std::vector<std::string>{"USB\\VID_046D&PID_C31C\\1"}));
    view.click("DISMISS", 1);
    EXPECT_EQ(view.pending_clicks.dismiss, (std::vector<std::string>{"USB\\VID_12AB\\2"}));
    EXPECT_TRUE(view.pending_clicks.approve.empty());
}

TEST(HidGuardView, LiveDevicesStandOutWithTheirOwnLinesAndRetry) {
    HidGuard view;
    const std::string error_a = "CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=USB\\A";
    const std::string error_b = "CM_Locate_DevNodeW failed (CONFIGRET=0x0000000D) for instance_id=USB\\B";
    // Live rows: the bool picks the wording (true gives the denied line, false the waiting line),
    // and the error string is appended to it.
    view.pending.live = {{"USB\\A", "Evil Keyboard", 0xBAD1, 0x0001, true, error_a},
                         {"USB\\B", "Late Keyboard", 0x12AB, 0x00CD, false, error_b}};
    view.pending.rows = {{"USB\\C", "Held Keyboard", 0x1111, 0x2222}};
    const DrawnFrame frame = view.settled();
    const DrawnText* a = frame.find("\u26A0  LIVE - denied, but disabling it failed: " + error_a);
    const DrawnText* b = frame.find("\u26A0  LIVE - waiting for approval, but disabling it failed: " + error_b);
    ASSERT_NE(a, nullptr) << all_texts(frame);
    ASSERT_NE(b, nullptr) << all_texts(frame);
    EXPECT_EQ(a->colour, shown(kDark.danger));
    EXPECT_EQ(b->colour, shown(kDark.danger));
    EXPECT_EQ(frame.find("Evil Keyboard")->colour, shown(kDark.danger));
    EXPECT_EQ(frame.find("Held Keyboard")->colour, shown(kDark.text));
    EXPECT_EQ(frame.find("No pending HID approvals."), nullptr);
    // The live devices come first, above the held ones.
    EXPECT_LT(b->min.y, frame.find("Held Keyboard")->min.y);
    EXPECT_EQ(frame.find("RETRY")->colour, shown(kDark.danger));

    // RETRY 1 is B's, since the live rows keep their order and A comes first.
    view.click("RETRY", 1);
    EXPECT_EQ(view.pending_clicks.retry, (std::vector<std::string>{"USB\\B"}));
    EXPECT_TRUE(view.pending_clicks.approve.empty());

    // The live device waiting for approval can be decided at once, beside
    // RETRY; the denied one only retried.
    auto drawn = [&](std::string_view text) {
        return std::count_if(frame.texts.begin(), frame.texts.end(),
                             [&](const DrawnText& t) { return t.text == text; });
    };
    // Two APPROVE and two DENY: B, live and waiting, has both, as does C, held. The denied A has
    // only RETRY.
    EXPECT_EQ(drawn("APPROVE"), 2) << all_texts(frame);
    EXPECT_EQ(drawn("DENY"), 2);
    // APPROVE 0 from the top is B's, because live rows come before held ones.
    view.click("APPROVE", 0);
    EXPECT_EQ(view.pending_clicks.approve, (std::vector<std::string>{"USB\\B"}));
    view.click("DENY", 0);
    EXPECT_EQ(view.pending_clicks.deny, (std::vector<std::string>{"USB\\B"}));
}

TEST(HidGuardView, DevicesDisabledAtStartOfferEnableAndApprove) {
    HidGuard view;
    view.pending.disabled = {
        {"USB\\OLD", "Old Mouse", 0x0B0B, 0x0001,
         "enable failed: CM_Enable_DevNode failed (CONFIGRET=0x00000033) for instance_id=USB\\OLD"}};
    const DrawnFrame frame = view.settled();
    // A device disabled when the run started is not a pending approval: the empty-list line still
    // shows, under a heading of its own.
    EXPECT_NE(frame.find("No pending HID approvals."), nullptr);
    EXPECT_NE(frame.find("DISABLED WHEN THIS RUN STARTED"), nullptr) << all_texts(frame);
    const DrawnText* error =
        frame.find("\u26A0  enable failed: CM_Enable_DevNode failed (CONFIGRET=0x00000033) for instance_id=USB\\OLD");
    ASSERT_NE(error, nullptr) << all_texts(frame);
    EXPECT_EQ(error->colour, shown(kDark.danger));
    // ENABLE and this row's APPROVE queue into their own lists, never into approve.
    view.click("ENABLE");
    EXPECT_EQ(view.pending_clicks.enable_disabled, (std::vector<std::string>{"USB\\OLD"}));
    view.click("APPROVE");
    EXPECT_EQ(view.pending_clicks.approve_disabled, (std::vector<std::string>{"USB\\OLD"}));
    EXPECT_TRUE(view.pending_clicks.approve.empty());
}

// A device arriving or leaving moves the rows and puts another device's
// buttons where the examiner aimed: a click there in the next half second
// decides nothing, for no device. Buttons there from the first frame, and
// buttons still for the hold, take the click.
TEST(HidGuardView, RowButtonsThatMovedAppearedOrNowStandForAnotherDeviceWait) {
    HidGuard view;
    view.pending.rows = {{"USB\\B", "Examiner Keyboard", 0x413C, 0x2113}};
    view.pending.disabled = {{"USB\\OLD", "Old Mouse", 0x0B0B, 0x0001, std::nullopt}};
    // DENY is drawn from the first frame at this spot, so the click is taken at once.
    std::vector<ImVec2> deny = centres_of(view.settled(), "DENY");
    ASSERT_EQ(deny.size(), 1u);
    const ImVec2 aimed = deny[0];
    view.click_at(aimed);
    EXPECT_EQ(view.pending_clicks.deny, (std::vector<std::string>{"USB\\B"})) << "there since the first frame";

    // A keyboard the guard could not disable arrives above, waiting for
    // approval: its row, taller, pushes B's down and puts its own APPROVE
    // under the pointer.
    const std::string error = "CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=USB\\A";
    // Injector is live and waiting, so it draws above B with APPROVE and DENY and a taller row.
    view.pending.live = {{"USB\\A", "Injector", 0x1A86, 0xE026, false, error}};
    // One frame only, not settled: the buttons that moved or appeared are still within the hold
    // when clicked.
    const DrawnFrame arrived = view.harness.frame([&] { view.draw(); });
    const std::vector<ImVec2> injector_approve = centres_of(arrived, "APPROVE");
    // Three APPROVE from top: the injector's, B's, and the disabled mouse's.
    ASSERT_EQ(injector_approve.size(), 3u) << all_texts(arrived);
    view.click_at(aimed);
    EXPECT_TRUE(view.nothing_clicked()) << "a click aimed at B's DENY decided something";
    view.click_at(injector_approve[0]);
    EXPECT_TRUE(view.nothing_clicked()) << "the injector's APPROVE, just arrived, took the click";
    // The injector's DENY is first, so deny[1] is B's in its new place.
    deny = centres_of(arrived, "DENY");
    ASSERT_EQ(deny.size(), 2u) << all_texts(arrived);
    view.click_at(deny[1]);
    EXPECT_TRUE(view.nothing_clicked()) << "B's DENY moved: it waits";
    const std::vector<ImVec2> enable = centres_of(arrived, "ENABLE");
    ASSERT_EQ(enable.size(), 1u);
    view.click_at(enable[0]);
    EXPECT_TRUE(view.nothing_clicked()) << "the disabled mouse's ENABLE moved: it waits";

    // After the hold the same places act: B's DENY and the mouse's ENABLE are taken.
    view.pass_the_hold();
    view.click_at(deny[1]);
    EXPECT_EQ(view.pending_clicks.deny, (std::vector<std::string>{"USB\\B"}));
    view.click_at(enable[0]);
    EXPECT_EQ(view.pending_clicks.enable_disabled, (std::vector<std::string>{"USB\\OLD"}));

    // B was approved and leaves; C arrives and takes B's place: the same
    // buttons in the same place, for another device.
    view.pending.rows = {{"USB\\C", "Late Keyboard", 0x12AB, 0x00CD}};
    // The first frame shows C in B's place; positions are read from a second frame, still within
    // the hold.
    view.harness.frame([&] { view.draw(); });
    const std::vector<ImVec2> approve = centres_of(view.harness.frame([&] { view.draw(); }), "APPROVE");
    ASSERT_EQ(approve.size(), 3u);
    // approve[1] is C's: the live injector above it, the disabled mouse below.
    view.click_at(approve[1]);
    EXPECT_TRUE(view.nothing_clicked()) << "APPROVE now stands for C: it waits";
    view.pass_the_hold();
    view.click_at(approve[1]);
    EXPECT_EQ(view.pending_clicks.approve, (std::vector<std::string>{"USB\\C"}));

    // The list empties, then a device arrives where no button was.
    view.pending.live.clear();
    view.pending.rows.clear();
    view.pending.disabled.clear();
    // The list is emptied and the hold passed, so the next arrival is drawn where no button stood.
    view.settled();
    view.pass_the_hold();
    view.pending.rows = {{"USB\\D", "Injector", 0x1A86, 0xE026}};
    const std::vector<ImVec2> fresh = centres_of(view.harness.frame([&] { view.draw(); }), "APPROVE");
    ASSERT_EQ(fresh.size(), 1u);
    // Even with nothing there before, a row that just appeared under the pointer takes no click.
    view.click_at(fresh[0]);
    EXPECT_TRUE(view.nothing_clicked()) << "a row that just arrived under the pointer takes no click";
    view.pass_the_hold();
    view.click_at(fresh[0]);
    EXPECT_EQ(view.pending_clicks.approve, (std::vector<std::string>{"USB\\D"}));
}

// APPROVE and DENY stand in the same places on every row, the row's own
// action (DISMISS, RETRY, ENABLE) after them: a DENY aimed by habit never
// lands on a live row's APPROVE.
TEST(HidGuardView, ApproveAndDenyStandInTheSameColumnsOnEveryRow) {
    HidGuard view;
    const std::string error = "CM_Disable_DevNode failed (CONFIGRET=0x00000033) for instance_id=USB\\A";
    view.pending.live = {{"USB\\A", "Evil Keyboard", 0xBAD1, 0x0001, true, error},
                         {"USB\\B", "Late Keyboard", 0x12AB, 0x00CD, false, error}};
    // The fifth field, 12, is drawn as the delay between the arrival announcement and the device
    // being disabled.
    view.pending.rows = {{"USB\\C", "Held Keyboard", 0x1111, 0x2222, 12}};
    view.pending.disabled = {{"USB\\OLD", "Old Mouse", 0x0B0B, 0x0001, std::nullopt}};
    const DrawnFrame frame = view.settled();
    auto columns = [&](std::string_view text) {
        std::vector<float> x;
        for (const ImVec2& c : centres_of(frame, text)) x.push_back(c.x);
        return x;
    };
    const std::vector<float> approve = columns("APPROVE");
    const std::vector<float> deny = columns("DENY");
    ASSERT_EQ(approve.size(), 3u) << all_texts(frame);
    ASSERT_EQ(deny.size(), 2u);
    // Every APPROVE shares one x, and every DENY another, to its right. RETRY, DISMISS and ENABLE
    // all stand right of DENY.
    for (float x : approve) EXPECT_EQ(x, approve[0]);
    EXPECT_EQ(deny[0], deny[1]);
    EXPECT_LT(approve[0], deny[0]);
    const std::vector<float> retry = columns("RETRY");
    ASSERT_EQ(retry.size(), 2u);
    EXPECT_EQ(retry[0], retry[1]) << "the denied row's RETRY stands where the other's does";
    EXPECT_GT(retry[0], deny[0]);
    EXPECT_GT(columns("DISMISS").at(0), deny[0]);
    EXPECT_GT(columns("ENABLE").at(0), deny[0]);

    const DrawnText* held = frame.find("Disabled 12 ms after Windows announced it");
    ASSERT_NE(held, nullptr) << all_texts(frame);
    EXPECT_EQ(held->colour, shown(kDark.text_secondary));
}

}  // namespace
}  // namespace mwb::app::views::test
