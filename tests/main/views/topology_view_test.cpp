/*
 * Tests the USB topology view: the tree built from device records, which rows the hub, disabled
 * and text filters let through, the header count, the details pane and its action buttons, failure
 * lines, scaling, folding, and the hold on rows and buttons that moved. Topology holds a harness,
 * a tree built from sample_devices(), the view state and a failure list. Its draw() passes them to
 * topology_view and writes the returned filter, toggles, folds and selection back into the state,
 * so each frame reflects the input of the one before. Pure helpers such as count_shown_rows,
 * device_action_buttons, details_vid_pid and device_title are checked directly, without drawing.
 */
#include "views/topology_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "ui_kit/icons.hpp"
#include "view_harness.hpp"

namespace mwb::app::views::test {
namespace {

// is_hub follows the kind, so only Hub records count as hubs for the hub setting and the
// hidden-hub count.
UsbDeviceInfo device(std::string id, std::optional<std::string> parent, UsbDeviceKind kind, std::string name,
                     bool disabled = false) {
    UsbDeviceInfo d;
    d.id = std::move(id);
    d.parent_id = std::move(parent);
    d.kind = kind;
    d.is_hub = kind == UsbDeviceKind::Hub;
    d.friendly_name = std::move(name);
    d.disabled = disabled;
    return d;
}

// Root hub > hub > keyboard, mouse, disabled printer; a second root hub
// that is disabled with a camera under it.
std::vector<UsbDeviceInfo> sample_devices() {
    // Each parent is pushed before its children. Only the keyboard carries both ids, a
    // manufacturer, a description and a location, which the tag and details checks rely on.
    std::vector<UsbDeviceInfo> d;
    d.push_back(device("USB\\ROOT\\1", std::nullopt, UsbDeviceKind::Hub, "Root Hub"));
    d.push_back(device("USB\\HUB\\2", "USB\\ROOT\\1", UsbDeviceKind::Hub, "Generic Hub"));
    d.push_back(device("USB\\KBD\\3", "USB\\HUB\\2", UsbDeviceKind::Keyboard, "wired keyboard"));
    d.back().vid = 0x413C;
    d.back().pid = 0x2113;
    d.back().manufacturer = "Dell";
    d.back().description = "USB Input Device";
    d.back().location = "Port_#0001.Hub_#0002";
    d.push_back(device("USB\\MOUSE\\4", "USB\\HUB\\2", UsbDeviceKind::Mouse, "Optical Mouse"));
    d.back().vid = 0x046D;
    d.push_back(device("USB\\PRN\\5", "USB\\HUB\\2", UsbDeviceKind::Printer, "Office Printer", true));
    d.push_back(device("USB\\ROOT\\6", std::nullopt, UsbDeviceKind::Hub, "Disabled Root", true));
    d.push_back(device("USB\\CAM\\7", "USB\\ROOT\\6", UsbDeviceKind::Image, "Camera"));
    return d;
}

// Harness is declared before palette, which reads it in its initializer, so palette matches the
// harness's theme at the chosen scale.
struct Topology {
    explicit Topology(float scale = 1.0f) : harness(ui_kit::ThemeMode::Dark, ImVec2(1020.0f, 740.0f), scale) {}
    Harness harness;
    ui_kit::Palette palette = harness.palette();
    std::vector<TreeNode> tree = build_tree(sample_devices());
    TopologyViewState state;
    std::vector<TopologyFailure> failures;
    TopologyViewClicks clicks;
    TopologyActions actions;

