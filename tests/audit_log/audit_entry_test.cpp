#include "audit_log/audit_entry.hpp"

#include "audit_log/event_fields.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "crypto/crypto.hpp"
#include "device_control/device_key.hpp"

namespace mwb::audit {
namespace {

const std::string serial_key = DeviceKey::serial("AB\"C\\D").text_form();
const std::string composite_key = DeviceKey::composite(0x0781, 0x5581, 2).text_form();

struct EventCase {
    AuditEvent event;
    std::string_view kind;
    std::string json;  // the compact event object
};

// Every variant, with the texts that need escaping somewhere among them.
const EventCase event_cases[] = {
    {SessionStart{"marrowby-did-ezodizo", "0.1.0"}, "session_start",
     R"({"kind":"session_start","product_id":"marrowby-did-ezodizo","version":"0.1.0"})"},
    {ArmedStateChanged{true}, "armed_state_changed", R"({"kind":"armed_state_changed","armed":true})"},
    {DeviceArrived{serial_key, 3, R"(\\?\usbstor#disk&ven_x#{53f56307})", 0x0781, 0x5581, "Ultra Fit", "AB\"C\\D"},
     "device_arrived",
     R"j({"kind":"device_arrived","device_key":"Serial(\"AB\\\"C\\\\D\")","disk_number":3,)j"
     R"("device_path":"\\\\?\\usbstor#disk&ven_x#{53f56307}","vid":1921,"pid":21889,"model":"Ultra Fit",)"
     R"("serial":"AB\"C\\D"})"},
    {DeviceArrived{"path:\\\\?\\usb#x", std::nullopt, "\\\\?\\usb#x", std::nullopt, std::nullopt, "", ""},
     "device_arrived",
     R"({"kind":"device_arrived","device_key":"path:\\\\?\\usb#x","disk_number":null,)"
     R"("device_path":"\\\\?\\usb#x","vid":null,"pid":null,"model":"","serial":""})"},
    {DeviceBlocked{composite_key, 2, 1700000000000, 1700000000004, 1699999999995, -5, false}, "device_blocked",
     R"({"kind":"device_blocked","device_key":"Composite { vid: 1921, pid: 21889, disk_number: 2 }",)"
     R"("disk_number":2,"arrived_at_unix_ms":1700000000000,"attempted_at_unix_ms":1700000000004,)"
     R"("completed_at_unix_ms":1699999999995,"race_window_ms":-5,"persistent":false})"},
    {DeviceUnblocked{composite_key, 4294967295u, "operator"}, "device_unblocked",
     R"({"kind":"device_unblocked","device_key":"Composite { vid: 1921, pid: 21889, disk_number: 2 }",)"
     R"("disk_number":4294967295,"reason":"operator"})"},
    {BlockFailed{"Serial(\"X\")", 0, "Access is denied.\r\n\tnext\x1f\x1b\b\f\x01 caf\xC3\xA9/\x7F"}, "block_failed",
     "{\"kind\":\"block_failed\",\"device_key\":\"Serial(\\\"X\\\")\",\"disk_number\":0,"
     "\"error\":\"Access is denied.\\r\\n\\tnext\\u001f\\u001b\\b\\f\\u0001 caf\xC3\xA9/\x7F\"}"},
    {DeviceRemoved{"Serial(\"X\")", std::nullopt}, "device_removed",
     R"j({"kind":"device_removed","device_key":"Serial(\"X\")","disk_number":null})j"},
    {DeviceWhitelisted{"disable:USB\\VID_0781&PID_5581\\1", true}, "device_whitelisted",
     R"({"kind":"device_whitelisted","device_key":"disable:USB\\VID_0781&PID_5581\\1","read_write":true})"},
    {PanicLockdownEnabled{"auto-on-startup"}, "panic_lockdown_enabled",
     R"({"kind":"panic_lockdown_enabled","source":"auto-on-startup"})"},
    {PanicLockdownDisabled{"operator"}, "panic_lockdown_disabled",
     R"({"kind":"panic_lockdown_disabled","source":"operator"})"},
    {SessionEnd{}, "session_end", R"({"kind":"session_end"})"},
};

TEST(AuditEvent, CompactBytesHashInputAndRoundTripOfEveryKind) {
    const std::string prev(genesis_prev_hash);
    for (const auto& c : event_cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.event.kind(), c.kind);
        EXPECT_EQ(c.event.serialize_compact(), c.json);

        const std::string head =
            R"({"sequence":7,"timestamp_unix_ms":1718000000123,"event":)" + c.json + R"(,"prev_hash":")" + prev + "\"";
        EXPECT_EQ(audit_hash_input(7, 1718000000123, c.event, prev), head + "}");

