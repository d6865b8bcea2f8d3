// The About window's pure rules: the settings file's lines, version texts and
// the newer-version rule, JSON escaping of the feature request, the
// installer script and its command line, the time-zone table.

#include <gtest/gtest.h>

#include "ui_kit/about/feature_request.hpp"
#include "ui_kit/about/service.hpp"
#include "ui_kit/about/settings.hpp"
#include "ui_kit/about/timezone.hpp"
#include "ui_kit/about/updates.hpp"

namespace mwb::ui_kit::about {
namespace {

TEST(SettingsFile, ReadsEveryKeyAndSkipsWhatDoesNotParse) {
    struct Case {
        const char* text;
        Settings want;
    } cases[] = {
        {"", {}},
        {"check_updates_weekly = yes \n", {std::nullopt, std::nullopt, true}},
        {"check_updates_weekly=1", {std::nullopt, std::nullopt, true}},
        {"check_updates_weekly=on", {std::nullopt, std::nullopt, true}},
        {"check_updates_weekly=true", {std::nullopt, std::nullopt, true}},
        {"check_updates_weekly=TRUE", {}},
        {"check_updates_weekly=Yes", {}},
        {"check_updates_weekly=2", {}},
        {"check_updates_weekly=", {}},
        {"check_updates_weekly=true\ncheck_updates_weekly=no", {}},
        {"# check_updates_weekly=true", {}},
        {"check_updates_weekly", {}},
        {"Check_Updates_Weekly=true", {}},
        {"display_timezone=", {std::nullopt, "", false}},
        {"display_timezone=UTC\r\ndisplay_timezone=Asia/Tokyo\r\n", {std::nullopt, "Asia/Tokyo", false}},
        {"last_check=\xC2\xA0"
         "2024 \t",
         {"2024", std::nullopt, false}},
        {"unknown=1\nlast_check=a=b", {"a=b", std::nullopt, false}},
        {"\xE3\x80\x80 display_timezone = Europe/Berlin \xE3\x80\x80", {std::nullopt, "Europe/Berlin", false}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_settings(c.text), c.want) << c.text;
}

TEST(SettingsFile, WritesTheFlagFirstAndTheRestWhenPresent) {
    EXPECT_EQ(settings_text({}), "check_updates_weekly=false\n");
    EXPECT_EQ(settings_text({"t", "UTC", true}), "check_updates_weekly=true\nlast_check=t\ndisplay_timezone=UTC\n");
    EXPECT_EQ(settings_text({std::nullopt, "", false}), "check_updates_weekly=false\ndisplay_timezone=\n");
    const Settings round{"x", "America/New_York", true};
    EXPECT_EQ(parse_settings(settings_text(round)), round);
}

TEST(SettingsFile, DiagnosticLine) {
    EXPECT_EQ(diagnostic_line(1718000000, "auto-update curl exit Some(22)"),
              "[1718000000] auto-update curl exit Some(22)\n");
    EXPECT_EQ(diagnostic_line(-3, "x"), "[0] x\n");
}

TEST(VersionText, Parsing) {
    struct Case {
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {"v1.2.0\n", "1.2.0"},
        {"  1.2.0-beta ", "1.2.0-beta"},
        {"1.2.0+build", "1.2.0+build"},  // build metadata is part of the text
        {"1.1.0-rc.1+build.5", "1.1.0-rc.1+build.5"},
        {"1.2.0+", std::nullopt},
        {"1.2.0+a+b", std::nullopt},
        {"<html><body>1.2.0</body></html>", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
        {"V1.2", std::nullopt},
        {"vv1", std::nullopt},
        {"1 2", std::nullopt},
        {"1/2", std::nullopt},
        {std::string(32, '1'), std::string(32, '1')},
        {std::string(33, '1'), std::nullopt},
        {"2", "2"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_version_text(c.text), c.want) << c.text;
}

// Versions order as semantic versions: a pre-release is older than its
// release, for the update check's offer and the signed self-update alike.
TEST(VersionText, NewerRule) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.1.0", "1.1.0", false},
        {"1.1.0.0", "1.1.0", false},
        {"1.1", "1.1.0", false},
        {"01.1.0", "1.1.0", false},
        {"1.1.1", "1.1.0", true},
        {"1.10.0", "1.1.0", true},
        {"1.10.0", "1.9.0", true},
        {"2", "1.1.0", true},
        {"1.0.9", "1.1.0", false},
        {"0.9.9", "1.1.0", false},
        {"1.1.0.4294967295", "1.1.0", true},
        // Numbers count by value, however long.
        {"4294967296.1", "1.1.0", true},
        {"1.1.0", "4294967296.1", false},
        // A pre-release comes before its release, after the release before it.
        {"1.1.0-rc1", "1.1.0", false},
        {"1.1.0", "1.1.0-rc1", true},
        {"1.1.0-rc1", "1.0.9", true},
        {"1.2.0-beta", "1.1.0", true},
        {"2rc", "2", false},
        {"1.1.0-rc2", "1.1.0-rc1", true},
        {"1.1.0-rc1", "1.1.0-rc2", false},
        {"1.1.0-rc1", "1.1.0-rc1", false},
        {"1.1.0-rc.10", "1.1.0-rc.9", true},
        {"1.1.0-beta", "1.1.0-alpha", true},
        {"1.1.0-alpha.1", "1.1.0-alpha", true},
        {"1.1.0-1", "1.1.0-alpha", false},
        {"1.1.0-alpha", "1.1.0-1", true},
        // Build metadata is ignored.
        {"1.1.0+build5", "1.1.0", false},
        {"1.1.0", "1.1.0+build5", false},
        {"1.1.0+build6", "1.1.0+build5", false},
        {"1.1.1+build1", "1.1.0+build9", true},
        {"1.1.0-rc1+build5", "1.1.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " against " << c.current;
    }
}

// A character cut short at the end of a text is no white space, whatever
// bytes follow the text in memory: the version (or a settings value) keeps
// it, and a version with it is refused.
TEST(VersionText, ACharacterCutShortAtTheEndIsNeverReadPast) {
    const std::string version = "1.2\xE2\x80\x80";  // whole, U+2000 is white space
    EXPECT_EQ(parse_version_text(std::string_view(version).substr(0, 4)), std::nullopt);
    EXPECT_EQ(parse_version_text(version), "1.2");
    const std::string line = "display_timezone=UTC\xE2\x80\x80";
    EXPECT_EQ(parse_settings(std::string_view(line).substr(0, line.size() - 2)).display_timezone, "UTC\xE2");
    EXPECT_EQ(parse_settings(line).display_timezone, "UTC");
}

TEST(FeatureRequest, BodyIsOneCompactObjectOfEscapedStrings) {
    EXPECT_EQ(feature_request_body("marrowby-did-ezodizo", "1.1.0", "", "More \"x\""),
              R"({"product":"marrowby-did-ezodizo","version":"1.1.0","email":"","request":"More \"x\""})");
    EXPECT_EQ(feature_request_body("p", "v", "a\\b", "l1\nl2\x01 caf\xC3\xA9"),
              "{\"product\":\"p\",\"version\":\"v\",\"email\":\"a\\\\b\",\"request\":\"l1\\nl2\\u0001 caf\xC3\xA9\"}");
}

// The script names timeout.exe by the system folder's full path (a
// timeout.bat in whatever folder cmd.exe looks in first is never run), and
// after the thirtieth failed copy starts the old program again.
TEST(Installer, ScriptAndCommandLine) {
    const std::string script =
        installer_script("C:\\Data\\50%\\new.exe", "C:\\Tools\\Caf\xC3\xA9%PATH%\\old.exe", "C:\\WINDOWS\\system32");
    EXPECT_EQ(script,
              "@echo off\r\n"
              "\"C:\\WINDOWS\\system32\\timeout.exe\" /t 1 /nobreak >nul\r\n"
              "set /a tries=0\r\n"
              ":trycopy\r\n"
              "copy /y \"C:\\Data\\50%%\\new.exe\" \"C:\\Tools\\Caf\xC3\xA9%%PATH%%\\old.exe\" >nul 2>&1\r\n"
              "if not errorlevel 1 goto launch\r\n"
              "set /a tries+=1\r\n"
              "if %tries% geq 30 (\r\n"
              "start \"\" \"C:\\Tools\\Caf\xC3\xA9%%PATH%%\\old.exe\"\r\n"
              "exit /b 1\r\n"
              ")\r\n"
              "\"C:\\WINDOWS\\system32\\timeout.exe\" /t 1 /nobreak >nul\r\n"
              "goto trycopy\r\n"
              ":launch\r\n"
              "start \"\" \"C:\\Tools\\Caf\xC3\xA9%%PATH%%\\old.exe\"\r\n"
              "(goto) 2>nul & del \"%~f0\"\r\n");
    EXPECT_EQ(installer_command_line("C:\\ProgramData\\u\\install-x.bat"),
              "/d /v:off /s /c \"\"C:\\ProgramData\\u\\install-x.bat\"\"");
}

TEST(Service, AddressesKeysAndUserAgent) {
    const ServiceConfig config{"service.example", std::nullopt};
    EXPECT_EQ(service_url(config, version_path, "marrowby-did-ezodizo"),
              "https://service.example/pages/version/marrowby-did-ezodizo.txt");
    EXPECT_EQ(service_url(config, downloads_page_path, "x"), "https://service.example/pages/tools.html");
    EXPECT_EQ(user_agent("marrowby-did-ezodizo", "1.1.0"), "marrowby-did-ezodizo/1.1.0");
    EXPECT_EQ(build_service_config().host.ends_with(".example"), true);
    EXPECT_EQ(build_service_config().release_key, std::nullopt);
    const auto key = parse_release_key("00ff" + std::string(60, 'A'));
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[0], 0x00);
    EXPECT_EQ((*key)[1], 0xff);
    EXPECT_EQ((*key)[31], 0xaa);
    EXPECT_EQ(parse_release_key(std::string(63, 'a')), std::nullopt);
    EXPECT_EQ(parse_release_key(std::string(62, 'a') + "zz"), std::nullopt);
}

TEST(Timezones, TableAndLabels) {
    ASSERT_EQ(timezone_rows.size(), 19u);
    EXPECT_EQ(timezone_rows[0].id, "UTC");
    EXPECT_EQ(timezone_rows[1].id, "");
    EXPECT_EQ(timezone_rows[18].label, "New Zealand - Auckland");
    EXPECT_EQ(timezone_label(std::nullopt), "System local (auto-detect)");
    EXPECT_EQ(timezone_label(std::string()), "System local (auto-detect)");
    EXPECT_EQ(timezone_label(std::string("Asia/Kolkata")), "India - Kolkata (IST)");
    EXPECT_EQ(timezone_label(std::string("Europe/Berlin")), "UTC");
    EXPECT_EQ(timezone_label(std::string("utc")), "UTC");
}

}  // namespace
}  // namespace mwb::ui_kit::about
