// Driver detection, installation and removal against the simulated machine's
// service control program and virtual-disk driver.

#include "shadow_mount/shadow_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "shadow_fixture.hpp"
#include "support/temp_dir.hpp"

namespace mwb::shadow_install {
namespace {

namespace fs = std::filesystem;
using Kind = DriverStatus::Kind;
using mwb::test::slurp;
using mwb::test::spit;
using shadow_mount::test::control_payload;
using shadow_mount::test::driver_payload;

const std::string sc = "run \"C:\\Windows\\System32\\sc.exe\" ";

class ShadowInstallTest : public shadow_mount::test::ShadowFixture {
protected:
    ShadowInstallTest() {
        sim::ProgramAnswer version;
        version.stdout_text = "\r\nImDisk Virtual Disk Driver 2.1.1\r\n";
        machine.programs().answer("imdisk.exe", {"--version"}, version);
    }

    fs::path system_sys() const { return dir.path() / "Windows" / "System32" / "drivers" / "imdisk.sys"; }
    fs::path system_exe() const { return dir.path() / "Windows" / "System32" / "imdisk.exe"; }

    void stage(std::string_view sys, std::string_view exe) {
        fs::create_directories(staging());
        spit(staging() / "imdisk.sys", std::string(sys));
        spit(staged_exe(), std::string(exe));
    }
    void register_service(bool running) {
        auto r = run_sc(m, {"create", "MarrowbyShadow", "type=", "kernel",
                            "binPath=", platform::path_to_utf8(staging() / "imdisk.sys"), "start=", "demand"});
        ASSERT_TRUE(r) << r.error().message();
        if (running) {
            ASSERT_TRUE(run_sc(m, {"start", "MarrowbyShadow"}));
        }
        effects();
    }
    std::string create_line() const {
        return sc + "create MarrowbyShadow type= kernel binPath= " + platform::path_to_utf8(staging() / "imdisk.sys") +
               " start= demand DisplayName= \"Marrowby Shadow Driver\"";
    }
    std::string version_line(const fs::path& exe) const {
        return "run \"" + platform::path_to_utf8(exe) + "\" --version";
    }
};

TEST_F(ShadowInstallTest, DetectionTable) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, Kind::NotInstalled},
        {"system pair",
         [&] {
             spit(system_sys(), "s");
             spit(system_exe(), "e");
         },
         Kind::SystemImDisk},
        {"system driver without its control program", [&] { spit(system_sys(), "s"); }, Kind::NotInstalled},
        {"staged pair, no service", [&] { stage(driver_payload, control_payload); }, Kind::Staged},
        {"staged pair, service stopped",
         [&] {
             stage(driver_payload, control_payload);
             register_service(false);
         },
         Kind::Staged},
        {"staged pair, service running",
         [&] {
             stage(driver_payload, control_payload);
             register_service(true);
         },
         Kind::Running},
        {"staged control program not ours, service running",
         [&] {
             stage(driver_payload, "someone else's program");
             register_service(true);
         },
         Kind::Staged},
        {"staged pair missing the driver",
         [&] {
             fs::create_directories(staging());
             spit(staged_exe(), "e");
         },
         Kind::NotInstalled},
        {"system pair wins over a staged one",
         [&] {
             stage(driver_payload, control_payload);
             spit(system_sys(), "s");
             spit(system_exe(), "e");
         },
         Kind::SystemImDisk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / "ProgramData" / "Marrowby");
        fs::remove(system_sys());
        fs::remove(system_exe());
        static_cast<void>(uninstall_driver(m));  // only to reset the service; the folders went above
        c.setup();
        effects();
        const DriverStatus status = detect(m);
        EXPECT_EQ(status.kind, c.kind);
        if (c.kind == Kind::Running || c.kind == Kind::SystemImDisk) {
            EXPECT_EQ(status.version, "ImDisk Virtual Disk Driver 2.1.1");
            EXPECT_TRUE(status.usable());
        } else {
            EXPECT_FALSE(status.usable());
        }
        if (c.kind == Kind::SystemImDisk) {
            EXPECT_EQ(status.exe, system_exe());
        }
        if (c.kind == Kind::Running || c.kind == Kind::Staged) {
            EXPECT_EQ(status.exe, staged_exe());
        }
        // A control program that is not ours is never started.
        if (c.kind == Kind::Staged) {
            for (const std::string& e : effects()) EXPECT_EQ(e.find("imdisk.exe"), std::string::npos) << e;
        }
    }
}

