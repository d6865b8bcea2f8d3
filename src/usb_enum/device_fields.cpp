/*
 * Derives the fields of a USB device record from its raw property strings: whether the enumerator
 * is a USB bus driver, the serial held in an instance id, the vendor and product ids from the
 * hardware ids, the braced upper-case class GUID, and a category. classify_kind expects a class
 * GUID already passed through canonical_class_guid, because kind_of_class_guid and the USB class
 * GUID check compare exact upper-case braced text. The category comes from an ordered run of tests
 * where the first match wins, so moving a test changes the result for any device that matches more
 * than one.
 */
#include "usb_enum/device_fields.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/ascii.hpp"
#include "common/unicode.hpp"

namespace mwb {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// These two and the table are compared by exact text, so only a class GUID in canonical form,
// upper case and braced, can match them.
constexpr std::string_view usb_class_guid = "{36FC9E60-C465-11CF-8056-444553540000}";
constexpr std::string_view disk_drive_class_guid = "{4D36E967-E325-11CE-BFC1-08002BE10318}";

// Class GUIDs whose kind needs nothing else; the disk drive GUID is kept apart because its kind
// depends on the enumerator.
constexpr std::array<std::pair<std::string_view, UsbDeviceKind>, 10> class_table{{
    {"{4D36E96B-E325-11CE-BFC1-08002BE10318}", UsbDeviceKind::Keyboard},
    {"{4D36E96F-E325-11CE-BFC1-08002BE10318}", UsbDeviceKind::Mouse},
    {"{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}", UsbDeviceKind::Hid},
    {"{4D36E96C-E325-11CE-BFC1-08002BE10318}", UsbDeviceKind::Audio},
    {"{4D36E979-E325-11CE-BFC1-08002BE10318}", UsbDeviceKind::Printer},
    {"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", UsbDeviceKind::Image},
    {"{4D36E972-E325-11CE-BFC1-08002BE10318}", UsbDeviceKind::Network},
    {"{4D36E978-E325-11CE-BFC1-08002BE10318}", UsbDeviceKind::SerialPort},
    {"{50DD5230-BA8A-11D1-BF5D-0000F805F530}", UsbDeviceKind::Smartcard},
    {"{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}", UsbDeviceKind::Wireless},
}};

std::optional<UsbDeviceKind> kind_of_class_guid(std::string_view guid, std::string_view enumerator) {
    // A braced GUID is 38 characters; any other length, including the empty text of a device
    // without a class GUID, skips the lookups so the name and id tests in classify_kind decide.
    if (guid.size() != 38) return std::nullopt;
    if (guid == disk_drive_class_guid) {
        // A disk drive GUID always ends the search with a value, MassStorage under USBSTOR and
        // Unknown under any other enumerator, so none of classify_kind's later tests run for it.
        return ascii_upper(enumerator) == "USBSTOR" ? UsbDeviceKind::MassStorage : UsbDeviceKind::Unknown;
    }
    for (const auto& [g, kind] : class_table) {
        if (guid == g) return kind;
    }
    return std::nullopt;
}

}  // namespace

bool is_usb_enumerator(std::string_view enumerator) {
    std::string upper = ascii_upper(enumerator);
    return upper == "USB" || upper == "USBSTOR" || upper == "USBHUB";
}

std::string serial_from_instance_id(std::string_view instance_id) {
    std::size_t slash = instance_id.rfind('\\');
    // With no backslash the whole id is taken as the last segment.
    std::string_view part = slash == std::string_view::npos ? instance_id : instance_id.substr(slash + 1);
    std::size_t amp = part.find('&');
    if (amp != std::string_view::npos) {
        std::string_view head = part.substr(0, amp);
        // A head of zero to two digits counts as generated, the empty head of a segment starting
        // with "&" included, since all_of is true on an empty range. Example: segment "5&1A2B&0&2"
        // has head "5" and gives empty text, while "ABC123" has no ampersand and is returned
        // whole.
        if (head.size() < 3 && std::all_of(head.begin(), head.end(), is_ascii_digit)) return {};
    }
    return std::string(part);
}

UsbIds usb_ids_from_hardware_ids(std::span<const std::string> hardware_ids) {
    for (const std::string& id : hardware_ids) {
        std::string upper = ascii_upper(id);
        // Both lookups read the upper-cased text, so "vid_" and "VID_" match alike.
        UsbIds ids{hex_u16_after(upper, "VID_"), hex_u16_after(upper, "PID_")};
        // The first id that yields either value wins, even without the other; ids with neither are
        // skipped, and when none yields one both stay nullopt.
        if (ids.vid || ids.pid) return ids;
    }
    return {};
}

