/*
 * These tests cover enumerate_usb_devices. It opens a device set through the tree port, walks it,
 * keeps devices whose enumerator is USB, USBSTOR or USBHUB in any letter case, and fills a
 * UsbDeviceInfo from properties, parent and node status. Rows come out in the order the scenario
 * or the test added the devices. A failure on one device either skips it (unreadable instance id)
 * or leaves a field empty (parent, property, status). A failure opening or walking the set fails
 * the whole call. The sim logs the SetupDi calls, so tests check that an opened set is destroyed.
 */
#include "usb_enum/enumerate.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "support/temp_dir.hpp"
#include "usb_enum/properties.hpp"

namespace mwb {
namespace {

// A host controller (PCI) with a root hub, a hub, and on that hub a keyboard,
// a disabled mouse and a flash disk; the keyboard and the mouse each carry a
// HID child and the disk a USBSTOR child.
constexpr const char* sample_machine = R"json({"usb_devices": [
  {"id": "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0", "enumerator": "PCI",
   "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}", "class": "USB",
   "description": "USB xHCI Compliant Host Controller"},
  {"id": "USB\\ROOT_HUB30\\4&2A8B4D5&0&0", "parent": "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0",
   "enumerator": "USB", "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}", "class": "USB",
   "description": "USB Root Hub (USB 3.0)",
   "hardware_ids": ["USB\\ROOT_HUB30&VID8086&PID9DED&REV0030", "USB\\ROOT_HUB30&VID8086&PID9DED", "USB\\ROOT_HUB30"]},
  {"id": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3", "parent": "USB\\ROOT_HUB30\\4&2A8B4D5&0&0",
   "enumerator": "USB", "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}", "class": "USB",
   "description": "Generic USB Hub", "manufacturer": "(Generic USB Hub)", "location": "Port_#0003.Hub_#0001",
   "hardware_ids": ["USB\\VID_05E3&PID_0610&REV_9226", "USB\\VID_05E3&PID_0610"], "bus_reported": "USB2.0 Hub"},
  {"id": "USB\\VID_413C&PID_2113\\6&3B1A2C4D&0&1", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3",
   "enumerator": "USB", "class_guid": "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}", "class": "HIDClass",
   "description": "USB Input Device", "manufacturer": "(Standard system devices)",
   "location": "Port_#0001.Hub_#0002",
   "hardware_ids": ["USB\\VID_413C&PID_2113&REV_0108", "USB\\VID_413C&PID_2113"],
   "bus_reported": "Wired Keyboard"},
  {"id": "HID\\VID_413C&PID_2113\\7&2D7E1B0&0&0000", "parent": "USB\\VID_413C&PID_2113\\6&3B1A2C4D&0&1",
   "enumerator": "HID", "class_guid": "{4d36e96b-e325-11ce-bfc1-08002be10318}", "class": "Keyboard",
   "description": "HID Keyboard Device"},
  {"id": "USB\\VID_046D&PID_C077\\6&3B1A2C4D&0&2", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3",
   "enumerator": "USB", "class_guid": "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}", "class": "HIDClass",
   "description": "USB Input Device", "hardware_ids": ["USB\\VID_046D&PID_C077&REV_7200"],
   "bus_reported": "USB Optical Mouse", "problem": 22},
  {"id": "HID\\VID_046D&PID_C077\\7&1A2B3C4D&0&0000", "parent": "USB\\VID_046D&PID_C077\\6&3B1A2C4D&0&2",
   "enumerator": "HID", "class_guid": "{4d36e96f-e325-11ce-bfc1-08002be10318}", "class": "Mouse",
   "description": "HID-compliant mouse"},
  {"id": "USB\\VID_0781&PID_5581\\4C530001231120115142", "parent": "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3",
   "enumerator": "USB", "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}", "class": "USB",
   "description": "USB Mass Storage Device", "location": "Port_#0004.Hub_#0002",
   "hardware_ids": ["USB\\VID_0781&PID_5581&REV_0100", "USB\\VID_0781&PID_5581"], "bus_reported": "Flash Disk"},
  {"id": "USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_1.00\\4C530001231120115142&0",
   "parent": "USB\\VID_0781&PID_5581\\4C530001231120115142",
   "enumerator": "USBSTOR", "class_guid": "{4d36e967-e325-11ce-bfc1-08002be10318}", "class": "DiskDrive",
   "friendly_name": "Generic Flash Disk USB Device", "description": "Disk drive",
   "manufacturer": "(Standard disk drives)",
   "hardware_ids": ["USBSTOR\\DiskGeneric_Flash_Disk___1.00", "USBSTOR\\DiskGeneric_Flash_Disk___", "GenDisk"]}
]})json";