TEST_F(ShadowInstallTest, ProgramDataFolderUnknownIsAnErrorStatus) {
    machine.folders().set_program_data(std::nullopt);
    const DriverStatus status = detect(m);
    EXPECT_EQ(status.kind, Kind::Error);
    EXPECT_EQ(status.error,
              "the program-data folder cannot be determined: The system cannot find the path specified. (os error 3)");
    auto installed = install_driver(m);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), status.error);
    // Removal still stops and deletes the service.
    effects();
    EXPECT_TRUE(uninstall_driver(m));
    EXPECT_EQ(effects(), (std::vector<std::string>{sc + "stop MarrowbyShadow", sc + "delete MarrowbyShadow"}));
}

TEST_F(ShadowInstallTest, FreshInstallStagesCreatesAndStarts) {
    auto status = install_driver(m);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->kind, Kind::Running);
    EXPECT_EQ(slurp(staging() / "imdisk.sys"), driver_payload);
    EXPECT_EQ(slurp(staged_exe()), control_payload);
    EXPECT_EQ(effects(),
              (std::vector<std::string>{
                  sc + "query MarrowbyShadow",
                  "service MarrowbyShadow created (binPath=" + platform::path_to_utf8(staging() / "imdisk.sys") + ")",
                  create_line(),
                  "service MarrowbyShadow started",
                  sc + "start MarrowbyShadow",
                  "wait 500 ms",
                  sc + "query MarrowbyShadow",
                  version_line(staged_exe()),
              }));
}

TEST_F(ShadowInstallTest, StagedMatchingFilesAreNotRewrittenAndTheServiceIsStarted) {
    stage(driver_payload, control_payload);
    register_service(false);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(staging() / "imdisk.sys", old);
    fs::last_write_time(staged_exe(), old);
    // As the host's file system keeps them (Windows in steps of 100 ns).
    const auto sys_time = fs::last_write_time(staging() / "imdisk.sys");
    const auto exe_time = fs::last_write_time(staged_exe());
    auto status = install_driver(m);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->kind, Kind::Running);
    EXPECT_EQ(fs::last_write_time(staging() / "imdisk.sys"), sys_time);
    EXPECT_EQ(fs::last_write_time(staged_exe()), exe_time);
    EXPECT_EQ(effects(), (std::vector<std::string>{
                             sc + "query MarrowbyShadow",
                             sc + "query MarrowbyShadow",
                             "service MarrowbyShadow started",
                             sc + "start MarrowbyShadow",
                             "wait 500 ms",
                             sc + "query MarrowbyShadow",
                             version_line(staged_exe()),
                         }));
}

TEST_F(ShadowInstallTest, AForeignControlProgramIsRewrittenWithoutRestartingTheService) {
    stage(driver_payload, "planted program");
    register_service(true);
    auto status = install_driver(m);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->kind, Kind::Running);
    EXPECT_EQ(slurp(staged_exe()), control_payload);
    for (const std::string& e : effects()) EXPECT_EQ(e.find("start"), std::string::npos) << e;
}

TEST_F(ShadowInstallTest, UsableDriverIsReturnedUntouched) {
    for (bool system : {false, true}) {
        SCOPED_TRACE(system ? "system driver" : "already running");
        if (system) {
            spit(system_sys(), "s");
            spit(system_exe(), "e");
        } else {
            stage(driver_payload, control_payload);
            register_service(true);
        }
        effects();
        auto status = install_driver(m);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->kind, system ? Kind::SystemImDisk : Kind::Running);
        for (const std::string& e : effects()) {
            EXPECT_TRUE(e.starts_with(version_line(system ? system_exe() : staged_exe())) ||
                        (!system && e == sc + "query MarrowbyShadow"))
                << e;
        }
    }
}

TEST_F(ShadowInstallTest, StandInPayloadsAreNotInstalledOnARealMachine) {
    m.simulated = false;
    m.payloads.stand_ins = true;
    auto status = install_driver(m);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              "this build carries no real driver; build it with the driver and control program files to install one");
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ShadowInstallTest, ALinkInTheStagingFolderPlaceIsRefused) {
    mwb::test::TempDir elsewhere;
    fs::create_directories(staging().parent_path());
    std::error_code ec;
    fs::create_directory_symlink(elsewhere.path(), staging(), ec);
    if (ec) GTEST_SKIP() << "the host makes no symbolic links here";
    auto status = install_driver(m);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              "folder " + platform::path_to_utf8(staging()) + " is a link or a file, not a folder");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(ShadowInstallTest, AStagingFolderSomeoneElseMadeIsRefused) {
    fs::create_directories(staging());
    if (!mwb::test::give_to_other_user(staging())) GTEST_SKIP() << "the host cannot give a folder to another user";
    auto status = install_driver(m);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              platform::path_to_utf8(staging()) + " is owned by nobody, not by SYSTEM or the Administrators");
    EXPECT_TRUE(fs::is_empty(staging()));
}

