#include "common/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace mwb {
namespace {

TEST(JsonParse, AcceptsAndRefuses) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"object", R"({"a": 1})", true},
        {"white space around", " \t\r\n{\"a\": [1, 2]}\n\n ", true},
        {"nested duplicate in other objects is fine", R"({"a": {"x": 1}, "b": {"x": 2}})", true},
        {"duplicate key", R"({"a": 1, "a": 2})", false},
        {"nested duplicate key", R"({"a": {"x": 1, "x": 1}})", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"trailing garbage", "{} x", false},
        {"two values", "{}{}", false},
        {"only spaces", "   \n", false},
        {"empty", "", false},
        {"comment", "{} // no", false},
        {"invalid UTF-8 in string", "{\"a\": \"\xC0\xAF\"}", false},
        {"form feed is not JSON white space", "\f{}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(json::parse_strict(c.text).has_value(), c.ok) << c.name;
}

TEST(JsonParse, LimitsAndNulBytes) {
    // Nesting: 128 levels read, 129 are refused at once, however long the text.
    EXPECT_TRUE(json::parse_strict(std::string(128, '[') + std::string(128, ']')));
    auto deep = json::parse_strict(std::string(129, '[') + std::string(129, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "recursion limit exceeded at column 129");
    EXPECT_FALSE(json::parse_strict(std::string(20u << 20, '[')));

    // Size: the whole text is measured before anything is read.
    json::Reader small("[1, 2]", json::Limits{.max_bytes = 5});
    EXPECT_FALSE(small.begin());
    EXPECT_EQ(small.error(), "text longer than the limit of 5 bytes at column 1");

    for (std::string text : {std::string("{}\0garbage", 10), std::string("\0{}", 3), std::string("{\"a\": \"\0\"}", 10),
                             std::string("[1,\0 2]", 7)}) {
        EXPECT_FALSE(json::parse_strict(text)) << text.size();
    }
}

TEST(JsonParse, ErrorsSayWhere) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {R"({"a": 1,})", "key must be a string at column 9"},
        {"{\n  \"a\": tru\n}", "expected `true` at line 2 column 8"},
        {R"({"a": 1, "a": 2})", "duplicate field `a` at column 14"},
        {"[01]", "invalid number: leading zero at column 3"},
        {"{} x", "trailing characters at column 4"},
        {"\"\\q\"", "invalid escape at column 4"},
    };
    for (const auto& c : cases) {
        auto v = json::parse_strict(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().message(), c.message) << c.text;
    }
}

TEST(JsonWrite, PrettyAndCompactFormsAreByteExact) {
    const std::string name = "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9";
    auto write = [&](std::string& out, bool pretty) {
        json::Writer w(out, pretty);
        w.begin_object();
        w.member("version", 1u);
        w.key("records");
        w.begin_array();
        w.begin_object();
        w.member("name", name);
        w.member("n", std::int64_t{-5});
        w.key("list");
        w.begin_array();
        w.value(1);
        w.value(2);
        w.end_array();
        w.key("empty");
        w.begin_array();
        w.end_array();
        w.key("none");
        w.begin_object();
        w.end_object();
        w.member("absent", std::optional<std::uint16_t>());
        w.member("flag", true);
        w.end_object();
        w.end_array();
        w.end_object();
        return w.ok();
    };
    std::string pretty;
    ASSERT_TRUE(write(pretty, true));
    EXPECT_EQ(pretty,
              "{\n"
              "  \"version\": 1,\n"
              "  \"records\": [\n"
              "    {\n"
              "      \"name\": \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\",\n"
              "      \"n\": -5,\n"
              "      \"list\": [\n"
              "        1,\n"
              "        2\n"
              "      ],\n"
              "      \"empty\": [],\n"
              "      \"none\": {},\n"
              "      \"absent\": null,\n"
              "      \"flag\": true\n"
              "    }\n"
              "  ]\n"
              "}");
    std::string compact;
    ASSERT_TRUE(write(compact, false));
    EXPECT_EQ(compact,
              "{\"version\":1,\"records\":[{\"name\":\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\","
              "\"n\":-5,\"list\":[1,2],\"empty\":[],\"none\":{},\"absent\":null,\"flag\":true}]}");
}