        AuditEntry entry{7, 1718000000123, c.event, prev, "hh", "ss"};
        const std::string line = head + R"(,"hash":"hh","signature":"ss"})";
        EXPECT_EQ(entry.serialize_compact(), line);
        EXPECT_EQ(parse_audit_entry(line), entry);
    }
}

// The third entry of a chain, whole: the hash is the SHA-256 of the hash
// input, which is the line cut after prev_hash and closed.
TEST(AuditEntry, SessionEndLineIsPinned) {
    const std::string prev = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    auto input = audit_hash_input(3, 1718000000123, SessionEnd{}, prev);
    ASSERT_TRUE(input);
    EXPECT_EQ(*input, R"({"sequence":3,"timestamp_unix_ms":1718000000123,"event":{"kind":"session_end"},)"
                      R"("prev_hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})");
    EXPECT_EQ(crypto::sha256_hex(*input), "4f8e818e2befffe8563977e8e875eda7c66f9d0d0a40e8d90a1ce080ef30ae6a");
}

TEST(AuditEntry, PrettyFormAtDepth) {
    AuditEntry entry{2, -1, DeviceRemoved{"path:x", 5}, "p", "h", "s"};
    EXPECT_EQ(entry.serialize_pretty(1),
              "{\n"
              "    \"sequence\": 2,\n"
              "    \"timestamp_unix_ms\": -1,\n"
              "    \"event\": {\n"
              "      \"kind\": \"device_removed\",\n"
              "      \"device_key\": \"path:x\",\n"
              "      \"disk_number\": 5\n"
              "    },\n"
              "    \"prev_hash\": \"p\",\n"
              "    \"hash\": \"h\",\n"
              "    \"signature\": \"s\"\n"
              "  }");
    AuditEntry end{3, 0, SessionEnd{}, "p", "h", "a\tb"};
    EXPECT_EQ(end.serialize_pretty(0),
              "{\n"
              "  \"sequence\": 3,\n"
              "  \"timestamp_unix_ms\": 0,\n"
              "  \"event\": {\n"
              "    \"kind\": \"session_end\"\n"
              "  },\n"
              "  \"prev_hash\": \"p\",\n"
              "  \"hash\": \"h\",\n"
              "  \"signature\": \"a\\tb\"\n"
              "}");
}

TEST(AuditEntry, TextThatIsNotUtf8FailsTheWriter) {
    AuditEvent bad = BlockFailed{"k", 1, "broken \xC3"};
    EXPECT_EQ(bad.serialize_compact().error().kind(), ErrorKind::InvalidData);
    EXPECT_FALSE(audit_hash_input(1, 0, bad, genesis_prev_hash));
    EXPECT_FALSE((AuditEntry{1, 0, SessionEnd{}, "p", "h\xFF", "s"}.serialize_compact()));
}

const std::string base_line =
    R"({"sequence":1,"timestamp_unix_ms":2,"event":{"kind":"panic_lockdown_enabled","source":"operator"},)"
    R"("prev_hash":"p","hash":"h","signature":"s"})";
const AuditEntry base_entry{1, 2, PanicLockdownEnabled{"operator"}, "p", "h", "s"};

// The chain verification hashes the beginning of a line that is the
// writer's own: that beginning must be exactly the hash input, byte for byte.
TEST(AuditEntry, TheLinesBeginningIsExactlyTheHashInput) {
    for (const auto& c : event_cases) {
        const AuditEntry entry{7, -1718000000123, c.event, std::string(genesis_prev_hash), "hh", "ss"};
        std::string line;
        std::size_t head_end = 0;
        ASSERT_TRUE(detail::write_entry_line(line, entry, head_end)) << c.json;
        EXPECT_EQ(line, *entry.serialize_compact());
        EXPECT_EQ(line.substr(0, head_end) + "}",
                  *audit_hash_input(entry.sequence, entry.timestamp_unix_ms, entry.event, entry.prev_hash));
        EXPECT_EQ(line.substr(head_end), R"(,"hash":"hh","signature":"ss"})");
    }
}

