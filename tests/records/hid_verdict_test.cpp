/*
 * Checks evaluate_hid, which turns a policy, whether a device is subject to it and its hardware
 * ids into a verdict, and hid_candidates, which picks the devices to decide on. The verdict cases
 * trace one rule order: not subject gives NotSubject, Off gives Allow, and no ids give
 * NeedsApproval. After that, a denied prefix on any id gives Deny, Paranoid gives NeedsApproval,
 * an approved prefix gives Allow, and anything else gives NeedsApproval. Prefixes match from the
 * start of an id, and only A to Z fold case.
 */
#include "records/hid_verdict.hpp"

#include <gtest/gtest.h>

namespace mwb::records {
namespace {

using Ids = std::vector<std::string>;

TEST(HidVerdict, RulesApplyInOrder) {
    const std::string logi = "USB\\VID_046D&PID_C31C&REV_6400";
    struct Case {
        const char* name;
        HidMode mode;
        bool subject;
        Ids ids;
        Ids denies;
        Ids approvals;
        HidVerdict expected;
    } cases[] = {
        {"not subject comes first", HidMode::Active, false, {logi}, {""}, {}, HidVerdict::NotSubject},
        {"not subject in Off", HidMode::Off, false, {logi}, {}, {}, HidVerdict::NotSubject},
        {"Off ignores a matching deny", HidMode::Off, true, {logi}, {"USB"}, {}, HidVerdict::Allow},
        {"Off without ids", HidMode::Off, true, {}, {}, {}, HidVerdict::Allow},
        {"no ids before the deny test", HidMode::Active, true, {}, {""}, {""}, HidVerdict::NeedsApproval},
        {"no ids in Paranoid", HidMode::Paranoid, true, {}, {}, {}, HidVerdict::NeedsApproval},
        {"deny in other ASCII case", HidMode::Active, true, {logi}, {"usb\\vid_046d"}, {}, HidVerdict::Deny},
        {"empty deny matches every id", HidMode::Active, true, {logi}, {""}, {}, HidVerdict::Deny},
        {"deny longer than every id",
         HidMode::Active,
         true,
         {"USB\\VID_1", "USB\\VID_12"},
         {"USB\\VID_123"},
         {},
         HidVerdict::NeedsApproval},
        {"deny matches the second id",
         HidMode::Active,
         true,
         {"HID\\X", logi},
         {"x", "USB\\VID_046D&"},
         {},
         HidVerdict::Deny},
        {"Paranoid ignores approvals",
         HidMode::Paranoid,
         true,
         {logi},
         {},
         {"USB\\VID_046D"},
         HidVerdict::NeedsApproval},
        {"Paranoid still denies", HidMode::Paranoid, true, {logi}, {"USB\\VID_046D"}, {}, HidVerdict::Deny},
        {"approval in other ASCII case",
         HidMode::Active,
         true,
         {logi},
         {},
         {"usb\\VID_046d&pid_c31c"},
         HidVerdict::Allow},
        {"empty approval matches every id", HidMode::Active, true, {logi}, {"USB\\VID_FFFF"}, {""}, HidVerdict::Allow},
        {"deny wins over approval",
         HidMode::Active,
         true,
         {logi},
         {"USB\\VID_046D&PID_C31C"},
         {"USB"},
         HidVerdict::Deny},
        {"approval matches the second id",
         HidMode::Active,
         true,
         {"HID\\X", logi},
         {},
         {"nothing", "USB\\"},
         HidVerdict::Allow},
        {"no matching approval", HidMode::Active, true, {logi}, {}, {"USB\\VID_046E"}, HidVerdict::NeedsApproval},
        {"approval longer than the id", HidMode::Active, true, {"USB"}, {}, {"USB\\"}, HidVerdict::NeedsApproval},
        // Only A-Z fold: neighbours that differ by 0x20 and non-ASCII letters do not.
        {"[ is not {", HidMode::Active, true, {"{X"}, {}, {"[x"}, HidVerdict::NeedsApproval},
        {"@ is not `", HidMode::Active, true, {"`"}, {"@"}, {}, HidVerdict::NeedsApproval},
        {"Latin-1 byte letters", HidMode::Active, true, {"\xE9"}, {"\xC9"}, {}, HidVerdict::NeedsApproval},
        {"UTF-8 E acute", HidMode::Active, true, {"\xC3\xA9-id"}, {}, {"\xC3\x89"}, HidVerdict::NeedsApproval},
        {"same non-ASCII bytes", HidMode::Active, true, {"\xC3\xA9-ID"}, {}, {"\xC3\xA9-i"}, HidVerdict::Allow},
    };
    for (const auto& c : cases) {
        HidPolicy policy{c.mode, {}, c.denies};
        // Approvals get a fixed label and time 0, since the cases vary only their prefixes.
        for (const auto& a : c.approvals) policy.approvals.push_back({a, "label", 0});
        // The case name goes into the failure message, because all cases share one loop.
        EXPECT_EQ(evaluate_hid(policy, c.subject, c.ids), c.expected) << c.name;
    }
}

// Builds a disabled device with every field set and a friendly name derived from its id, so a
// candidate's device compares equal only to the entry it came from. The hardware ids default to a
// single id under USB\VID_1234.
UsbDeviceInfo device(std::string id, UsbDeviceKind kind, Ids hardware_ids = {"USB\\VID_1234&PID_5678"}) {
    UsbDeviceInfo d;
    d.id = std::move(id);
    d.friendly_name = "Friendly " + d.id;
    d.description = "HID Keyboard Device";
    d.class_guid = "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}";
    d.serial = "SER";
    d.location = "Port_#0001.Hub_#0002";
    d.hardware_ids = std::move(hardware_ids);
    d.manufacturer = "Maker";
    d.bus_reported = "Bus text";
    d.parent_id = "USB\\ROOT_HUB30\\4&1";
    d.vid = 0x1234;
    d.pid = 0x5678;
    d.disabled = true;
    d.kind = kind;
    return d;
}

TEST(HidCandidates, OnlyNewHumanInputDevicesInListOrder) {
    std::vector<UsbDeviceInfo> devices;
    // One device for each kind value from 0 up to Unknown, so devices[k] has kind k; the two
    // devices added next land at indexes 14 and 15.
    for (int k = 0; k <= static_cast<int>(UsbDeviceKind::Unknown); ++k) {
        devices.push_back(device("DEV\\" + std::to_string(k), static_cast<UsbDeviceKind>(k)));
    }
    // A keyboard whose only hardware id is denied, so it is a candidate with verdict Deny.
    devices.push_back(device("USB\\VID_1&PID_2\\KBD", UsbDeviceKind::Keyboard, {"USB\\VID_DEAD"}));
    // A mouse with no hardware ids, so its verdict is NeedsApproval; the previous set lists its
    // instance id only in another case.
    devices.push_back(device("USB\\VID_1&PID_2\\MOUSE", UsbDeviceKind::Mouse, {}));

    // The approval matches the default hardware id USB\VID_1234&PID_5678 in another ASCII case, so
    // the per-kind keyboard and mouse are allowed.
    HidPolicy policy{HidMode::Active, {{"usb\\vid_1234", "l", 0}}, {"USB\\VID_DEAD"}};
    // Instance ids compare exactly: the mouse's id in other case is not the mouse.
    std::unordered_set<std::string> previous = {"DEV\\2", "usb\\vid_1&pid_2\\mouse"};
    // Of the per-kind devices only indexes 2, 3 and 4 are candidates, and index 2 is passed over
    // here because its id is in the previous set.
    auto out = hid_candidates(devices, previous, policy);

    std::vector<HidCandidate> expected = {
        {devices[3], HidMode::Active, HidVerdict::Allow},           // Keyboard
        {devices[4], HidMode::Active, HidVerdict::Allow},           // Mouse
        {devices[14], HidMode::Active, HidVerdict::Deny},           // denied keyboard
        {devices[15], HidMode::Active, HidVerdict::NeedsApproval},  // mouse without ids
    };
    // Candidates keep the list order and carry the mode and verdict next to the device.
    EXPECT_EQ(out, expected);

    // Off allows all; an empty previous set passes over nothing.
    policy.mode = HidMode::Off;
    auto all = hid_candidates(devices, {}, policy);
    ASSERT_EQ(all.size(), 5u);
    // With nothing passed over, the device at index 2 leads the five candidates.
    EXPECT_EQ(all[0].device, devices[2]);
    for (const auto& c : all) {
        EXPECT_EQ(c.mode, HidMode::Off);
        EXPECT_EQ(c.verdict, HidVerdict::Allow);
    }
}

}  // namespace
}  // namespace mwb::records