std::string canonical_class_guid(std::string_view raw) {
    // Trimming comes first so white space around the braces does not defeat the brace check.
    std::string text = ascii_upper(unicode::trim_white_space(raw));
    if (text.empty()) return text;
    // Text with both braces is returned as is; otherwise, for example, " abc " becomes "{ABC}".
    if (text.starts_with('{') && text.ends_with('}')) return text;
    return "{" + text + "}";
}

UsbDeviceKind classify_kind(const KindInputs& in) {
    // Names are lower-cased and ids upper-cased, so each needle below is written in that one case.
    const std::string cls = ascii_lower(in.class_name);
    const std::string fname = ascii_lower(in.friendly_name);
    const std::string desc = ascii_lower(in.description);
    std::vector<std::string> ids;
    ids.reserve(in.hardware_ids.size() + in.compatible_ids.size());
    for (const std::string& id : in.hardware_ids) ids.push_back(ascii_upper(id));
    std::vector<std::string> compatible;
    for (const std::string& id : in.compatible_ids) compatible.push_back(ascii_upper(id));
    auto any_contains = [](const std::vector<std::string>& list, std::string_view needle) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& id) { return contains(id, needle); });
    };
    auto any_id_contains = [&](std::string_view needle) { return any_contains(ids, needle); };
    // A USB class code counts when it appears in a hardware id or a compatible id.
    auto usb_class = [&](std::string_view class_code) {
        return any_contains(ids, class_code) || any_contains(compatible, class_code);
    };
    auto names = [&](std::string_view word) { return contains(fname, word) || contains(desc, word); };

    // The class GUID decides before any name, so a known GUID outranks every test below.
    if (auto kind = kind_of_class_guid(in.class_guid, in.enumerator)) return *kind;
    if (contains(cls, "hidclass") || cls == "hid") return UsbDeviceKind::Hid;
    if (contains(cls, "keyboard")) return UsbDeviceKind::Keyboard;
    if (contains(cls, "mouse")) return UsbDeviceKind::Mouse;
    // Hub comes before the mass storage and HID codes: a device whose ids hold both CLASS_09 and
    // CLASS_08 is a Hub.
    if (usb_class("CLASS_09") || any_id_contains("ROOT_HUB")) return UsbDeviceKind::Hub;
    if (usb_class("CLASS_08")) return UsbDeviceKind::MassStorage;
    if (usb_class("CLASS_03")) return UsbDeviceKind::Hid;
    // The words "mass storage" in the friendly name or description count only under the USB class
    // GUID; the same words under another GUID fall through to the tests below.
    if (in.class_guid == usb_class_guid && names("mass storage")) return UsbDeviceKind::MassStorage;
    // Any device still unclassified whose name or description holds "hub" is a Hub here, before
    // the disk, audio and other class-name tests get a chance.
    if (names("hub")) return UsbDeviceKind::Hub;
    if (contains(cls, "disk") || any_id_contains("USBSTOR")) return UsbDeviceKind::MassStorage;
    if (contains(cls, "media") || contains(cls, "audio") || contains(cls, "sound")) return UsbDeviceKind::Audio;
    if (contains(cls, "printer") || contains(fname, "printer")) return UsbDeviceKind::Printer;
    if (contains(cls, "image") || contains(cls, "camera") || contains(cls, "scanner")) return UsbDeviceKind::Image;
    if (contains(cls, "net")) return UsbDeviceKind::Network;
    // "com" in the friendly name counts only when some hardware id carries "VID_".
    if (contains(cls, "port") || contains(cls, "modem") || (any_id_contains("VID_") && contains(fname, "com"))) {
        return UsbDeviceKind::SerialPort;
    }
    if (contains(cls, "smartcard")) return UsbDeviceKind::Smartcard;
    if (contains(cls, "bluetooth") || contains(fname, "bluetooth")) return UsbDeviceKind::Wireless;
    // The vendor-specific class code is tried last, so every class-name and name test wins over
    // it.
    if (usb_class("CLASS_FF")) return UsbDeviceKind::VendorSpecific;
    return UsbDeviceKind::Unknown;
}

}  // namespace mwb