// Every level from the program-data folder down to the staging folder is
// checked before anything under it is run or trusted; the level that fails
// is named, and the control program below it never starts.
TEST_F(ShadowInstallTest, EveryStagingLevelIsCheckedBeforeUse) {
    const fs::path pd = dir.path() / "ProgramData";
    stage(driver_payload, control_payload);
    register_service(true);
    for_each_plant(
        {
            {pd, Plant::OtherOwner, foreign_owner_text},
            {pd / "Marrowby", Plant::OtherOwner, foreign_owner_text},
            {pd / "Marrowby" / "did-ezodizo", Plant::OtherOwner, foreign_owner_text},
            {staging(), Plant::OtherOwner, foreign_owner_text},
            {pd / "Marrowby", Plant::Link, not_a_folder_text},  // the link leads to the genuine pair
            {pd / "Marrowby" / "did-ezodizo", Plant::Link, not_a_folder_text},
            {staging(), Plant::Link, not_a_folder_text},
            {pd / "Marrowby", Plant::File, not_a_folder_text},
            {staging(), Plant::File, not_a_folder_text},
        },
        [&] {
            fs::remove_all(pd / "Marrowby");
            stage(driver_payload, control_payload);
        },
        [&](const PlantCase& c, const fs::path&) {
            const DriverStatus status = detect(m);
            EXPECT_EQ(status.kind, Kind::Error);
            EXPECT_EQ(status.error, c.refusal());
            auto run = run_control_program(m, staged_exe(), {"-l"});
            ASSERT_FALSE(run);
            EXPECT_EQ(run.error().message(), c.refusal());
            auto installed = install_driver(m);
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error().message(), c.refusal());
            for (const std::string& e : effects()) EXPECT_EQ(e.find("imdisk.exe"), std::string::npos) << e;
        });
}

// The staged control program is hashed again right before every run, and
// held against writers from that hash to the end of the run.
TEST_F(ShadowInstallTest, AStagedProgramChangedAfterTheCheckIsNotRun) {
    stage(driver_payload, control_payload);
    register_service(true);
    ASSERT_EQ(detect(m).kind, Kind::Running);
    effects();

    // Replaced between the status check and a later run.
    ASSERT_TRUE(machine.file_entries().write_unless_held(staged_exe(), "a planted program"));
    auto run = run_control_program(m, staged_exe(), {"-l"});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "the staged control program " + platform::path_to_utf8(staged_exe()) +
                                         " is not the one this program carries; it was not run");
    EXPECT_TRUE(effects().empty());
    EXPECT_EQ(tool_version(m, staged_exe()), "");
    EXPECT_TRUE(effects().empty());

    // While a run holds the file, nobody can change it.
    spit(staged_exe(), std::string(control_payload));
    auto held = machine.file_entries().open_held(staged_exe());
    ASSERT_TRUE(held);
    auto blocked = machine.file_entries().write_unless_held(staged_exe(), "a planted program");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().os_code(), 32);
    held->reset();
    EXPECT_TRUE(machine.file_entries().write_unless_held(staged_exe(), std::string(control_payload)));

    // A program outside the system folder and the staging folder never runs.
    spit(dir.path() / "imdisk.exe", std::string(control_payload));
    auto other = run_control_program(m, dir.path() / "imdisk.exe", {"-l"});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), platform::path_to_utf8(dir.path() / "imdisk.exe") +
                                           " is neither the system's nor the staged control program; it was not run");
    EXPECT_TRUE(effects().empty());
}

TEST_F(ShadowInstallTest, AStagedFileThatIsALinkIsReplacedNotWrittenThrough) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine makes no symbolic links";
#endif
    mwb::test::TempDir elsewhere;
    const fs::path target = elsewhere.path() / "victim.dll";
    spit(target, "victim");
    fs::create_directories(staging());
    fs::create_symlink(target, staged_exe());
    auto status = install_driver(m);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(slurp(target), "victim");
    EXPECT_FALSE(fs::is_symlink(staged_exe()));
    EXPECT_EQ(slurp(staged_exe()), control_payload);
}

TEST_F(ShadowInstallTest, ScFailureTexts) {
    struct Case {
        const char* name;
        sim::ProgramAnswer answer;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty output", {std::nullopt, 1, "", ""}, "sc start failed: (no output)"},
        {"first stdout line",
         {std::nullopt, 1275, "\r\n[SC] StartService FAILED 1275:\r\n\r\nThis driver has been blocked from loading\r\n",
          ""},
         "sc start failed: [SC] StartService FAILED 1275:"},
        {"stderr when stdout is blank",
         {std::nullopt, 5, "  \r\n", "  Access is denied.  \r\n"},
         "sc start failed: Access is denied."},
        {"cannot start", {2u, 0, "", ""}, "The system cannot find the file specified. (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.programs().answer("sc.exe", {"start", "MarrowbyShadow"}, c.answer);
        auto status = install_driver(m);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), c.message);
    }
}