// These are the braced upper-case forms that enumeration reports, although the scenario writes the
// GUIDs in lower case.
constexpr const char* usb_guid = "{36FC9E60-C465-11CF-8056-444553540000}";
constexpr const char* hid_guid = "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}";

class Enumeration : public ::testing::Test {
protected:
    // dir_ is declared first, so its path exists when machine_ is built.
    Enumeration() : machine_(dir_.path()) {}

    sim::DeviceTree& tree() { return machine_.usb_devices(); }

    // The helper builds a node with only an id and an enumerator name, the least a device needs to
    // pass the enumerator filter.
    sim::DeviceNode usb(std::string id, std::string enumerator = "USB") {
        sim::DeviceNode d;
        d.instance_id = std::move(id);
        d.set_text(spdrp::enumerator_name, enumerator);
        return d;
    }

    // On failure this records the error message and returns an empty list, so the caller's size
    // assertion fails rather than reading a missing value.
    std::vector<UsbDeviceInfo> enumerate_ok() {
        auto r = enumerate_usb_devices(tree().tree_port());
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? *r : std::vector<UsbDeviceInfo>{};
    }

    test::TempDir dir_;
    sim::Machine machine_;
};

// Six of the nine nodes are kept. The PCI controller and the two HID children fall to the
// enumerator filter. The keyboard and mouse USB devices come out Hid, because their HID class GUID
// decides before the bus-reported names. The mouse's scenario problem 22 marks it disabled.
TEST_F(Enumeration, ListsTheUsbDevicesOfTheSampleMachine) {
    ASSERT_TRUE(machine_.load_scenario(sample_machine));
    auto devices = enumerate_ok();

    struct Row {
        const char* id;
        std::optional<std::string> parent;
        UsbDeviceKind kind;
        bool disabled;
    } expected[] = {
        {"USB\\ROOT_HUB30\\4&2A8B4D5&0&0", "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0",
         UsbDeviceKind::Hub, false},
        {"USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3", "USB\\ROOT_HUB30\\4&2A8B4D5&0&0", UsbDeviceKind::Hub, false},
        {"USB\\VID_413C&PID_2113\\6&3B1A2C4D&0&1", "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3", UsbDeviceKind::Hid, false},
        {"USB\\VID_046D&PID_C077\\6&3B1A2C4D&0&2", "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3", UsbDeviceKind::Hid, true},
        {"USB\\VID_0781&PID_5581\\4C530001231120115142", "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3",
         UsbDeviceKind::MassStorage, false},
        {"USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_1.00\\4C530001231120115142&0",
         "USB\\VID_0781&PID_5581\\4C530001231120115142", UsbDeviceKind::MassStorage, false},
    };
    ASSERT_EQ(devices.size(), std::size(expected));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].id, expected[i].id) << i;
        EXPECT_EQ(devices[i].parent_id, expected[i].parent) << i;
        EXPECT_EQ(devices[i].kind, expected[i].kind) << i;
        // is_hub must hold exactly when kind is Hub.
        EXPECT_EQ(devices[i].is_hub, expected[i].kind == UsbDeviceKind::Hub) << i;
        EXPECT_EQ(devices[i].disabled, expected[i].disabled) << i;
    }

    // Only the fields set here may differ from their defaults, so the whole-struct comparison also
    // shows that friendly_name is empty. serial is empty too, because "6&3B1A2C4D&0&1" has one
    // digit before '&'.
    UsbDeviceInfo keyboard;
    keyboard.id = "USB\\VID_413C&PID_2113\\6&3B1A2C4D&0&1";
    keyboard.description = "USB Input Device";
    keyboard.class_guid = hid_guid;
    keyboard.location = "Port_#0001.Hub_#0002";
    keyboard.hardware_ids = {"USB\\VID_413C&PID_2113&REV_0108", "USB\\VID_413C&PID_2113"};
    keyboard.manufacturer = "(Standard system devices)";
    keyboard.bus_reported = "Wired Keyboard";
    keyboard.parent_id = "USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3";
    keyboard.vid = 0x413C;
    keyboard.pid = 0x2113;
    keyboard.kind = UsbDeviceKind::Hid;
    EXPECT_EQ(devices[2], keyboard);

    // The serial "4C530001231120115142&0" is kept because the part before '&' is not all digits.
    // vid and pid stay absent because no hardware id has VID_ or PID_. MassStorage comes from the
    // disk GUID under the USBSTOR enumerator.
    UsbDeviceInfo disk;
    disk.id = "USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_1.00\\4C530001231120115142&0";
    disk.friendly_name = "Generic Flash Disk USB Device";
    disk.description = "Disk drive";
    disk.class_guid = "{4D36E967-E325-11CE-BFC1-08002BE10318}";
    disk.serial = "4C530001231120115142&0";
    disk.hardware_ids = {"USBSTOR\\DiskGeneric_Flash_Disk___1.00", "USBSTOR\\DiskGeneric_Flash_Disk___", "GenDisk"};
    disk.manufacturer = "(Standard disk drives)";
    disk.parent_id = "USB\\VID_0781&PID_5581\\4C530001231120115142";
    disk.kind = UsbDeviceKind::MassStorage;
    EXPECT_EQ(devices[5], disk);

    EXPECT_EQ(devices[0].vid, std::nullopt);  // root hub ids say VID8086, without the underscore
    EXPECT_EQ(devices[0].class_guid, usb_guid);
    EXPECT_EQ(devices[1].serial, "");  // generated by Windows
    EXPECT_EQ(devices[4].serial, "4C530001231120115142");
    EXPECT_EQ(devices[4].bus_reported, "Flash Disk");
    // Only the open and the destroy are logged: the set is opened once and destroyed once after
    // the walk.
    EXPECT_EQ(tree().calls(), (std::vector<std::string>{"SetupDiGetClassDevsW", "SetupDiDestroyDeviceInfoList"}));
}