TEST(JsonWrite, TextThatIsNotUtf8FailsOrIsReplaced) {
    std::string failed;
    json::Writer strict(failed, false);
    strict.value(std::string_view("a\xC0z"));
    EXPECT_FALSE(strict.ok());

    std::string replaced;
    json::Writer lossy(replaced, false, 0, json::InvalidUtf8::Replace);
    lossy.value(std::string_view("a\xC0z"));
    EXPECT_TRUE(lossy.ok());
    EXPECT_EQ(replaced, "\"a\xEF\xBF\xBDz\"");
}

// The reader's own typed reads, as the stores and the audit lines use them.
TEST(JsonReader, IntegersAreTheSameForEveryField) {
    struct Case {
        const char* text;
        const char* u32_error;  // nullptr: read
    } cases[] = {
        {"0", nullptr},
        {"4294967295", nullptr},
        {"4294967296", "invalid value: integer out of range for u32 at column 11"},
        {"-1", "invalid value: integer out of range for u32 at column 3"},
        {"-0", "invalid type: floating point, expected u32 at column 3"},
        {"1.0", "invalid type: floating point, expected u32 at column 4"},
        {"1e2", "invalid type: floating point, expected u32 at column 4"},
        {"\"1\"", "invalid type: expected u32 at column 1"},
        {"+1", "invalid type: expected u32 at column 1"},
    };
    for (const auto& c : cases) {
        json::Reader r(c.text);
        std::uint32_t n = 7;
        bool ok = r.begin() && r.read(n) && r.finish();
        if (!c.u32_error) {
            EXPECT_TRUE(ok) << c.text << ": " << r.error();
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(r.error(), c.u32_error) << c.text;
        }
    }
    // -0 is floating point for the signed fields too, and in a document.
    json::Reader r("-0");
    std::int64_t i = 0;
    EXPECT_FALSE(r.begin() && r.read(i));
    EXPECT_FALSE(json::read_i64(*json::parse_strict("-0")));
    EXPECT_FALSE(json::read_u32(*json::parse_strict("-0")));
}