// Lines that read as the base entry.
TEST(ParseAuditEntry, AcceptsEquivalentSpellings) {
    const std::string cases[] = {
        base_line,
        base_line + " ",
        base_line + "\t",
        base_line + "\r",
        " \t\r\n" + base_line,
        R"({ "hash" : "h" , "event" : { "source" : "operator" , "kind" : "panic_lockdown_enabled" } ,)"
        R"( "signature" : "s", "prev_hash":"p", "timestamp_unix_ms": 2, "sequence": 1 })",
        R"({"x":[1,{"y":null,"z":[true,false,-1.5e+3,"\u0000"]}],"sequence":1,"timestamp_unix_ms":2,)"
        R"("event":{"w":[2,{}],"kind":"panic_lockdown_enabled","source":"operator","v":{"kind":1}},)"
        R"("prev_hash":"p","hash":"h","signature":"s"})",
        R"({"x":1,"x":2,"sequence":1,"timestamp_unix_ms":2,"event":{"kind":"panic_lockdown_enabled",)"
        R"("source":"operator"},"prev_hash":"p","hash":"h","signature":"s"})",
        R"({"sequence":1,"timestamp_unix_ms":2,"event":{"\u006bind":"panic_lockdown_\u0065nabled",)"
        R"("source":"oper\u0061tor"},"prev_hash":"p","hash":"h","signature":"s"})",
        R"([1,2,["panic_lockdown_enabled","operator"],"p","h","s"])",
        R"([1, 2, {"source":"operator","kind":"panic_lockdown_enabled"}, "p", "h", "s"])",
    };
    for (const auto& line : cases) {
        EXPECT_EQ(parse_audit_entry(line), base_entry) << line;
        EXPECT_TRUE(json::parse_strict(line) || line.find("\"x\":1,\"x\"") != std::string::npos) << line;
    }
}

TEST(ParseAuditEntry, OptionalFieldsMayBeMissingOrNull) {
    const DeviceArrived expected{"k", std::nullopt, "p", std::nullopt, std::nullopt, "m", "s"};
    for (const std::string event : {
             R"({"kind":"device_arrived","device_key":"k","device_path":"p","model":"m","serial":"s"})",
             R"({"kind":"device_arrived","device_key":"k","disk_number":null,"device_path":"p","vid":null,)"
             R"("pid":null,"model":"m","serial":"s"})",
             R"(["device_arrived","k",null,"p",null,null,"m","s"])",
         }) {
        auto e = parse_audit_entry(R"({"sequence":1,"timestamp_unix_ms":2,"event":)" + event +
                                   R"(,"prev_hash":"p","hash":"h","signature":"s"})");
        ASSERT_TRUE(e) << event << ": " << e.error().message();
        EXPECT_EQ(e->event, AuditEvent(expected)) << event;
    }
}

TEST(ParseAuditEntry, ValuesAtTheLimitsOfTheirTypes) {
    auto e = parse_audit_entry(
        R"({"sequence":18446744073709551615,"timestamp_unix_ms":-9223372036854775808,)"
        R"("event":{"kind":"device_blocked","device_key":"\ud83d\ude00\/","disk_number":4294967295,)"
        R"("arrived_at_unix_ms":9223372036854775807,"attempted_at_unix_ms":0,"completed_at_unix_ms":-0e0,)"
        R"("race_window_ms":-1,"persistent":true,"extra":-0},)"
        R"("prev_hash":"","hash":"","signature":""})");
    EXPECT_FALSE(e) << "-0e0 is no integer";
    e = parse_audit_entry(
        R"({"sequence":18446744073709551615,"timestamp_unix_ms":-9223372036854775808,)"
        R"("event":{"kind":"device_blocked","device_key":"\ud83d\ude00\/","disk_number":4294967295,)"
        R"("arrived_at_unix_ms":9223372036854775807,"attempted_at_unix_ms":0,"completed_at_unix_ms":-3,)"
        R"("race_window_ms":-1,"persistent":true,"extra":-0},)"
        R"("prev_hash":"","hash":"","signature":""})");
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->sequence, 18446744073709551615u);
    EXPECT_EQ(e->timestamp_unix_ms, INT64_MIN);
    const DeviceBlocked expected{"\xF0\x9F\x98\x80/", 4294967295u, INT64_MAX, 0, -3, -1, true};
    EXPECT_EQ(e->event, AuditEvent(expected));
}

struct Rejected {
    std::string line;
    bool json_syntax;  // not JSON at all: the general reader refuses it too
};

std::string with_event(const std::string& event) {
    return R"({"sequence":1,"timestamp_unix_ms":2,"event":)" + event +
           R"(,"prev_hash":"p","hash":"h","signature":"s"})";
}
std::string with_sequence(const std::string& value) {
    return R"({"sequence":)" + value +
           R"(,"timestamp_unix_ms":2,"event":{"kind":"session_end"},)"
           R"("prev_hash":"p","hash":"h","signature":"s"})";
}
std::string with_source(const std::string& value) {
    return with_event(R"({"kind":"panic_lockdown_enabled","source":)" + value + "}");
}

