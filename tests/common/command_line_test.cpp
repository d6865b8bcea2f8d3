#include "common/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mwb {
namespace {

TEST(CommandLine, QuotesByTheStandardRules) {
    struct Case {
        std::string arg;
        std::string quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"a\"b", "\"a\\\"b\""},
        {"\"", "\"\\\"\""},
        {"C:\\folder\\file", "C:\\folder\\file"},  // backslashes alone stay literal
        {"\\\\server\\share", "\\\\server\\share"},
        {"a\\\"b", "\"a\\\\\\\"b\""},  // a backslash before a quote is doubled, then the quote escaped
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // trailing backslashes doubled before the closing quote
        {"x y\\\\", "\"x y\\\\\\\\\""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

TEST(CommandLine, ProgramInQuotesThenArguments) {
    std::vector<std::string> args = {"-NoProfile", "", "a \"b\""};
    EXPECT_EQ(windows_command_line("C:\\Windows\\System32\\x.exe", args),
              "\"C:\\Windows\\System32\\x.exe\" -NoProfile \"\" \"a \\\"b\\\"\"");
    EXPECT_EQ(windows_command_line("C:\\x.exe", {}), "\"C:\\x.exe\"");
    EXPECT_EQ(windows_command_line_raw("C:\\Windows\\System32\\cmd.exe", "/c \"a b\" & echo"),
              "\"C:\\Windows\\System32\\cmd.exe\" /c \"a b\" & echo");
}

}  // namespace
}  // namespace mwb
