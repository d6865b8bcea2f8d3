/*
 * Table-driven tests pin down the pure helpers that turn raw device strings into fields: the
 * serial in an instance id, vendor and product numbers in hardware ids, a canonical class GUID,
 * and the kind that classify_kind picks from its KindInputs. Each test walks an array of cases and
 * streams the row's id or name into the failure message, so a failing row is named in the output.
 * No state is shared between tests. The kind tables read as an ordered rule list, where an earlier
 * rule that matches hides every later one.
 */
#include "usb_enum/device_fields.hpp"

#include <gtest/gtest.h>

namespace mwb {
namespace {

// The rule these rows trace is that the text after the last backslash is the serial, unless it is
// zero, one or two decimal digits followed by '&', which marks an id Windows made up. For example,
// "5&1F2E3D4C&0&3" gives "" and "123&1F2E3D4C" is kept whole. "5A&1F2E" is also kept, because 'A'
// is not a digit.
TEST(InstanceIdSerial, KeepsOnlySerialsWindowsDidNotGenerate) {
    struct Case {
        const char* id;
        const char* serial;
    } cases[] = {
        {"USB\\VID_0781&PID_5581\\4C530001231120115142", "4C530001231120115142"},
        {"USB\\VID_05E3&PID_0610\\5&1F2E3D4C&0&3", ""},            // generated: one digit before '&'
        {"USB\\VID_05E3&PID_0610\\12&1F2E3D4C&0&3", ""},           // two digits
        {"USB\\VID_05E3&PID_0610\\&1F2E", ""},                     // nothing before '&' counts as digits
        {"USB\\VID_05E3&PID_0610\\123&1F2E3D4C", "123&1F2E3D4C"},  // three digits: a real serial
        {"USB\\VID_05E3&PID_0610\\5A&1F2E", "5A&1F2E"},            // not all digits
        {"USBSTOR\\DISK&VEN_X\\AA11&0", "AA11&0"},
        {"USB\\VID_05E3&PID_0610\\", ""},  // empty last segment
        {"abcSerial", "abcSerial"},        // no backslash: the whole id
        {"USB\\ROOT\\07", "07"},           // digits without '&' stay
    };
    // Streaming c.id after the check names the failing row, since the whole table runs inside one
    // test.
    for (const auto& c : cases) EXPECT_EQ(serial_from_instance_id(c.id), c.serial) << c.id;
}

// Hardware ids are read in order, and the first id in which a VID_ or PID_ needle yields digits
// supplies both values. Later ids are not read even if that id lacks one, as the "two digits" row
// shows. Each value takes at most four hex digits, in either case: "VID_12345" gives 0x1234. An
// empty run counts as absent and the search moves on. Only the first occurrence of a needle is
// tried, so "VID_XX VID_1234" gives no VID.
TEST(HardwareIdUsbIds, FirstIdThatNamesEitherGivesBoth) {
    using V = std::vector<std::string>;
    using O = std::optional<std::uint16_t>;
    struct Case {
        const char* name;
        V ids;
        // Both values are optional, so a row can expect one found and the other absent.
        O vid;
        O pid;
    } cases[] = {
        {"first id", V{"USB\\VID_0781&PID_5581&REV_0100", "USB\\VID_1111&PID_2222"}, 0x0781, 0x5581},
        {"lower case", V{"usb\\vid_abcd&pid_ef01"}, 0xABCD, 0xEF01},
        {"two digits, no PID: later ids not read", V{"USB\\VID_12", "USB\\VID_3333&PID_4444"}, 0x12, std::nullopt},
        {"only PID", V{"X\\PID_0042"}, std::nullopt, 0x0042},
        {"runs cut to four digits", V{"USB\\VID_12345&PID_ABCDEF"}, 0x1234, 0xABCD},
        {"empty run is absent", V{"USB\\VID_&PID_G1", "USB\\VID_0001&PID_0002"}, 0x0001, 0x0002},
        {"first needle decides", V{"VID_XX VID_1234&PID_0001"}, std::nullopt, 0x0001},
        {"no ids name either", V{"USB\\ROOT_HUB30&VID8086&PID9DED"}, std::nullopt, std::nullopt},
        {"no ids", V{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // UsbIds is compared whole, so a row passes only when both vid and pid match, absent ones
        // included.
        EXPECT_EQ(usb_ids_from_hardware_ids(c.ids), (UsbIds{c.vid, c.pid})) << c.name;
    }
}

// canonical_class_guid trims white space at both ends, including Unicode spaces sent as UTF-8 such
// as the em space here, and then upper-cases. It adds a brace on each side unless the text already
// starts with '{' and ends with '}', so "{abc" becomes "{{ABC}". Blank input stays empty rather
// than becoming "{}".
TEST(ClassGuid, TrimmedUpperCasedAndBraced) {
    struct Case {
        const char* raw;
        const char* canonical;
    } cases[] = {
        {"{4d36e96b-e325-11ce-bfc1-08002be10318}", "{4D36E96B-E325-11CE-BFC1-08002BE10318}"},
        {"4d36e96b-e325-11ce-bfc1-08002be10318", "{4D36E96B-E325-11CE-BFC1-08002BE10318}"},
        {" \t{abc}\xE2\x80\x83", "{ABC}"},  // Unicode white space (em space) trimmed
        {"{abc", "{{ABC}"},
        {"  ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_class_guid(c.raw), c.canonical) << c.raw;
}

// The rows fix the rule order. A listed class GUID decides before any name, so a keyboard GUID
// wins over a hub in the friendly name. The USB class GUID looks only at the name for mass storage
// or hub, and otherwise gives Unknown. The disk GUID gives MassStorage only under a USBSTOR
// enumerator and otherwise stops at Unknown, without trying the USBSTOR id. Without a listed GUID,
// class names are tried before hub names, keyboard before mouse, and then ids and friendly names.
TEST(DeviceKind, FirstMatchingRuleDecides) {
    using V = std::vector<std::string>;
    // These GUIDs are written braced and upper case, the form canonical_class_guid produces, so
    // the lookup sees them as written. "unlisted" is well formed but matches no rule.
    constexpr const char* usb = "{36FC9E60-C465-11CF-8056-444553540000}";
    constexpr const char* keyboard = "{4D36E96B-E325-11CE-BFC1-08002BE10318}";
    constexpr const char* disk = "{4D36E967-E325-11CE-BFC1-08002BE10318}";
    constexpr const char* unlisted = "{00000000-0000-0000-0000-000000000001}";
    using K = UsbDeviceKind;
    struct Case {
        const char* name;
        const char* guid;
        const char* cls;
        const char* fname;
        const char* enumerator;
        V ids;
        K kind;
    } cases[] = {
        {"USB class GUID and a mass storage name", usb, "USB", "USB Mass Storage Device", "USB", {}, K::MassStorage},
        {"USB class GUID alone is no hub", usb, "USB", "USB Composite Device", "USB", {}, K::Unknown},
        {"USB class GUID and a hub name", usb, "USB", "Generic USB Hub", "USB", {}, K::Hub},
        {"root hub id", usb, "USB", "", "USB", V{"USB\\ROOT_HUB30&VID8086"}, K::Hub},
        {"a keyboard named hub is a keyboard", keyboard, "Keyboard", "Keyboard with HUB", "USB", {}, K::Keyboard},
        {"a keyboard class name beats a hub name", "", "Keyboard", "Hub Keyboard", "USB", {}, K::Keyboard},
        {"hub name without a class", "", "", "Desk Hub", "USB", {}, K::Hub},
        {"hub class code in an id", "", "", "", "USB", V{"USB\\Class_09&SubClass_00"}, K::Hub},
        {"keyboard GUID", keyboard, "", "", "USB", {}, K::Keyboard},
        {"mouse GUID", "{4D36E96F-E325-11CE-BFC1-08002BE10318}", "", "", "USB", {}, K::Mouse},
        {"HID GUID beats the class name", "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}", "Mouse", "", "USB", {}, K::Hid},
        {"disk GUID under USBSTOR", disk, "DiskDrive", "", "usbstor", {}, K::MassStorage},
        {"disk GUID under USB stops at Unknown", disk, "DiskDrive", "", "USB", V{"USBSTOR\\X"}, K::Unknown},
        {"audio GUID", "{4D36E96C-E325-11CE-BFC1-08002BE10318}", "", "", "USB", {}, K::Audio},
        {"printer GUID", "{4D36E979-E325-11CE-BFC1-08002BE10318}", "", "", "USB", {}, K::Printer},
        {"image GUID", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", "", "", "USB", {}, K::Image},
        {"network GUID", "{4D36E972-E325-11CE-BFC1-08002BE10318}", "", "", "USB", {}, K::Network},
        {"ports GUID", "{4D36E978-E325-11CE-BFC1-08002BE10318}", "", "", "USB", {}, K::SerialPort},
        {"smart card GUID", "{50DD5230-BA8A-11D1-BF5D-0000F805F530}", "", "", "USB", {}, K::Smartcard},
        {"bluetooth GUID", "{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}", "", "", "USB", {}, K::Wireless},
        {"unlisted GUID falls through to the class name", unlisted, "Keyboard", "", "USB", {}, K::Keyboard},
        {"short GUID is not looked up", "{4D36E96B}", "", "", "USB", {}, K::Unknown},
        {"HIDClass", "", "HIDClass", "", "USB", {}, K::Hid},
        {"hid exactly", "", "HID", "", "USB", {}, K::Hid},
        {"hid only as a part is not HID", "", "hidden", "", "USB", {}, K::Unknown},
        {"keyboard before mouse", "", "KeyboardMouse", "", "USB", {}, K::Keyboard},
        {"mouse", "", "Mouse", "", "USB", {}, K::Mouse},
        {"disk class name", "", "DiskDrive", "", "USB", {}, K::MassStorage},
        {"USBSTOR in an id", "", "", "", "USB", V{"usbstor\\Disk"}, K::MassStorage},
        {"media", "", "MEDIA", "", "USB", {}, K::Audio},
        {"sound", "", "SoundDevice", "", "USB", {}, K::Audio},
        {"printer in the friendly name", "", "", "Label Printer", "USB", {}, K::Printer},
        {"camera", "", "Camera", "", "USB", {}, K::Image},
        {"scanner", "", "Scanner", "", "USB", {}, K::Image},
        {"net", "", "Net", "", "USB", {}, K::Network},
        {"ports", "", "Ports", "", "USB", {}, K::SerialPort},
        {"modem", "", "Modem", "", "USB", {}, K::SerialPort},
        {"COM name with a VID", "", "", "Serial (COM3)", "USB", V{"USB\\VID_0403"}, K::SerialPort},
        {"COM name without a VID", "", "", "Serial (COM3)", "USB", V{"USB\\X"}, K::Unknown},
        {"smartcard", "", "SmartCardReader", "", "USB", {}, K::Smartcard},
        {"bluetooth class", "", "Bluetooth", "", "USB", {}, K::Wireless},
        {"bluetooth name", "", "", "Bluetooth Adapter", "USB", {}, K::Wireless},
        {"vendor class code", "", "", "", "USB", V{"USB\\Class_FF&SubClass_42"}, K::VendorSpecific},
        {"nothing known", "", "", "", "USB", V{"USB\\VID_1234&PID_0001"}, K::Unknown},
    };
    for (const auto& c : cases) {
        // The aggregate is filled by position, so description and compatible_ids, declared after
        // hardware_ids, keep their default values here.
        KindInputs in{c.guid, c.cls, c.fname, c.enumerator, c.ids};
        EXPECT_EQ(classify_kind(in), c.kind) << c.name;
    }
}

// Compatible ids that carry Class_xx codes, and the description, feed the same rules. Class 09
// gives Hub, 08 MassStorage, 03 Hid and FF VendorSpecific. A hub description under the USB GUID
// gives Hub. The "Disque USB" row shows that class 08 decides even when the description holds no
// English name. A keyboard GUID still beats class 09.
TEST(DeviceKind, CompatibleIdsAndTheDescriptionNameTheUsbClass) {
    using V = std::vector<std::string>;
    using K = UsbDeviceKind;
    constexpr const char* usb = "{36FC9E60-C465-11CF-8056-444553540000}";
    struct Case {
        const char* name;
        const char* guid;
        const char* description;
        V compatible;
        K kind;
    } cases[] = {
        {"class 09 is a hub", usb, "", V{"USB\\Class_09&SubClass_00&Prot_02", "USB\\Class_09"}, K::Hub},
        {"class 08 is mass storage", usb, "Disque USB", V{"USB\\Class_08&SubClass_06&Prot_50"}, K::MassStorage},
        {"class 03 is human input", "", "", V{"USB\\Class_03&SubClass_01&Prot_01"}, K::Hid},
        {"class ff is vendor specific", "", "", V{"USB\\Class_FF"}, K::VendorSpecific},
        {"a hub description", usb, "Generic USB Hub", {}, K::Hub},
        {"a keyboard class GUID beats class 09", "{4D36E96B-E325-11CE-BFC1-08002BE10318}", "Hub", V{"USB\\Class_09"},
         K::Keyboard},
    };
    for (const auto& c : cases) {
        // Designated initializers must follow the member order of KindInputs. Class name, friendly
        // name and hardware ids are left blank, so only the GUID, the description and the
        // compatible ids can decide.
        KindInputs in{.class_guid = c.guid,
                      .class_name = "",
                      .friendly_name = "",
                      .enumerator = "USB",
                      .hardware_ids = {},
                      .description = c.description,
                      .compatible_ids = c.compatible};
        EXPECT_EQ(classify_kind(in), c.kind) << c.name;
    }
}

}  // namespace
}  // namespace mwb