TEST_F(ShadowInstallTest, ServiceStateFromQueryOutput) {
    struct Case {
        const char* name;
        sim::ProgramAnswer answer;
        ServiceState state;
    };
    const std::vector<Case> cases = {
        {"not installed",
         {std::nullopt, 1060, "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n", ""},
         ServiceState::NotInstalled},
        {"running",
         {std::nullopt, 0, "SERVICE_NAME: MarrowbyShadow\r\n  STATE  : 4  RUNNING\r\n", ""},
         ServiceState::Running},
        {"stopped", {std::nullopt, 0, "\r\n   state  : 1  STOPPED \r\n", ""}, ServiceState::Stopped},
        {"pending", {std::nullopt, 0, "STATE : 2  START_PENDING\r\nRUNNING\r\n", ""}, ServiceState::Unknown},
        {"no state line", {std::nullopt, 0, "SERVICE_NAME: MarrowbyShadow\r\n", ""}, ServiceState::Unknown},
        {"cannot start", {5u, 0, "", ""}, ServiceState::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.programs().answer("sc.exe", {"query", "MarrowbyShadow"}, c.answer);
        EXPECT_EQ(query_service_state(m), c.state);
    }
}

TEST_F(ShadowInstallTest, ToolVersionTakesTheFirstLineOfEitherArgument) {
    const fs::path exe = system_exe();
    spit(exe, "x");
    EXPECT_EQ(tool_version(m, exe), "ImDisk Virtual Disk Driver 2.1.1");
    machine.programs().answer("imdisk.exe", {"--version"}, {std::nullopt, 1, "", " \r\n"});
    machine.programs().answer("imdisk.exe", {"-?"}, {std::nullopt, 1, "", "\r\nimdisk 2.1.1 usage\r\n"});
    EXPECT_EQ(tool_version(m, exe), "imdisk 2.1.1 usage");
    machine.programs().answer("imdisk.exe", {"-?"}, {std::nullopt, 0, "", ""});
    EXPECT_EQ(tool_version(m, exe), "");
    machine.programs().answer("imdisk.exe", {"--version"}, {std::nullopt, 0, std::string(150, 'v') + "\n", ""});
    EXPECT_EQ(tool_version(m, exe), std::string(100, 'v'));
}

TEST_F(ShadowInstallTest, UninstallRemovesTheServiceTheTwoFilesAndTheFolder) {
    ASSERT_TRUE(install_driver(m));
    effects();
    ASSERT_TRUE(uninstall_driver(m));
    EXPECT_EQ(effects(), (std::vector<std::string>{"service MarrowbyShadow stopped", sc + "stop MarrowbyShadow",
                                                   "service MarrowbyShadow deleted", sc + "delete MarrowbyShadow"}));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(fs::exists(staging().parent_path()));
    EXPECT_EQ(detect(m).kind, Kind::NotInstalled);
}

TEST_F(ShadowInstallTest, UninstallNeverFollowsLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine makes no symbolic links";
#endif
    mwb::test::TempDir elsewhere;
    spit(elsewhere.path() / "keep.txt", "keep");
    // Links in the two files' places go, their targets stay.
    fs::create_directories(staging());
    fs::create_symlink(elsewhere.path() / "keep.txt", staged_exe());
    fs::create_directory_symlink(elsewhere.path(), staging() / "imdisk.sys");
    ASSERT_TRUE(uninstall_driver(m));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(slurp(elsewhere.path() / "keep.txt"), "keep");

    // A link in the folder's place goes, the folder it names stays whole.
    spit(elsewhere.path() / "imdisk.exe", "other");
    fs::create_directory_symlink(elsewhere.path(), staging());
    ASSERT_TRUE(uninstall_driver(m));
    EXPECT_FALSE(fs::is_symlink(staging()));
    EXPECT_EQ(slurp(elsewhere.path() / "imdisk.exe"), "other");
}

TEST_F(ShadowInstallTest, UninstallLeavesUnknownFilesAndSaysSo) {
    stage(driver_payload, control_payload);
    spit(staging() / "notes.txt", "examiner's");
    auto r = uninstall_driver(m);
    ASSERT_FALSE(r);
#ifdef _WIN32
    EXPECT_EQ(r.error().message(), "Directory is not empty. (os error 145)");
#else
    EXPECT_EQ(r.error().message(), "Directory not empty (os error 39)");
#endif
    EXPECT_FALSE(fs::exists(staged_exe()));
    EXPECT_EQ(slurp(staging() / "notes.txt"), "examiner's");
}

}  // namespace
}  // namespace mwb::shadow_install
