#include "device_control/device_key.hpp"

#include <gtest/gtest.h>

#include <map>

namespace mwb {
namespace {

TEST(DeviceKeyForming, SerialTrimmedAndUpperCasedElseComposite) {
    struct Case {
        const char* name;
        Result<std::string> serial;
        std::optional<std::uint16_t> vid, pid;
        DeviceKey expected;
    } cases[] = {
        {"trimmed and upper-cased", std::string(" ab12-x "), 0x0781, 0x5567, DeviceKey::serial("AB12-X")},
        {"non-ASCII letters keep their case",
         std::string("\xC3\xA9t\xC3\xA9"),
         {},
         {},
         DeviceKey::serial("\xC3\xA9T\xC3\xA9")},
        {"unicode spaces trimmed", std::string("\xC2\xA0zz\xE2\x80\x83"), {}, {}, DeviceKey::serial("ZZ")},
        {"blanks only", std::string(" \t\r\n"), 0x0781, 0x5567, DeviceKey::composite(0x0781, 0x5567, 3)},
        {"empty", std::string(""), 0x1, std::nullopt, DeviceKey::composite(1, 0, 3)},
        {"failed query", fail(Error::os(1, "Incorrect function.")), {}, {}, DeviceKey::composite(0, 0, 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(form_device_key(c.serial, 3, c.vid, c.pid), c.expected) << c.name;
}

TEST(DeviceKeyOrder, SerialsByBytesThenCompositesByField) {
    std::vector<DeviceKey> sorted = {
        DeviceKey::serial(""),         DeviceKey::serial("B"),
        DeviceKey::serial("BA"),       DeviceKey::serial("C"),
        DeviceKey::serial("\xC3\xA9"),  // bytes compare unsigned: 0xC3 after 'C'
        DeviceKey::composite(0, 0, 0), DeviceKey::composite(0, 65535, 9),
        DeviceKey::composite(1, 0, 0), DeviceKey::composite(1, 0, 1),
    };
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_LT(sorted[i], sorted[i + 1]) << i;
        EXPECT_GT(sorted[i + 1], sorted[i]) << i;
    }
    std::map<DeviceKey, int> m;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) m.emplace(*it, 0);
    std::vector<DeviceKey> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    EXPECT_EQ(keys, sorted);
}

TEST(DeviceKeyText, ExactForms) {
    struct Case {
        DeviceKey key;
        const char* text;
    } cases[] = {
        {DeviceKey::serial("AB12-X"), "Serial(\"AB12-X\")"},
        {DeviceKey::serial("a\"b\\c\td"), "Serial(\"a\\\"b\\\\c\\td\")"},
        {DeviceKey::serial(std::string("\r\n\0'", 4)), "Serial(\"\\r\\n\\0'\")"},
        {DeviceKey::serial("\x07\x7f"), "Serial(\"\\u{7}\\u{7f}\")"},
        {DeviceKey::serial("a\xC2\xA0"
                           "b"),
         "Serial(\"a\\u{a0}b\")"},                                  // NBSP: Zs, not the space
        {DeviceKey::serial("e\xCC\x81"), "Serial(\"e\\u{301}\")"},  // combining acute
        {DeviceKey::serial("\xE2\x80\x8B\xE2\x80\xA8\xE2\x80\xA9"), "Serial(\"\\u{200b}\\u{2028}\\u{2029}\")"},
        {DeviceKey::serial("\xEE\x80\x80\xCD\xB8"), "Serial(\"\\u{e000}\\u{378}\")"},  // private use, unassigned
        {DeviceKey::serial("caf\xC3\xA9 \xE2\x96\xBE"), "Serial(\"caf\xC3\xA9 \xE2\x96\xBE\")"},
        {DeviceKey::serial(""), "Serial(\"\")"},
        {DeviceKey::composite(0, 0, 0), "Composite { vid: 0, pid: 0, disk_number: 0 }"},
        {DeviceKey::composite(1921, 21863, 4294967295u),
         "Composite { vid: 1921, pid: 21863, disk_number: 4294967295 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.key.text_form(), c.text);
}

std::string key_json(const DeviceKey& key, bool pretty) {
    std::string out;
    json::Writer w(out, pretty);
    key.write_json(w);
    return out;
}

TEST(DeviceKeyJson, WritesExternallyTagged) {
    EXPECT_EQ(key_json(DeviceKey::serial("A\"B"), false), R"({"Serial":"A\"B"})");
    EXPECT_EQ(key_json(DeviceKey::composite(1, 2, 3), true),
              "{\n  \"Composite\": {\n    \"vid\": 1,\n    \"pid\": 2,\n    \"disk_number\": 3\n  }\n}");
}

TEST(DeviceKeyJson, ReadAcceptsAndRejects) {
    struct Case {
        const char* text;
        std::optional<DeviceKey> key;
    } cases[] = {
        {R"({"Serial": "AB12"})", DeviceKey::serial("AB12")},
        {R"( { "Serial" : "a\u0041\n" } )", DeviceKey::serial("aA\n")},
        {R"({"Serial": ""})", DeviceKey::serial("")},
        {R"({"Composite": {"disk_number": 3, "pid": 2, "vid": 1, "other": true}})", DeviceKey::composite(1, 2, 3)},
        {R"({"Composite": [1, 2, 3]})", DeviceKey::composite(1, 2, 3)},
        {R"({"Composite": [65535, 65535, 4294967295]})", DeviceKey::composite(65535, 65535, 4294967295u)},
        {R"({"Serial": "A", "Composite": [1, 2, 3]})", std::nullopt},
        {R"({"serial": "A"})", std::nullopt},
        {R"({"Other": "A"})", std::nullopt},
        {R"("Serial")", std::nullopt},
        {R"("Composite")", std::nullopt},
        {R"({"Composite": {"vid": 1, "pid": 2}})", std::nullopt},
        {R"({"Composite": {"vid": 1, "vid": 1, "pid": 2, "disk_number": 3}})", std::nullopt},
        {R"({"Composite": [1, 2]})", std::nullopt},
        {R"({"Composite": [1, 2, 3, 4]})", std::nullopt},
        {R"({"Composite": {"vid": 65536, "pid": 2, "disk_number": 3}})", std::nullopt},
        {R"({"Composite": {"vid": -1, "pid": 2, "disk_number": 3}})", std::nullopt},
        {R"({"Composite": {"vid": 1.0, "pid": 2, "disk_number": 3}})", std::nullopt},
        {R"({"Composite": {"vid": 1e0, "pid": 2, "disk_number": 3}})", std::nullopt},
        {R"({"Composite": {"vid": "1", "pid": 2, "disk_number": 3}})", std::nullopt},
        {R"({"Composite": {"vid": 1, "pid": 2, "disk_number": 4294967296}})", std::nullopt},
        {R"({"Serial": 5})", std::nullopt},
        {R"({})", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"7", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto key = DeviceKey::parse_json(c.text);
        if (c.key) {
            ASSERT_TRUE(key) << c.text;
            EXPECT_EQ(*key, *c.key) << c.text;
        } else {
            EXPECT_FALSE(key) << c.text;
        }
    }
}

TEST(DeviceKeyJson, RoundTrip) {
    for (const auto& key : {DeviceKey::serial("X\\\"\t\xC3\xA9"), DeviceKey::composite(65535, 0, 7)}) {
        EXPECT_EQ(DeviceKey::parse_json(key_json(key, true)), key);
    }
}

}  // namespace
}  // namespace mwb