    // Draws the view, then takes in its edits of the view's state as the
    // frame does.
    void draw() {
        // The tree and the failure list are read by pointer on every frame, so a test can change
        // view.tree or view.failures between settles and the next frame shows the change.
        clicks = topology_view(palette, {std::nullopt, &tree, &state, &failures});
        // clicks and actions are overwritten on every draw, unlike the state fields, which keep
        // whatever earlier frames wrote.
        actions = clicks.actions;
        if (clicks.filter) state.filter = *clicks.filter;
        if (clicks.show_disabled) state.show_disabled = *clicks.show_disabled;
        if (clicks.show_hubs) state.show_hubs = *clicks.show_hubs;
        // Each reported fold sets that node's entry. Ids not reported keep their earlier value.
        for (const auto& [id, expanded] : clicks.folds) state.expanded[id] = expanded;
        if (clicks.select) state.selected = *clicks.select;
    }
    DrawnFrame settled() {
        return settle(harness, [&] { draw(); });
    }
    void pass_the_hold() {
        test::pass_the_hold(harness, [&] { draw(); });
    }
    // Clicks at `where` in the frame after the one drawn last.
    void click_at(ImVec2 where) {
        clicks = {};
        harness.click(where, [&] { draw(); });
        harness.pointer_away();
    }
    // Unlike the other views' helpers, this returns the frame the click drew. On a missing label
    // it records the failure and returns the settled frame instead of aborting.
    DrawnFrame click(std::string_view text) {
        const DrawnFrame frame = settled();
        const DrawnText* t = frame.find(text);
        EXPECT_NE(t, nullptr) << text << ": " << all_texts(frame);
        if (!t) return frame;
        return test::click(harness, *t, [&] { draw(); });
    }
};

// The header counts the rows the tree shows and names the hubs it hides.
TEST(TopologyView, TheHeaderCountsTheRowsShownAndNamesHiddenHubs) {
    // The hidden-hub count covers only hubs that would show if hubs were shown. With the filter
    // mouse that gives 1 device and 2 hubs hidden: the mouse plus its root and generic hub, which
    // the filter keeps as ancestors. The disabled root counts only once disabled devices are
    // shown, and nothing matching counts no hubs at all.
    const std::vector<TreeNode> tree = build_tree(sample_devices());
    struct Case {
        const char* what;
        bool show_hubs;
        bool show_disabled;
        std::string filter;
        ShownRows rows;
        const char* text;
    } cases[] = {
        {"at start", false, false, "", {2, 2}, "2 devices, 2 hubs hidden"},
        {"hubs shown", true, false, "", {4, 0}, "4 devices"},
        {"everything shown", true, true, "", {7, 0}, "7 devices"},
        // Disabled shown, hubs hidden: the printer, and the camera under the
        // disabled root hub, which is hidden as a hub.
        {"disabled shown", false, true, "", {4, 3}, "4 devices, 3 hubs hidden"},
        {"filtered", false, false, "mouse", {1, 2}, "1 device, 2 hubs hidden"},
        {"filtered, hubs shown", true, false, "MOUSE", {3, 0}, "3 devices"},
        {"nothing matches", false, false, "zzz", {0, 0}, "0 devices"},
    };
    for (const Case& c : cases) {
        TopologyViewState state;
        state.show_hubs = c.show_hubs;
        state.show_disabled = c.show_disabled;
        state.filter = c.filter;
        // Counting works on the tree and the state alone, so these cases need no harness.
        const ShownRows rows = count_shown_rows(tree, state, prepared_filter(state.filter));
        EXPECT_EQ(rows, c.rows) << c.what;
        EXPECT_EQ(shown_rows_text(rows), c.text) << c.what;
    }
    // One device and one hub drop the plural s.
    EXPECT_EQ(shown_rows_text({1, 1}), "1 device, 1 hub hidden");
}

// At start only the keyboard and mouse show, at the roots' indent because their hubs are hidden.
// Ticking the boxes brings back the hubs, indented 16 points a level, and then the disabled
// printer in the muted colour with a white DISABLED tag.
TEST(TopologyView, HubsAndDisabledDevicesHiddenAtStart) {
    Topology view;
    DrawnFrame frame = view.settled();
    EXPECT_NE(frame.find("USB TOPOLOGY"), nullptr);
    EXPECT_NE(frame.find("2 devices, 2 hubs hidden"), nullptr) << all_texts(frame);
    for (const char* hidden : {"Root Hub", "Generic Hub", "Office Printer", "Disabled Root", "Camera"})
        EXPECT_EQ(frame.find(hidden), nullptr) << hidden;
    const DrawnText* keyboard = frame.find("wired keyboard");
    const DrawnText* mouse = frame.find("Optical Mouse");
    ASSERT_TRUE(keyboard && mouse) << all_texts(frame);
    // Under hidden hubs, at the roots' indent: the card's margin 14, x0 = 6
    // more, the label at x0 + 42.
    EXPECT_NEAR(keyboard->min.x, 62.0f, 2.0f);
    EXPECT_NEAR(mouse->min.x, keyboard->min.x, 0.5f);
    EXPECT_EQ(keyboard->colour, shown(kDark.text));
    EXPECT_EQ(keyboard->size, 13.0f);
    // The keyboard has both ids: a tag; the mouse has a VID alone: none.
    EXPECT_NE(frame.find("413C:2113"), nullptr);
    EXPECT_TRUE(frame.containing("046D").empty());

    // The two check boxes' labels read as one run: "Show disabled" at its
    // left end, "Show hubs" at its right end.
    auto boxes = [&] {
        const DrawnFrame f = view.settled();
        const auto runs = f.containing("Show hubs");
        EXPECT_EQ(runs.size(), 1u) << all_texts(f);
        return runs.empty() ? DrawnText{} : *runs[0];
    };
    const DrawnText labels = boxes();
    // 10 points in from the run's right end falls on Show hubs, and later 10 points in from its
    // left end falls on Show disabled.
    view.harness.click(ImVec2(labels.max.x - 10.0f, centre_of(labels).y), [&] { view.draw(); });
    view.harness.pointer_away();
    EXPECT_TRUE(view.state.show_hubs);
    frame = view.settled();
    ASSERT_NE(frame.find("Root Hub"), nullptr) << all_texts(frame);
    // Each level below a shown root adds 16 points, so the generic hub's label sits at 78 and the
    // keyboard's at 94.
    EXPECT_NEAR(frame.find("Generic Hub")->min.x, 62.0f + 16.0f, 2.0f);
    EXPECT_NEAR(frame.find("wired keyboard")->min.x, 62.0f + 32.0f, 2.0f);
    // Hiding by "Show disabled" wins: the disabled root hub hides its camera.
    EXPECT_EQ(frame.find("Disabled Root"), nullptr);
    EXPECT_EQ(frame.find("Camera"), nullptr);

    view.harness.click(ImVec2(labels.min.x + 10.0f, centre_of(labels).y), [&] { view.draw(); });
    view.harness.pointer_away();
    EXPECT_TRUE(view.state.show_disabled);
    frame = view.settled();
    const DrawnText* printer = frame.find("Office Printer");
    ASSERT_NE(printer, nullptr) << all_texts(frame);
    EXPECT_EQ(printer->colour, shown(kDark.text_muted));
    const DrawnText* tag = frame.find("DISABLED");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->colour, shown(ui_kit::white));
    EXPECT_NE(frame.find("Camera"), nullptr);
}

// The match ignores case and also searches the manufacturer. Ancestors of a match are kept, so
// with hubs shown WIRED keeps both hubs above the keyboard and drops the mouse.
TEST(TopologyView, FilterMatchesAnyCaseAndKeepsAncestorsOfMatches) {
    Topology view;
    view.state.show_hubs = true;
    view.state.filter = "WIRED";
    DrawnFrame frame = view.settled();
    EXPECT_NE(frame.find("wired keyboard"), nullptr) << all_texts(frame);
    EXPECT_NE(frame.find("Root Hub"), nullptr);
    EXPECT_NE(frame.find("Generic Hub"), nullptr);
    EXPECT_EQ(frame.find("Optical Mouse"), nullptr);

    view.state.filter = "dell";  // the manufacturer
    EXPECT_NE(view.settled().find("wired keyboard"), nullptr);

    view.state.filter = "nothing like it";
    frame = view.settled();
    EXPECT_EQ(frame.find("wired keyboard"), nullptr);
    EXPECT_EQ(frame.find("No USB devices enumerated."), nullptr) << "a filtered forest is not empty";

    // Only an empty tree, not one filtered down to no rows, shows the enumeration message and the
    // refresh hint.
    view.tree.clear();
    frame = view.settled();
    ASSERT_NE(frame.find("No USB devices enumerated."), nullptr) << all_texts(frame);
    EXPECT_NE(frame.find("Click Refresh to re-scan the bus."), nullptr);
}

// The search folds case as names are written around the world: a Turkish
// dotted capital I, a German sharp s, upper and lower case.
TEST(TopologyView, FilterFoldsCaseWithTheSpecialCasings) {
    // Each case builds a one-device tree with that name, so the row is drawn exactly when the
    // typed text matches. The last case shows the sharp s folds to ss, which does not match a
    // single s.
    struct Case {
        const char* name;
        const char* typed;
        bool found;
    } cases[] = {
        {"\u0130stanbul Dock", "istanbul", true},     {"\u0130stanbul Dock", "\u0130STANBUL", true},
        {"\u0131stanbul Dock", "ISTANBUL", true},     {"istanbul dock", "\u0130stanbul", true},
        {"Stra\u00DFe Card Reader", "STRASSE", true}, {"STRASSE CARD READER", "stra\u00DFe", true},
        {"Stra\u1E9EE Card Reader", "strasse", true}, {"\u00C9cran Tactile", "\u00E9CRAN", true},
        {"Wired Keyboard", "WIRED k", true},          {"Optical Mouse", "keyboard", false},
        {"Strase Reader", "stra\u00DFe", false},
    };
    for (const Case& c : cases) {
        Topology view;
        view.tree = build_tree({device("USB\\X\\1", std::nullopt, UsbDeviceKind::Unknown, c.name)});
        view.state.filter = c.typed;
        const DrawnFrame frame = view.settled();
        EXPECT_EQ(frame.find(c.name) != nullptr, c.found) << c.name << " by " << c.typed << ": " << all_texts(frame);
    }
}

// Each failure becomes its own line of a warning sign, the device name, a colon and the message,
// all in the danger colour. With the list empty, no text containing failed remains.
TEST(TopologyView, EachFailedActionShowsItsOwnLineInTheDangerColour) {
    Topology view;
    view.failures = {
        {"disable", "USB\\KBD\\3", "wired keyboard", "disable failed: CM_Disable_DevNode failed"},
        {"restart", "USB\\HUB\\2", "Generic Hub", "restart failed: CM_Setup_DevNode failed"},
    };
    const DrawnFrame frame = view.settled();
    for (const char* line : {"\u26A0  wired keyboard: disable failed: CM_Disable_DevNode failed",
                             "\u26A0  Generic Hub: restart failed: CM_Setup_DevNode failed"}) {
        const DrawnText* t = frame.find(line);
        ASSERT_NE(t, nullptr) << line << ": " << all_texts(frame);
        EXPECT_EQ(t->colour, shown(kDark.danger));
    }
    view.failures.clear();
    EXPECT_TRUE(view.settled().containing("failed").empty());
}

// At scale 1.5 the rows, their indent, icons and tags are drawn 1.5 times
// as large as at scale 1.
TEST(TopologyView, TreeRowsFollowTheScale) {
    // Each scale gets a fresh view, and the row step, icon size, icon-to-label gap and tag size
    // are measured. A missing text gives all zeros after the failed check.
    auto measure_rows = [](float scale) {
        Topology view(scale);
        const DrawnFrame frame = view.settled();
        const DrawnText* keyboard = frame.find("wired keyboard");
        const DrawnText* mouse = frame.find("Optical Mouse");
        const DrawnText* icon = frame.find(std::string(ui_kit::icons::keyboard));
        const DrawnText* tag = frame.find("413C:2113");
        EXPECT_TRUE(keyboard && mouse && icon && tag) << all_texts(frame);
        struct Sizes {
            float row_step, icon_size, icon_to_label, tag_size;
        };
        if (!keyboard || !mouse || !icon || !tag) return Sizes{};
        return Sizes{mouse->min.y - keyboard->min.y, icon->size, keyboard->min.x - icon->min.x, tag->size};
    };
    const auto one = measure_rows(1.0f);
    const auto large = measure_rows(1.5f);
    // The 26-point row step times 1.5 gives 39, and the 16-point icon gives 24.
    EXPECT_FLOAT_EQ(one.row_step, 26.0f);
    EXPECT_FLOAT_EQ(large.row_step, 39.0f);
    EXPECT_FLOAT_EQ(one.icon_size, 16.0f);
    EXPECT_FLOAT_EQ(large.icon_size, 24.0f);
    // The gap may round to whole pixels, so it is allowed 1.5 points either side of exactly 1.5
    // times.
    EXPECT_NEAR(large.icon_to_label, one.icon_to_label * 1.5f, 1.5f);
    EXPECT_FLOAT_EQ(large.tag_size, one.tag_size * 1.5f);
}

// Clicking a fold caret records the node as collapsed without selecting it, and its descendants
// disappear from the following frame.
TEST(TopologyView, FoldingTakesEffectFromTheNextFrame) {
    Topology view;
    view.state.show_hubs = true;
    DrawnFrame frame = view.settled();
    // The first fold toggle is the root hub's.
    std::vector<const DrawnText*> toggles = frame.containing(std::string(ui_kit::icons::caret_down));
    ASSERT_FALSE(toggles.empty()) << all_texts(frame);
    // The topmost caret is the root hub's, since with hubs shown the root hub is the first row.
    const DrawnText* top = toggles[0];
    for (const DrawnText* t : toggles)
        if (t->min.y < top->min.y) top = t;
    test::click(view.harness, *top, [&] { view.draw(); });
    EXPECT_EQ(view.state.expanded.at("USB\\ROOT\\1"), false);
    EXPECT_FALSE(view.state.selected) << "the toggle does not select";
    frame = view.settled();
    EXPECT_NE(frame.find("Root Hub"), nullptr);
    EXPECT_EQ(frame.find("Generic Hub"), nullptr);
    EXPECT_EQ(frame.find("wired keyboard"), nullptr);
}

// Selecting a row fills the details pane with the device's non-empty fields and its action
// buttons, and each button reports the selected id. While the selected id is missing from the
// tree, the pane shows its placeholder.
TEST(TopologyView, SelectionShowsDetailsAndTheButtonsFill) {
    Topology view;
    DrawnFrame frame = view.settled();
    ASSERT_NE(frame.find("Select a device to see actions."), nullptr) << all_texts(frame);

    view.click("wired keyboard");
    EXPECT_EQ(view.state.selected, "USB\\KBD\\3");
    view.pass_the_hold();  // the actions just came: they wait
    frame = view.settled();
    for (const char* text : {"Keyboard", "Manufacturer", "Dell", "Description", "USB Input Device", "Port",
                             "Port_#0001.Hub_#0002", "VID:PID", "Instance ID", "Approve as HID", "Disable"})
        EXPECT_NE(frame.find(text), nullptr) << text << ": " << all_texts(frame);
    // Empty values leave their rows out.
    EXPECT_EQ(frame.find("Serial"), nullptr);
    EXPECT_EQ(frame.find("Bus reported"), nullptr);
    // Enable is absent because the keyboard is not disabled, so Disable is offered in its place.
    EXPECT_EQ(frame.find("Enable"), nullptr);

    view.click("Disable");
    EXPECT_EQ(view.actions.disable, "USB\\KBD\\3");
    EXPECT_FALSE(view.actions.enable);
    view.click("Approve as HID");
    EXPECT_EQ(view.actions.approve_as_hid, "USB\\KBD\\3");
    view.click("Refresh");
    EXPECT_TRUE(view.actions.refresh);

    // The selected device leaves: the placeholder until it comes back.
    const auto forest = view.tree;
    view.tree.clear();
    EXPECT_NE(view.settled().find("Select a device to see actions."), nullptr);
    view.tree = forest;
    EXPECT_NE(view.settled().find("Approve as HID"), nullptr);
}

// A device arriving moves the rows below it and puts its own row where the
// examiner aimed: a click there in the next half second selects nothing, and
// the action buttons, once they stand for another device, wait as well.
// What stood still since the first frame takes the click at once.
TEST(TopologyView, RowsAndActionsThatMovedOrNowStandForAnotherDeviceWait) {
    // The keyboard row has stood since the first frame, so the first click on it selects at once.
    Topology view;
    DrawnFrame frame = view.settled();
    const DrawnText* keyboard = frame.find("wired keyboard");
    ASSERT_NE(keyboard, nullptr) << all_texts(frame);
    const ImVec2 aimed = centre_of(*keyboard);
    const float keyboard_top = keyboard->min.y;  // `frame` is drawn again below
    view.click_at(aimed);
    EXPECT_EQ(view.state.selected, "USB\\KBD\\3") << "there since the first frame";
    view.pass_the_hold();
    frame = view.settled();
    const DrawnText* disable = frame.find("Disable");
    ASSERT_NE(disable, nullptr) << all_texts(frame);
    const ImVec2 disable_at = centre_of(*disable);

    // An injector arrives on the hub, listed above the keyboard.
    std::vector<UsbDeviceInfo> devices = sample_devices();
    // Inserting right after the hub lists the injector first under it, so the injector's row takes
    // the place where the keyboard was aimed at and the keyboard moves down.
    devices.insert(devices.begin() + 2, device("USB\\INJ\\8", "USB\\HUB\\2", UsbDeviceKind::Keyboard, "Injector"));
    // Giving the mouse as many detail rows as the keyboard keeps Disable at the same height once
    // the mouse is selected, so that case tests a button that stayed put but now stands for
    // another device.
    for (UsbDeviceInfo& d : devices) {
        if (d.id != "USB\\MOUSE\\4") continue;  // details as long as the keyboard's
        d.pid = 0xC077;
        d.manufacturer = "Logitech";
        d.description = "USB Input Device";
        d.location = "Port_#0002.Hub_#0002";
    }
    view.tree = build_tree(devices);
    // One frame, not settled, so the hold on the moved rows still runs for the clicks below.
    frame = view.harness.frame([&] { view.draw(); });
    ASSERT_NE(frame.find("Injector"), nullptr) << all_texts(frame);
    ASSERT_NE(frame.find("wired keyboard"), nullptr);
    ASSERT_GT(frame.find("wired keyboard")->min.y, keyboard_top) << "the keyboard's row did not move";
    // The aimed point now falls on the injector's new row, and the selection stays on the
    // keyboard.
    view.click_at(aimed);
    EXPECT_EQ(view.state.selected, "USB\\KBD\\3") << "the injector's row, just arrived, was selected";
    view.click_at(centre_of(*frame.find("wired keyboard")));
    EXPECT_FALSE(view.clicks.select) << "the keyboard's row moved: it waits";
    // Disable did not move and still stands for the keyboard, so it acts at once.
    view.click_at(disable_at);
    EXPECT_EQ(view.actions.disable, "USB\\KBD\\3") << "the keyboard's Disable stood still";

    // The examiner selects the mouse: Disable, in the same place, now stands
    // for another device.
    view.pass_the_hold();
    // The selection is set directly, and one frame is drawn so that Disable, in the same place,
    // now stands for the mouse.
    view.state.selected = "USB\\MOUSE\\4";
    view.harness.frame([&] { view.draw(); });
    view.click_at(disable_at);
    EXPECT_FALSE(view.actions.disable) << "Disable now stands for the mouse: it waits";
    view.pass_the_hold();
    view.click_at(disable_at);
    EXPECT_EQ(view.actions.disable, "USB\\MOUSE\\4");
}

// Hubs get only Restart, whether disabled or not. The other kinds shown trade Disable for Enable
// when disabled, and keyboards add Approve as HID and have no Restart in these cases.
TEST(TopologyView, ButtonsByKindOfferEnableForADisabledNode) {
    using B = DeviceButton;
    struct Case {
        UsbDeviceKind kind;
        bool disabled;
        std::vector<B> buttons;
    } cases[] = {
        {UsbDeviceKind::Hub, false, {B::Restart}},
        {UsbDeviceKind::Hub, true, {B::Restart}},
        {UsbDeviceKind::Keyboard, false, {B::ApproveAsHid, B::Disable}},
        {UsbDeviceKind::Keyboard, true, {B::ApproveAsHid, B::Enable}},
        {UsbDeviceKind::Printer, true, {B::Enable, B::Restart}},
        {UsbDeviceKind::MassStorage, false, {B::Disable, B::Restart}},
    };
    for (const Case& c : cases) EXPECT_EQ(device_action_buttons(c.kind, c.disabled), c.buttons) << int(c.kind);

    // The disabled printer is drawn only with show_disabled set. Selecting it through the state
    // shows its DISABLED tag and its Enable button.
    Topology view;
    view.state.show_disabled = true;
    view.state.selected = "USB\\PRN\\5";
    const DrawnFrame frame = view.settled();
    EXPECT_NE(frame.find("DISABLED"), nullptr);
    view.click("Enable");
    EXPECT_EQ(view.actions.enable, "USB\\PRN\\5");
}

// Ids are written as four upper-case hex digits, and a missing one as four dashes, so a VID of
// 0x12 alone gives 0012:----. With neither id the text is empty, and a record with no names is
// titled USB Device.
TEST(TopologyView, LabelsAndVidPidTexts) {
    UsbDeviceInfo d;
    EXPECT_EQ(details_vid_pid(d), "");
    d.vid = 0x12;
    EXPECT_EQ(details_vid_pid(d), "0012:----");
    d.pid = 0xABCD;
    EXPECT_EQ(details_vid_pid(d), "0012:ABCD");
    d.vid.reset();
    EXPECT_EQ(details_vid_pid(d), "----:ABCD");
    EXPECT_EQ(device_title(d), "USB Device");
}

// A name from the device is drawn as DEVICES draws it: a line feed or a
// bidi control cannot split the row or reorder it, in TOPOLOGY and in the
// HID GUARD view alike.
TEST(TopologyView, DeviceTextIsDrawnEscaped) {
    UsbDeviceInfo d;
    d.kind = UsbDeviceKind::Keyboard;
    d.description = " Hub\u202E\t";
    EXPECT_EQ(device_title(d), "Hub\\u{202e}");
    d.friendly_name = "Keyboard\nAPPROVED";
    EXPECT_EQ(device_title(d), "Keyboard\\nAPPROVED");
    EXPECT_EQ(hid_device_title(d), "Keyboard\\nAPPROVED");
    // The trailing carriage return and line feed are trimmed, while a control inside the name is
    // escaped, as the next case shows.
    EXPECT_EQ(topology_failure_line(TopologyFailure{"disable", "id", "Pad\r\n", "Disable failed: denied"}),
              "Pad: Disable failed: denied");
    EXPECT_EQ(topology_failure_line(TopologyFailure{"disable", "id", "Pad\u2067x", "Disable failed: denied"}),
              "Pad\\u{2067}x: Disable failed: denied");
}

// Forty nodes, N100 to N139, each the parent of the next. build_tree keeps N131 and drops N132
// onward, and subtree_matches from the root finds node 31 but not node 39, which lies past the
// cut.
TEST(TopologyView, DeepChainsStopAtTheDepthLimit) {
    std::vector<UsbDeviceInfo> chain;
    for (int i = 0; i < 40; ++i) {
        chain.push_back(device("N" + std::to_string(100 + i),
                               i == 0 ? std::nullopt : std::optional("N" + std::to_string(99 + i)),
                               UsbDeviceKind::Unknown, "node " + std::to_string(i)));
    }
    const std::vector<TreeNode> tree = build_tree(chain);
    EXPECT_NE(find_node(tree, "N131"), nullptr);
    EXPECT_EQ(find_node(tree, "N132"), nullptr);
    EXPECT_FALSE(subtree_matches(tree[0], "node 39", 1));
    EXPECT_TRUE(subtree_matches(tree[0], "node 31", 1));
}

}  // namespace
}  // namespace mwb::app::views::test
