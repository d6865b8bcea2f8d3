/*
 * Checks the simulated machine used by the platform tests. A Machine is built over a temporary
 * root. Its folders, environment, clock, recorded effects and answering programs are then set
 * through load_scenario's JSON or through direct calls, and read back. Scenario errors are
 * expected to start with "scenario:" and name the path of the offending field. Children started
 * through programs() are expected to see only the environment the program makes.
 */
#include "platform/sim/machine.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace mwb::sim {
namespace {

// The known folders are built from the root given to the constructor. A variable the machine does
// not define reads as an empty optional, not as "".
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
    // An empty string keeps PROGRAMDATA defined but empty, and null removes TEMP. A clock 5 ms
    // before the epoch is read back as 0 by unix_millis below.
    ASSERT_TRUE(m.load_scenario(R"({"env": {"PROGRAMDATA": "", "TEMP": null}, "clock_unix_ms": -5})"));
    EXPECT_EQ(m.environment().get("PROGRAMDATA"), "");
    EXPECT_FALSE(m.environment().get("TEMP").has_value());
    EXPECT_EQ(unix_millis(m.clock().now()), 0u);
    // set_time replaces the clock's time and advance adds to it: 1000 ms plus 250 ms gives 1250.
    m.set_time(SystemTime(std::chrono::milliseconds(1000)));
    m.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(unix_millis(m.clock().now()), 1250u);
}

TEST(SimMachine, ScenarioErrorsNameTheirCause) {
    test::TempDir dir;
    Machine m(dir.path());
    // Pairs scenario text with the exact message its load must fail with.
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
    // The same machine loads every case. Signed 64-bit nanoseconds reach about 9,223,372,036,854
    // ms, so 9,300,000,000,000 is refused. In the last case, clock 9,000,000,000,000 plus at_ms
    // 300,000,000,000 also reaches 9,300,000,000,000.
    for (const auto& c : cases) {
        auto r = m.load_scenario(c.text);
        // Streaming the text names the case that loaded when it should not have.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(SimMachine, TimesNearTheEndOfTheClockStillFit) {
    test::TempDir dir;
    Machine m(dir.path());
    // 9,000,000,000,000 plus 1,000 ms stays below the bound of about 9,223,372,036,854 ms, so the
    // load succeeds and now() still reads the scenario's start time.
    ASSERT_TRUE(
        m.load_scenario(R"({"clock_unix_ms": 9000000000000, "disks": {"timeline": [{"at_ms": 1000, "leave": 1}]}})"));
    EXPECT_EQ(unix_millis(m.now()), 9000000000000u);
}

// record keeps effects in the order they were made, and clear_effects empties the list.
TEST(SimMachine, RecordsEffectsInOrder) {
    test::TempDir dir;
    Machine m(dir.path());
    m.record("registry set WriteProtect=1");
    m.record("disk 1 readonly=true");
    EXPECT_EQ(m.effects(), (std::vector<std::string>{"registry set WriteProtect=1", "disk 1 readonly=true"}));
    m.clear_effects();
    EXPECT_TRUE(m.effects().empty());
}

// Every child is given the environment the program makes, whatever the
// user set in the program's own: the system's folders, PowerShell's own
// modules only, and the data folder's temporary folder once it is known.
TEST(SimMachine, ChildrenGetTheMadeEnvironment) {
    test::TempDir dir;
    Machine m(dir.path());
    // These user values for PATH and PSModulePath must not reach either child.
    ASSERT_TRUE(m.load_scenario(
        R"({"env": {"PATH": "C:\\Users\\examiner\\bin", "PSModulePath": "C:\\Users\\examiner\\Documents\\WindowsPowerShell\\Modules"}})"));
    // An empty answer for any cmd.exe command lets both starts below succeed.
    m.programs().answer_any("cmd.exe", {});
    const platform::ChildCommand cmd{platform::Program::in_system_folder("cmd.exe"), {"/c", "set"}, std::nullopt};
    // Run before a temporary folder is known, so this child gets no TEMP or TMP.
    ASSERT_TRUE(platform::run_program(m.programs(), cmd));
    // Set before the detached start, so only the second environment carries TEMP and TMP.
    m.programs().set_child_temp_folder("C:\\ProgramData\\Marrowby\\did-ezodizo\\tmp");
    ASSERT_TRUE(platform::start_program_detached(m.programs(), cmd));

    // Names are in case-blind alphabetical order with windir last, since the vectors are compared
    // entry by entry.
    const platform::ChildEnvironment system_only = {
        {"ComSpec", "C:\\Windows\\System32\\cmd.exe"},
        {"PATH", "C:\\Windows\\System32;C:\\Windows\\System32\\WindowsPowerShell\\v1.0"},
        {"PSModulePath", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\Modules"},
        {"SystemDrive", "C:"},
        {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},
    };
    platform::ChildEnvironment with_temp = system_only;
    // Index 5 puts TEMP and TMP between SystemRoot and windir, keeping that order.
    with_temp.insert(with_temp.begin() + 5, {{"TEMP", "C:\\ProgramData\\Marrowby\\did-ezodizo\\tmp"},
                                             {"TMP", "C:\\ProgramData\\Marrowby\\did-ezodizo\\tmp"}});
    // started_environments holds one entry per start, in the order of the starts.
    EXPECT_EQ(m.programs().started_environments(), (std::vector<platform::ChildEnvironment>{system_only, with_temp}));
}

}  // namespace
}  // namespace mwb::sim

namespace mwb::sim {
namespace {

TEST(SimMachine, ScenarioWebPagesAnswerCurl) {
    test::TempDir dir;
    Machine m(dir.path());
    // A page gives a body, an exit code for curl itself to return, or an HTTP status.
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
    // With -f, an HTTP error status such as 410 becomes curl's exit code 22. Without -f, as on the
    // next line, the run counts as a success.
    EXPECT_EQ(curl({"-sf", "https://svc.example/gone"})->exit_code, 22u);
    EXPECT_EQ(curl({"-s", "https://svc.example/gone"})->exit_code, 0u);
    // A URL on no scenario page ends with curl's could-not-resolve-host code 6.
    EXPECT_EQ(curl({"-sf", "https://other.example/v.txt"})->exit_code, 6u);
    // --proto =https refuses the http URL with code 1, and an unknown option gives 2.
    EXPECT_EQ(curl({"--proto", "=https", "http://svc.example/v.txt"})->exit_code, 1u);
    EXPECT_EQ(curl({"--bogus", "https://svc.example/v.txt"})->exit_code, 2u);
    // The five-byte body "1.2.0" exceeds a 4-byte limit, giving code 63.
    EXPECT_EQ(curl({"--max-filesize", "4", "https://svc.example/v.txt"})->exit_code, 63u);
    // An unknown key in a web entry is refused, and the message names the entry's index.
    auto bad = m.load_scenario(R"({"web": [{"url": "https://svc.example/x", "colour": 1}]})");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("web[0]"), std::string::npos);
}

}  // namespace
}  // namespace mwb::sim