TEST_F(Enumeration, KeepsOnlyTheUsbBusEnumerators) {
    // Matching is whole and case-insensitive, so "USB4" and "USBSTOR " with a trailing space are
    // dropped along with HID and SCSI.
    for (const char* e : {"USB", "usbstor", "UsbHub", "HID", "SCSI", "USB4", "USBSTOR "}) {
        ASSERT_TRUE(tree().add_device(usb(std::string("DEV\\") + e, e)));
    }
    // A node with no enumerator property is dropped as well.
    sim::DeviceNode no_enumerator;
    no_enumerator.instance_id = "DEV\\none";
    ASSERT_TRUE(tree().add_device(no_enumerator));
    std::vector<std::string> ids;
    for (const auto& d : enumerate_ok()) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"DEV\\USB", "DEV\\usbstor", "DEV\\UsbHub"}));
}

TEST_F(Enumeration, SkipsDevicesWhoseInstanceIdCannotBeRead) {
    // One device fails the length query for its instance id and another fails the text query. Both
    // are skipped, and the call still succeeds with the rest.
    for (auto call : {sim::DeviceCall::InstanceIdLength, sim::DeviceCall::InstanceId}) {
        // Appending the call's enum value keeps the two ids distinct.
        auto d = usb("USB\\A\\" + std::to_string(static_cast<int>(call)));
        d.failures[call] = 1;
        ASSERT_TRUE(tree().add_device(std::move(d)));
    }
    ASSERT_TRUE(tree().add_device(usb("USB\\B\\1")));
    auto devices = enumerate_ok();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "USB\\B\\1");
}

// A failed open returns the OS error, with text "Access is denied. (os error 5)", and makes no
// further calls. A walk failing at index 1 returns os code 8 after destroying the opened set.
// Neither case returns any partial list.
TEST_F(Enumeration, FailuresOfTheWalkDropEverything) {
    ASSERT_TRUE(tree().add_device(usb("USB\\A\\1")));
    ASSERT_TRUE(tree().add_device(usb("USB\\A\\2")));

    tree().fail_open(5);
    auto r = enumerate_usb_devices(tree().tree_port());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Access is denied. (os error 5)");
    EXPECT_EQ(tree().calls(), (std::vector<std::string>{"SetupDiGetClassDevsW"}));

    tree().fail_open(std::nullopt);
    tree().clear_calls();
    tree().fail_enum_at(1, 8);
    r = enumerate_usb_devices(tree().tree_port());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code(), 8);
    EXPECT_EQ(tree().calls(), (std::vector<std::string>{"SetupDiGetClassDevsW", "SetupDiDestroyDeviceInfoList"}));
}

