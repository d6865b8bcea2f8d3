#include "platform/sim/machine.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace mwb::sim {
namespace {

TEST(SimMachine, FoldersLiveUnderTheRoot) {
    test::TempDir dir;
    Machine m(dir.path());
    EXPECT_EQ(m.environment().get("PROGRAMDATA"), platform::path_to_utf8(dir.path() / "ProgramData"));
    EXPECT_EQ(m.environment().get("APPDATA"),
              platform::path_to_utf8(dir.path() / "Users" / "examiner" / "AppData" / "Roaming"));
    EXPECT_FALSE(m.environment().get("NOT_SET").has_value());
}

TEST(SimMachine, ScenarioSetsEnvironmentAndClock) {
    test::TempDir dir;
    Machine m(dir.path());
    ASSERT_TRUE(m.load_scenario(R"({"env": {"PROGRAMDATA": "", "TEMP": null}, "clock_unix_ms": -5})"));
    EXPECT_EQ(m.environment().get("PROGRAMDATA"), "");
    EXPECT_FALSE(m.environment().get("TEMP").has_value());
    EXPECT_EQ(unix_millis(m.clock().now()), 0u);
    m.set_time(SystemTime(std::chrono::milliseconds(1000)));
    m.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(unix_millis(m.clock().now()), 1250u);
}

TEST(SimMachine, ScenarioErrorsNameTheirCause) {
    test::TempDir dir;
    Machine m(dir.path());
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"weather": 1})", "scenario: unknown section `weather`"},
        {R"({"env": {"A": 1}})", "scenario: env `A` must be a string or null"},
        {R"([])", "scenario: the top level must be an object"},
        {R"({"clock_unix_ms": 1.5})", "scenario: clock_unix_ms: invalid type: floating point, expected an integer"},
        // Times that would overflow the clock of 64-bit nanoseconds.
        {R"({"clock_unix_ms": 9223372036854775807})",
         "scenario: clock_unix_ms: out of the range of the machine's clock"},
        {R"({"clock_unix_ms": -9223372036854775808})",
         "scenario: clock_unix_ms: out of the range of the machine's clock"},
        {R"({"clock_unix_ms": 9300000000000})", "scenario: clock_unix_ms: out of the range of the machine's clock"},
        {R"({"clock_unix_ms": 0, "disks": {"timeline": [{"at_ms": 18446744073709551615, "leave": 1}]}})",
         "scenario: disks.timeline[0].at_ms: out of the range of the machine's clock"},
        {R"({"clock_unix_ms": 9000000000000, "disks": {"timeline": [{"at_ms": 300000000000, "leave": 1}]}})",
         "scenario: disks.timeline[0].at_ms: out of the range of the machine's clock"},
    };
    for (const auto& c : cases) {
        auto r = m.load_scenario(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(SimMachine, TimesNearTheEndOfTheClockStillFit) {
    test::TempDir dir;
    Machine m(dir.path());
    ASSERT_TRUE(
        m.load_scenario(R"({"clock_unix_ms": 9000000000000, "disks": {"timeline": [{"at_ms": 1000, "leave": 1}]}})"));
    EXPECT_EQ(unix_millis(m.now()), 9000000000000u);
}

TEST(SimMachine, RecordsEffectsInOrder) {
    test::TempDir dir;
    Machine m(dir.path());
    m.record("registry set WriteProtect=1");
    m.record("disk 1 readonly=true");
    EXPECT_EQ(m.effects(), (std::vector<std::string>{"registry set WriteProtect=1", "disk 1 readonly=true"}));
    m.clear_effects();
    EXPECT_TRUE(m.effects().empty());
}

}  // namespace
}  // namespace mwb::sim

namespace mwb::sim {
namespace {

TEST(SimMachine, ScenarioWebPagesAnswerCurl) {
    test::TempDir dir;
    Machine m(dir.path());
    ASSERT_TRUE(m.load_scenario(
        R"({"web": [{"url": "https://svc.example/v.txt", "body": "1.2.0"},
                    {"url": "https://svc.example/slow", "curl_exit": 28},
                    {"url": "https://svc.example/gone", "status": 410}]})"));
    auto curl = [&](std::vector<std::string> args) {
        return platform::run_program(
            m.programs(),
            platform::ChildCommand{platform::Program::in_system_folder("curl.exe"), std::move(args), std::nullopt});
    };
    EXPECT_EQ(curl({"-q", "-sfL", "https://svc.example/v.txt"})->stdout_text, "1.2.0");
    EXPECT_EQ(curl({"-sf", "https://svc.example/slow"})->exit_code, 28u);
    EXPECT_EQ(curl({"-sf", "https://svc.example/gone"})->exit_code, 22u);
    EXPECT_EQ(curl({"-s", "https://svc.example/gone"})->exit_code, 0u);
    EXPECT_EQ(curl({"-sf", "https://other.example/v.txt"})->exit_code, 6u);
    EXPECT_EQ(curl({"--proto", "=https", "http://svc.example/v.txt"})->exit_code, 1u);
    EXPECT_EQ(curl({"--bogus", "https://svc.example/v.txt"})->exit_code, 2u);
    EXPECT_EQ(curl({"--max-filesize", "4", "https://svc.example/v.txt"})->exit_code, 63u);
    auto bad = m.load_scenario(R"({"web": [{"url": "https://svc.example/x", "colour": 1}]})");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("web[0]"), std::string::npos);
}

}  // namespace
}  // namespace mwb::sim
