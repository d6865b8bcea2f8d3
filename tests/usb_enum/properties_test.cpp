/*
 * Checks how UTF-16LE property bytes become text and lists, and how reads built on a size probe
 * followed by a read behave against a simulated machine. The decoders are fed raw bytes from case
 * tables. The PropertyReads fixture places one USB device in a sim::Machine rooted in a temporary
 * folder. Each case sets a probe answer and a read failure through property_faults, then reopens
 * the present-device set so the read sees that fault.
 */
#include "usb_enum/properties.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "support/temp_dir.hpp"

namespace mwb {
namespace {

using platform::RawBytes;

// Little-endian bytes of UTF-16 units.
RawBytes le(std::initializer_list<char16_t> units) {
    // Each unit goes out low byte first, so 0x00E9 becomes the bytes E9 00.
    RawBytes out;
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// Appends one stray byte so the length is odd; the decoders must drop the trailing half unit
// rather than read past it.
RawBytes with_odd_byte(RawBytes b) {
    b.push_back('Z');
    return b;
}

// Text is nullopt whenever no unit precedes the first NUL, so empty text reads as absent, never as
// "". Unpaired surrogates, including a high one cut off by the NUL, each decode to the same
// three-byte sequence.
TEST(PropertyText, DecodesUnitsUpToTheFirstNul) {
    struct Case {
        const char* name;
        RawBytes bytes;
        std::optional<std::string> text;
    } cases[] = {
        {"no terminator", le({u'A', u'b'}), "Ab"},
        {"stops at the first NUL", le({u'A', u'B', 0, u'C', 0}), "AB"},
        {"odd last byte dropped", with_odd_byte(le({u'A', u'B'})), "AB"},
        {"a single byte is nothing", RawBytes{'A'}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"NUL first", le({0, u'A'}), std::nullopt},
        {"non-ASCII", le({u'c', 0x00E9}), "c\xC3\xA9"},
        {"surrogate pair", le({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {"unpaired high surrogate", le({0xD800, u'A'}),
         "\xEF\xBF\xBD"
         "A"},
        {"high surrogate cut by the NUL", le({u'A', 0xD800, 0, 0xDC00}), "A\xEF\xBF\xBD"},
        {"unpaired low surrogate", le({u'A', 0xDC00}), "A\xEF\xBF\xBD"},
    };
    // The case name streamed after the check labels which row failed.
    for (const auto& c : cases) EXPECT_EQ(decode_property_text(c.bytes), c.text) << c.name;
}

// Unlike the text rule, an item needs its own NUL: a last run without one is dropped. The first
// empty run ends the list even when more units follow.
TEST(PropertyList, SplitsAtNulsUntilTheDoubleNul) {
    using L = std::vector<std::string>;
    struct Case {
        const char* name;
        RawBytes bytes;
        L items;
    } cases[] = {
        {"two items", le({u'A', u'1', 0, u'B', 0, 0}), L{"A1", "B"}},
        {"first empty run ends the list", le({u'A', 0, 0, u'B', 0, 0}), L{"A"}},
        {"unterminated last run dropped", le({u'A', 0, u'B'}), L{"A"}},
        {"odd last byte dropped", with_odd_byte(le({u'A', 0, u'B', 0, 0})), L{"A", "B"}},
        {"empty", {}, L{}},
        {"leading NUL", le({0, u'A', 0}), L{}},
        {"unpaired surrogate", le({0xDBFF, 0, 0}), L{"\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_property_list(c.bytes), c.items) << c.name;
}

// A machine with one device whose friendly name (and hardware ids) answer as a test sets them.
class PropertyReads : public ::testing::Test {
protected:
    // dir_ is declared before machine_, so it is built first and its path exists when the machine
    // is constructed.
    PropertyReads() : machine_(dir_.path()) {
        sim::DeviceNode d;
        d.instance_id = "USB\\VID_1234&PID_5678\\SN1";
        d.set_text(spdrp::friendly_name, "Flash");
        // Hardware ids are stored as a multi-string value, the shape the list rule reads.
        d.registry_properties[spdrp::hardware_id] = sim::reg_multi_sz(std::vector<std::string>{"USB\\VID_1234"});
        // EXPECT, not ASSERT, because an assertion cannot return out of a constructor.
        EXPECT_TRUE(machine_.usb_devices().add_device(std::move(d)));
    }

    // Looks the device up anew on every call and dereferences without a check, relying on the
    // constructor's add having succeeded.
    sim::DeviceNode& device() { return *machine_.usb_devices().find("USB\\VID_1234&PID_5678\\SN1"); }

    std::unique_ptr<platform::DeviceInfoSet> open() {
        auto set = machine_.usb_devices().tree_port().open_present_devices();
        EXPECT_TRUE(set);
        // Selects index 0, the only device, which every read below names.
        EXPECT_TRUE((*set)->enum_device(0));
        return std::move(*set);
    }

    test::TempDir dir_;
    sim::Machine machine_;
};

// The probe is {size, error}. The text is read only when size is nonzero and error is 122, 13 or
// 0. A 16-byte buffer holding a 12-byte value still gives "Flash", because decoding stops at the
// first NUL in the zero fill.
TEST_F(PropertyReads, TextRuleReadsOnlyAfterAnAcceptedProbe) {
    struct Case {
        platform::PropertySize probe;
        bool read_fails;
        std::optional<std::string> text;
    } cases[] = {
        {{12, 122}, false, "Flash"},                                   // ERROR_INSUFFICIENT_BUFFER: the usual answer
        {{12, 13}, false, "Flash"},                                    // ERROR_INVALID_DATA with a size is still read
        {{12, 0}, false, "Flash"},       {{16, 122}, false, "Flash"},  // a larger buffer, zero-filled after the value
        {{0, 122}, false, std::nullopt},                               // nothing asked for
        {{12, 5}, false, std::nullopt},                                // any other error
        {{12, 122}, true, std::nullopt},                               // the read fails
    };
    for (const auto& c : cases) {
        // Faults are keyed by property, so each row overwrites the last before the set is
        // reopened.
        device().property_faults[spdrp::friendly_name] = {c.probe, c.read_fails};
        auto set = open();
        EXPECT_EQ(read_string_property(*set, 0, spdrp::friendly_name), c.text)
            << c.probe.size << "/" << c.probe.error << "/" << c.read_fails;
    }
    // Clearing the faults lets the mfg read reach the device's real state, where that property is
    // absent.
    device().property_faults.clear();
    auto set = open();
    EXPECT_EQ(read_string_property(*set, 0, spdrp::mfg), std::nullopt);  // not stored
}

// Any nonzero probe size leads to a read whatever the error, so {28, 5} still yields the id; the
// text rule returns nullopt for error 5.
TEST_F(PropertyReads, ListRuleIgnoresTheProbeError) {
    struct Case {
        platform::PropertySize probe;
        bool read_fails;
        std::vector<std::string> items;
    } cases[] = {
        {{28, 122}, false, {"USB\\VID_1234"}},
        {{28, 5}, false, {"USB\\VID_1234"}},
        {{0, 122}, false, {}},
        {{28, 122}, true, {}},
    };
    for (const auto& c : cases) {
        device().property_faults[spdrp::hardware_id] = {c.probe, c.read_fails};
        auto set = open();
        EXPECT_EQ(read_list_property(*set, 0, spdrp::hardware_id), c.items) << c.probe.error << "/" << c.read_fails;
    }
}

// The value is returned only when its type is the string type. A missing key gives nullopt, and so
// does a string list even though data is present.
TEST_F(PropertyReads, DevicePropertyMustBeAString) {
    const auto key = platform::devpkey_bus_reported_device_desc;
    {
        auto set = open();
        EXPECT_EQ(read_string_device_property(*set, 0, key), std::nullopt);
    }
    device().device_properties[key] = {platform::devprop_type_string, sim::reg_sz("Flash Disk")};
    {
        auto set = open();
        EXPECT_EQ(read_string_device_property(*set, 0, key), "Flash Disk");
    }
    // The string-list type code is named here only to give the property a non-string type.
    const std::uint32_t devprop_type_string_list = 0x2012;
    device().device_properties[key] = {devprop_type_string_list, sim::reg_multi_sz(std::vector<std::string>{"A"})};
    {
        auto set = open();
        EXPECT_EQ(read_string_device_property(*set, 0, key), std::nullopt);
    }
}

}  // namespace
}  // namespace mwb