TEST(ParseAuditEntry, RejectsEveryBrokenRule) {
    const Rejected cases[] = {
        // not one JSON value
        {"", true},
        {"   ", true},
        {base_line + base_line, true},
        {base_line + ",", true},
        {base_line + "x", true},
        {base_line.substr(0, base_line.size() - 1), true},
        {base_line.substr(0, 40), true},
        {"\xEF\xBB\xBF" + base_line, true},
        {"/*c*/" + base_line, true},
        {R"({"sequence":1,)" + base_line.substr(1, base_line.size() - 2) + ",}", true},
        {"true", false},
        {"[1,2,3]", false},
        // the six members
        {R"({"sequence":1,"timestamp_unix_ms":2,"event":{"kind":"session_end"},"prev_hash":"p","hash":"h"})", false},
        {R"({"sequence":1,"sequence":1,"timestamp_unix_ms":2,"event":{"kind":"session_end"},)"
         R"("prev_hash":"p","hash":"h","signature":"s"})",
         false},
        {R"([1,2,["session_end"],"p","h"])", false},
        {R"([1,2,["session_end"],"p","h","s","t"])", false},
        {R"([1,2,["session_end"],"p","h","s",])", true},
        // numbers
        {with_sequence("1.0"), false},
        {with_sequence("1e0"), false},
        {with_sequence("-1"), false},
        {with_sequence("-0"), false},
        {with_sequence("01"), true},
        {with_sequence("+1"), true},
        {with_sequence(".5"), true},
        {with_sequence("1."), true},
        {with_sequence("NaN"), true},
        {with_sequence("null"), false},
        {with_sequence("\"1\""), false},
        {with_sequence("18446744073709551616"), false},
        {R"({"sequence":1,"timestamp_unix_ms":9223372036854775808,"event":{"kind":"session_end"},)"
         R"("prev_hash":"p","hash":"h","signature":"s"})",
         false},
        {R"({"sequence":1,"timestamp_unix_ms":-9223372036854775809,"event":{"kind":"session_end"},)"
         R"("prev_hash":"p","hash":"h","signature":"s"})",
         false},
        // the event's kind
        {with_event(R"({"kind":"SESSION_END"})"), false},
        {with_event(R"({"kind":"Session_end"})"), false},
        {with_event(R"({"kind":10})"), false},
        {with_event(R"({"kind":null})"), false},
        {with_event(R"({"source":"operator"})"), false},
        {with_event(R"({})"), false},
        {with_event(R"({"kind":"session_end","kind":"session_end"})"), false},
        {with_event(R"({"source":"x","kind":"panic_lockdown_enabled","kind":"panic_lockdown_enabled"})"), false},
        {with_event(R"([])"), false},
        {with_event(R"([1])"), false},
        {with_event(R"(["session_end",1])"), false},
        {with_event(R"(["panic_lockdown_enabled"])"), false},
        {with_event(R"(["panic_lockdown_enabled","a","b"])"), false},
        {with_event(R"(["device_arrived","k",null,"p",null,"m","s"])"), false},
        {with_event(R"("session_end")"), false},
        // the event's fields
        {with_event(R"({"kind":"device_arrived","device_key":"k","device_path":"p","vid":65536,"model":"m",)"
                    R"("serial":"s"})"),
         false},
        {with_event(R"({"kind":"device_removed","device_key":"k","disk_number":-1})"), false},
        {with_event(R"({"kind":"device_removed","disk_number":1})"), false},
        {with_event(R"({"kind":"device_removed","device_key":"k","device_key":"k"})"), false},
        {with_event(R"({"kind":"device_removed","device_key":"k","disk_number":1,"disk_number":null})"), false},
        {with_event(R"({"kind":"armed_state_changed","armed":1})"), false},
        {with_event(R"({"kind":"armed_state_changed","armed":"true"})"), false},
        {with_event(R"({"kind":"armed_state_changed","armed":tru})"), true},
        {with_event(R"({"kind":"device_whitelisted","device_key":"k"})"), false},
        {with_event(R"({"kind":"device_blocked","device_key":"k","disk_number":1,"arrived_at_unix_ms":1,)"
                    R"("attempted_at_unix_ms":1,"completed_at_unix_ms":1,"race_window_ms":1})"),
         false},
        // strings
        {with_source(R"("a	b")"), true},
        {with_source("\"a\nb\""), true},
        {with_source(R"("a\xb")"), true},
        {with_source(R"("a\u12")"), true},
        {with_source(R"("\ud800")"), true},
        {with_source(R"("\ud800\u0041")"), true},
        {with_source(R"("\udc00")"), true},
        {with_source("\"caf\xC3\""), true},
        {with_source("\"\xFF\""), true},
        {with_source("'operator'"), true},
        {with_source(R"("operator)"), true},
        // nesting of skipped members is bounded
        {with_event(R"({"kind":"session_end","deep":)" + std::string(200, '[') + std::string(200, ']') + "}"), false},
    };
    for (const auto& c : cases) {
        auto e = parse_audit_entry(c.line);
        EXPECT_FALSE(e) << c.line;
        if (!e) {
            EXPECT_EQ(e.error().kind(), ErrorKind::InvalidData);
        }
        if (c.json_syntax) {
            EXPECT_FALSE(json::parse_strict(c.line)) << "general reader accepts: " << c.line;
        }
    }
}

}  // namespace
}  // namespace mwb::audit