// Resolving a parent takes three steps: CM_Get_Parent on the child, then the size and then the
// text of the parent's device id. If any step fails, parent_id is absent but the device is still
// listed. The hub has no parent node, so its parent_id is absent too.
TEST_F(Enumeration, ParentIsAbsentWhenAnyStepFails) {
    ASSERT_TRUE(tree().add_device(usb("USB\\HUB\\1")));
    auto child = usb("USB\\CHILD\\1");
    child.parent_id = "USB\\HUB\\1";
    ASSERT_TRUE(tree().add_device(std::move(child)));
    auto devices = enumerate_ok();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].parent_id, std::nullopt);  // CM_Get_Parent finds none
    EXPECT_EQ(devices[1].parent_id, "USB\\HUB\\1");

    struct Case {
        const char* failing_device;
        sim::DeviceCall call;
    } cases[] = {
        {"USB\\CHILD\\1", sim::DeviceCall::GetParent},
        {"USB\\HUB\\1", sim::DeviceCall::DeviceIdSize},
        {"USB\\HUB\\1", sim::DeviceCall::DeviceId},
    };
    for (const auto& c : cases) {
        // Both devices' failures are reset each round, so exactly one step fails per case.
        tree().find("USB\\HUB\\1")->failures.clear();
        tree().find("USB\\CHILD\\1")->failures.clear();
        tree().find(c.failing_device)->failures[c.call] = sim::cr_invalid_devnode;
        devices = enumerate_ok();
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[1].parent_id, std::nullopt) << static_cast<int>(c.call);
    }
}

// A device counts as disabled only when dn_has_problem is set and the problem is 22, 29 or 45. A
// failed status query counts as not disabled instead of failing enumeration.
TEST_F(Enumeration, DisabledMeansAProblemOfDisablingKind) {
    struct Case {
        std::uint32_t status;
        std::uint32_t problem;
        bool status_fails;
        bool disabled;
    } cases[] = {
        {platform::dn_has_problem, 22, false, true},   // CM_PROB_DISABLED
        {platform::dn_has_problem, 29, false, true},   // CM_PROB_HARDWARE_DISABLED
        {platform::dn_has_problem, 45, false, true},   // CM_PROB_PHANTOM
        {platform::dn_has_problem, 28, false, false},  // drivers not installed
        {platform::dn_started, 22, false, false},      // a problem number without DN_HAS_PROBLEM
        {platform::dn_has_problem, 22, true, false},   // the status query fails
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto d = usb("USB\\D\\" + std::to_string(i));
        d.status = cases[i].status;
        d.problem = cases[i].problem;
        if (cases[i].status_fails) d.failures[sim::DeviceCall::NodeStatus] = sim::cr_invalid_devnode;
        ASSERT_TRUE(tree().add_device(std::move(d)));
    }
    auto devices = enumerate_ok();
    ASSERT_EQ(devices.size(), std::size(cases));
    for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].disabled, cases[i].disabled) << i;
}

// A faulting friendly name read comes back empty, and properties never set are empty as well. The
// bare lower-case GUID is canonicalized before the kind lookup.
TEST_F(Enumeration, UnreadablePropertiesAreEmpty) {
    auto d = usb("USB\\VID_1234&PID_0001\\SN");
    d.set_text(spdrp::friendly_name, "Stick");
    d.set_text(spdrp::class_guid, "4d36e96b-e325-11ce-bfc1-08002be10318");
    d.property_faults[spdrp::friendly_name] = {{12, 5}, false};
    ASSERT_TRUE(tree().add_device(std::move(d)));
    auto devices = enumerate_ok();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].friendly_name, "");
    EXPECT_EQ(devices[0].description, "");
    EXPECT_EQ(devices[0].bus_reported, "");
    EXPECT_TRUE(devices[0].hardware_ids.empty());
    EXPECT_EQ(devices[0].class_guid, "{4D36E96B-E325-11CE-BFC1-08002BE10318}");
    EXPECT_EQ(devices[0].kind, UsbDeviceKind::Keyboard);  // the braced, upper-cased GUID is looked up
    EXPECT_EQ(devices[0].vid, std::nullopt);
}

}  // namespace
}  // namespace mwb