TEST(JsonReader, RecordsSkipAnyWellFormedMember) {
    static constexpr std::array<std::string_view, 2> names{"a", "b"};
    struct Case {
        const char* text;
        bool unique_keys_everywhere;
        const char* error;  // nullptr: read as a = 1, b = 2
    } cases[] = {
        {R"({"b": 2, "x": 1e400, "a": 1})", false, nullptr},
        {R"({"b": 2, "x": [-0, 1.5e-400, {"y": null}], "a": 1})", true, nullptr},
        {R"([1, 2])", false, nullptr},
        {R"({"b": 2, "x": {"y": 1, "y": 2}, "a": 1})", false, nullptr},
        {R"({"b": 2, "x": {"y": 1, "y": 2}, "a": 1})", true, "duplicate field `y` at column 28"},
        {R"({"b": 2, "x": 1e, "a": 1})", false, "invalid number at column 17"},
        {R"({"b": 2, "x": 01, "a": 1})", false, "invalid number: leading zero at column 16"},
        {R"({"b": 2, "a": 1, "b": 2})", false, "duplicate field `b` at column 22"},
        {R"({"a": 1})", false, "missing field `b` at column 9"},
        {R"([1])", false, "invalid length: expected 2 elements at column 4"},
        {R"([1, 2, 3])", false, "invalid length: expected 2 elements at column 7"},
        {R"(1)", false, "invalid type: expected a record at column 1"},
    };
    for (const auto& c : cases) {
        json::Reader r(c.text, json::Limits{.unique_keys_everywhere = c.unique_keys_everywhere});
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        bool ok = r.begin() && r.record(names, [&](std::size_t i) { return r.read(i == 0 ? a : b); }) && r.finish();
        if (!c.error) {
            ASSERT_TRUE(ok) << c.text << ": " << r.error();
            EXPECT_EQ(a, 1u);
            EXPECT_EQ(b, 2u);
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(JsonReader, EnumerationByNameOrUnitObject) {
    static constexpr std::array<std::string_view, 2> names{"Ask", "AutoBlock"};
    struct Case {
        const char* text;
        std::optional<std::size_t> index;
    } cases[] = {
        {R"("Ask")", 0},
        {R"({"AutoBlock": null})", 1},
        {R"( { "AutoBlock" : null } )", 1},
        {R"("autoblock")", std::nullopt},
        {R"({"AutoBlock": 1})", std::nullopt},
        {R"({"AutoBlock": null, "Ask": null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(0)", std::nullopt},
    };
    for (const auto& c : cases) {
        json::Reader r(c.text);
        std::size_t index = 9;
        bool ok = r.begin() && r.enumeration(names, index) && r.finish();
        EXPECT_EQ(ok, c.index.has_value()) << c.text;
        if (c.index && ok) {
            EXPECT_EQ(index, *c.index) << c.text;
        }
    }
}

TEST(JsonRead, RecordFieldsFromObjectOrArray) {
    auto obj = json::parse_strict(R"({"b": 2, "extra": {"deep": [null]}, "a": 1})");
    ASSERT_TRUE(obj);
    auto f = json::record_fields(*obj, {"a", "b"});
    ASSERT_TRUE(f);
    EXPECT_EQ(*(*f)[0], 1);
    EXPECT_EQ(*(*f)[1], 2);

    auto arr = json::parse_strict("[1, 2]");
    ASSERT_TRUE(arr);
    auto g = json::record_fields(*arr, {"a", "b"});
    ASSERT_TRUE(g);
    EXPECT_EQ(*(*g)[1], 2);

    auto missing = json::parse_strict(R"({"a": 1})");
    auto m = json::record_fields(*missing, {"a", "b"});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "missing field `b`");

    for (const char* text : {"[1]", "[1, 2, 3]", "1", "\"a\"", "null"}) {
        auto v = json::parse_strict(text);
        ASSERT_TRUE(v) << text;
        EXPECT_FALSE(json::record_fields(*v, {"a", "b"})) << text;
    }
}

TEST(JsonRead, IntegerRanges) {
    struct Case {
        const char* text;
        bool u16, u32, u64, i64;
    } cases[] = {
        {"0", true, true, true, true},
        {"65535", true, true, true, true},
        {"65536", false, true, true, true},
        {"4294967295", false, true, true, true},
        {"4294967296", false, false, true, true},
        {"9223372036854775807", false, false, true, true},
        {"9223372036854775808", false, false, true, false},
        {"18446744073709551615", false, false, true, false},
        {"18446744073709551616", false, false, false, false},
        {"-1", false, false, false, true},
        {"-9223372036854775808", false, false, false, true},
        {"-0", false, false, false, false},
        {"1.0", false, false, false, false},
        {"1e2", false, false, false, false},
        {"\"1\"", false, false, false, false},
        {"true", false, false, false, false},
    };
    for (const auto& c : cases) {
        auto v = json::parse_strict(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(json::read_u16(*v).has_value(), c.u16) << c.text;
        EXPECT_EQ(json::read_u32(*v).has_value(), c.u32) << c.text;
        EXPECT_EQ(json::read_u64(*v).has_value(), c.u64) << c.text;
        EXPECT_EQ(json::read_i64(*v).has_value(), c.i64) << c.text;
    }
    EXPECT_EQ(json::read_i64(*json::parse_strict("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(json::read_u64(*json::parse_strict("18446744073709551615")), UINT64_MAX);
}

TEST(JsonRead, EnumByNameOrUnitObject) {
    static constexpr std::string_view names[] = {"Ask", "AutoBlock"};
    struct Case {
        const char* text;
        std::optional<std::size_t> index;
    } cases[] = {
        {R"("Ask")", 0},
        {R"("AutoBlock")", 1},
        {R"({"AutoBlock": null})", 1},
        {R"("autoblock")", std::nullopt},
        {R"({"AutoBlock": 1})", std::nullopt},
        {R"({"AutoBlock": null, "Ask": null})", std::nullopt},
        {R"(0)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = json::parse_strict(c.text);
        ASSERT_TRUE(v) << c.text;
        auto r = json::read_enum(*v, names);
        if (c.index) {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(*r, *c.index) << c.text;
        } else {
            EXPECT_FALSE(r) << c.text;
        }
    }
}

}  // namespace
}  // namespace mwb
