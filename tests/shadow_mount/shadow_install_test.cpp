// Driver detection, installation and removal against the simulated machine's
// service control manager and virtual-disk driver.

#include "shadow_mount/shadow_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/sim/win_errors.hpp"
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

// The start of the effect recorded when the service is created. created_line() appends the staged
// driver's path and a closing parenthesis, so a test can compare the whole line.
const std::string created = "service MarrowbyShadow created (binPath=";
// The effect recorded on each successful start. Tests that expect no restart instead look for
// "start" anywhere in the effects.
const std::string started = "service MarrowbyShadow started";

// The machine's service control manager, with a failure or a state given by
// the test answering the next call of its kind in place of the machine, and
// a step taken right before each start.
class ScriptedServices final : public platform::Services {
public:
    // Holds a reference to the machine's service manager, which must outlive this object. Every
    // call the script does not answer is forwarded to it unchanged.
    explicit ScriptedServices(platform::Services& inner) : inner_(inner) {}

    // Each entry answers only one call, because take_failure erases it when it is used. A second
    // call of the same kind reaches the inner manager. Keys other than the five call names are
    // never looked up.
    std::map<std::string, Error> failures;  // by call: create, start, query, stop, remove
    // A run state that answers the next query instead of the inner manager. A failure scripted for
    // "query" is checked first and wins over it.
    std::optional<platform::ServiceRunState> state;
    // Runs before the scripted start failure is looked up, so it sees every start attempt,
    // including ones that then fail.
    std::function<void()> before_start;

    Result<void> create_kernel_driver(const platform::KernelDriverService& service) override {
        if (auto f = take_failure("create")) return fail(*f);
        return inner_.create_kernel_driver(service);
    }
    Result<void> start(std::string_view name) override {
        if (before_start) before_start();
        if (auto f = take_failure("start")) return fail(*f);
        return inner_.start(name);
    }
    Result<platform::ServiceRunState> query(std::string_view name) override {
        if (auto f = take_failure("query")) return fail(*f);
        // std::exchange hands back the scripted state and leaves the member empty. Only the first
        // query after it is set is answered this way; later ones reach the machine.
        if (state) return *std::exchange(state, std::nullopt);
        return inner_.query(name);
    }
    Result<platform::ServiceRunState> stop(std::string_view name) override {
        if (auto f = take_failure("stop")) return fail(*f);
        return inner_.stop(name);
    }
    Result<void> remove(std::string_view name) override {
        if (auto f = take_failure("remove")) return fail(*f);
        return inner_.remove(name);
    }

private:
    // Copies the Error out before erasing its map node. The returned value stays valid, and the
    // failure is used up, so the same call succeeds the next time.
    std::optional<Error> take_failure(const std::string& call) {
        auto f = failures.find(call);
        if (f == failures.end()) return std::nullopt;
        Error e = f->second;
        failures.erase(f);
        return e;
    }

    // Not owned; the wrapped manager, usually the simulated virtual-disk driver.
    platform::Services& inner_;
};

class ShadowInstallTest : public shadow_mount::test::ShadowFixture {
protected:
    // The answer is keyed by the file name "imdisk.exe", so it serves both the system and the
    // staged control program. tool_version is expected to trim the blank lines around it to
    // "ImDisk Virtual Disk Driver 2.1.1".
    ShadowInstallTest() {
        sim::ProgramAnswer version;
        version.stdout_text = "\r\nImDisk Virtual Disk Driver 2.1.1\r\n";
        machine.programs().answer("imdisk.exe", {"--version"}, version);
    }

    // Detection counts the system pair only when both this driver and system_exe() exist. With the
    // driver alone it reports NotInstalled.
    fs::path system_sys() const { return dir.path() / "Windows" / "System32" / "drivers" / "imdisk.sys"; }
    fs::path system_exe() const { return dir.path() / "Windows" / "System32" / "imdisk.exe"; }

    // Passing anything other than the carried payloads makes the staged file differ from what the
    // program carries. Detection then treats it as not ours.
    void stage(std::string_view sys, std::string_view exe) {
        fs::create_directories(staging());
        spit(staging() / "imdisk.sys", std::string(sys));
        spit(staged_exe(), std::string(exe));
    }
    // Creates the service for the staged driver and, if asked, starts it directly through the
    // simulated driver. It then drops the effects, so the test sees only what follows. An ASSERT
    // here returns only from this helper.
    void register_service(bool running) {
        auto r = create_driver_service(m, staging() / "imdisk.sys");
        ASSERT_TRUE(r) << r.error().message();
        if (running) {
            ASSERT_TRUE(machine.virtual_disk_driver().start("MarrowbyShadow"));
        }
        effects();
    }
    // For example created + "<staging>/imdisk.sys" + ")", the exact effect a fresh install records
    // first.
    std::string created_line() const { return created + platform::path_to_utf8(staging() / "imdisk.sys") + ")"; }
    // The shadow subsystem's view of the machine, its service calls going
    // through `services`.
    ShadowMachine with_services(platform::Services& services) {
        // Copies every member of the fixture's ShadowMachine except the services. The scripted
        // manager then sees exactly the service calls the code under test makes, while files,
        // folders, clock and waits stay the fixture's. `services` must outlive the result.
        return {m.processes, services, m.files, m.entries,  m.folders,
                m.device_io, m.clock,  m.wait,  m.payloads, m.simulated};
    }
    // The effect recorded when the control program at `exe` is run for its version, with its path
    // in quotes.
    std::string version_line(const fs::path& exe) const {
        return "run \"" + platform::path_to_utf8(exe) + "\" --version";
    }
};

// Each case starts from a machine with no Marrowby folder, no system pair and no service. It
// builds one situation and checks the kind, the version, whether the status is usable, and which
// program detect chose.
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
             // A running service is not enough. If the staged control program differs from the
             // payload, the status stays Staged, and the check below shows that the program was
             // never run.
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
        // Removing the whole Marrowby folder clears the staging folder and the temporary-file
        // folder beside it.
        fs::remove_all(dir.path() / "ProgramData" / "Marrowby");
        fs::remove(system_sys());
        fs::remove(system_exe());
        static_cast<void>(uninstall_driver(m));  // only to reset the service; the folders went above
        c.setup();
        // Drops the setup's effects, so the check for "imdisk.exe" further down sees only what
        // detect did.
        effects();
        const DriverStatus status = detect(m);
        EXPECT_EQ(status.kind, c.kind);
        // Only these two kinds run the control program for a version, so only they carry one and
        // count as usable.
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
    // Detection does not fail as a call. It returns an Error status whose text install_driver
    // repeats word for word.
    EXPECT_EQ(status.kind, Kind::Error);
    EXPECT_EQ(status.error,
              "the program-data folder cannot be determined: The system cannot find the path specified. (os error 3)");
    auto installed = install_driver(m);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), status.error);
    // Removal still stops and deletes the service.
    spit(dir.path() / "imdisk.sys", "s");
    ASSERT_TRUE(create_driver_service(m, dir.path() / "imdisk.sys"));
    ASSERT_TRUE(machine.virtual_disk_driver().start("MarrowbyShadow"));
    effects();
    // Exactly stop, then delete, in that order. The unknown data folder keeps removal from
    // touching any files.
    EXPECT_TRUE(uninstall_driver(m));
    EXPECT_EQ(effects(),
              (std::vector<std::string>{"service MarrowbyShadow stopped", "service MarrowbyShadow deleted"}));
}

TEST_F(ShadowInstallTest, FreshInstallStagesCreatesAndStarts) {
    // On a clean machine install writes both payloads, then creates and starts the service, then
    // waits 500 ms, then runs the staged program for its version. The effects below pin this
    // order.
    auto status = install_driver(m);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->kind, Kind::Running);
    EXPECT_EQ(slurp(staging() / "imdisk.sys"), driver_payload);
    EXPECT_EQ(slurp(staged_exe()), control_payload);
    EXPECT_EQ(effects(), (std::vector<std::string>{
                             created_line(),
                             started,
                             "wait 500 ms",
                             version_line(staged_exe()),
                         }));
    const auto service = machine.virtual_disk_driver().service("MarrowbyShadow");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->display_name, "Marrowby Shadow Driver");
}

TEST_F(ShadowInstallTest, StagedMatchingFilesAreNotRewrittenAndTheServiceIsStarted) {
    stage(driver_payload, control_payload);
    register_service(false);
    // Backdating both files by a day makes any rewrite show up as a changed write time.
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
    // There is no created line: the registered service is reused and only started.
    EXPECT_EQ(effects(), (std::vector<std::string>{
                             started,
                             "wait 500 ms",
                             version_line(staged_exe()),
                         }));
}

TEST_F(ShadowInstallTest, AForeignControlProgramIsRewrittenWithoutRestartingTheService) {
    stage(driver_payload, "planted program");
    // The service is already running, so install has to replace the foreign program but has no
    // reason to start anything.
    register_service(true);
    auto status = install_driver(m);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->kind, Kind::Running);
    EXPECT_EQ(slurp(staged_exe()), control_payload);
    // Any effect containing "start" fails here, including the recorded "service MarrowbyShadow
    // started".
    for (const std::string& e : effects()) EXPECT_EQ(e.find("start"), std::string::npos) << e;
}

TEST_F(ShadowInstallTest, UsableDriverIsReturnedUntouched) {
    // The loop does not reset between passes, so the system pass also has the staged pair running.
    // The system pair still wins, as DetectionTable shows. In both passes every effect must be the
    // matching version run: nothing is staged, created or started.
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
            EXPECT_TRUE(e.starts_with(version_line(system ? system_exe() : staged_exe()))) << e;
        }
    }
}

TEST_F(ShadowInstallTest, StandInPayloadsAreNotInstalledOnARealMachine) {
    // With the machine marked as not simulated and the payloads' stand_ins flag set, install
    // refuses with the text below and creates no staging folder.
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
    // The staging folder's place holds a directory link into another temporary folder. The refusal
    // below comes before anything is written through it, so that folder stays empty.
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
    // The refusal for another owner starts with the bare path, without the word "folder", and
    // nothing is staged inside.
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
    // The service stays registered and running throughout, so only the folder checks stand between
    // each case and a Running status. ProgramData itself is tried only with another owner.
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
            // Removing the whole Marrowby tree also clears a link or file planted at a lower level
            // in the previous case. ProgramData's owner is restored by give_back in
            // for_each_plant.
            fs::remove_all(pd / "Marrowby");
            stage(driver_payload, control_payload);
        },
        [&](const PlantCase& c, const fs::path&) {
            const DriverStatus status = detect(m);
            EXPECT_EQ(status.kind, Kind::Error);
            EXPECT_EQ(status.error, c.refusal());
            // detect, run_control_program and install_driver must all give the same refusal naming
            // the planted level.
            auto run = run_control_program(m, staged_exe(), {"-l"});
            ASSERT_FALSE(run);
            EXPECT_EQ(run.error().message(), c.refusal());
            auto installed = install_driver(m);
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error().message(), c.refusal());
            // No effect may mention imdisk.exe, so the staged program was neither run nor written.
            for (const std::string& e : effects()) EXPECT_EQ(e.find("imdisk.exe"), std::string::npos) << e;
        });
}

// The staged control program is hashed again right before every run, and
// held against writers from that hash to the end of the run.
TEST_F(ShadowInstallTest, AStagedProgramChangedAfterTheCheckIsNotRun) {
    stage(driver_payload, control_payload);
    register_service(true);
    // Detection succeeds first, so the replacement below happens after a check that passed.
    ASSERT_EQ(detect(m).kind, Kind::Running);
    effects();

    // Replaced between the status check and a later run.
    ASSERT_TRUE(machine.file_entries().write_unless_held(staged_exe(), "a planted program"));
    auto run = run_control_program(m, staged_exe(), {"-l"});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "the staged control program " + platform::path_to_utf8(staged_exe()) +
                                         " is not the one this program carries; it was not run");
    // The refused run records no effect at all. tool_version then answers an empty string rather
    // than running the changed file.
    EXPECT_TRUE(effects().empty());
    EXPECT_EQ(tool_version(m, staged_exe()), "");
    EXPECT_TRUE(effects().empty());

    // While a run holds the file, nobody can change it.
    spit(staged_exe(), std::string(control_payload));
    auto held = machine.file_entries().open_held(staged_exe());
    ASSERT_TRUE(held);
    auto blocked = machine.file_entries().write_unless_held(staged_exe(), "a planted program");
    ASSERT_FALSE(blocked);
    // The blocked write reports os code 32. The later driver test expects the same code.
    EXPECT_EQ(blocked.error().os_code(), 32);
    // Resetting the held handle lets go of the hold, so the next write goes through.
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
    // The staged control program's place is a file link to a file outside the staging folder.
    // Install must put a real file there holding the payload and leave the target's content as it
    // was.
    fs::create_symlink(target, staged_exe());
    auto status = install_driver(m);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(slurp(target), "victim");
    EXPECT_FALSE(fs::is_symlink(staged_exe()));
    EXPECT_EQ(slurp(staged_exe()), control_payload);
}

// The service calls' failures, by their Windows error codes: the ones that
// mean the work is done already pass, every other is named.
TEST_F(ShadowInstallTest, ServiceCallFailures) {
    struct Case {
        const char* name;
        std::map<std::string, Error> failures;
        std::string message;  // empty: the driver runs
    };
    // Cases with a message expect that exact error. Cases with an empty message script an error
    // that only says the work is already done, and install must still reach Running.
    const std::vector<Case> cases = {
        {"start refused",
         {{"start", sim::os_error(1275)}},
         "the driver's service MarrowbyShadow could not be started: This driver has been blocked from loading (os "
         "error 1275)"},
        {"query refused",
         {{"query", sim::os_error(5)}},
         "the driver's service MarrowbyShadow could not be queried: Access is denied. (os error 5)"},
        {"create refused",
         {{"create", sim::os_error(5)}},
         "the driver's service MarrowbyShadow could not be created: Access is denied. (os error 5)"},
        {"started meanwhile", {{"start", sim::os_error(platform::error_service_already_running)}}, ""},
        {"created meanwhile",
         {{"query", sim::os_error(platform::error_service_does_not_exist)},
          {"create", sim::os_error(platform::error_service_exists)}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a service, because uninstall_driver runs first and its result
        // is ignored.
        static_cast<void>(uninstall_driver(m));
        ScriptedServices services(machine.virtual_disk_driver());
        services.failures = c.failures;
        if (c.message.empty()) {
            // What someone else did between the query and the call.
            ASSERT_TRUE(create_driver_service(m, staging() / "imdisk.sys"));
            // For "started meanwhile" the driver really runs, but the scripted query reports
            // Stopped. Install therefore calls start and receives already-running. For "created
            // meanwhile" the query says the service does not exist, so install calls create and
            // receives service-exists, which is true since the service was created above.
            if (c.failures.contains("start")) {
                services.state = platform::ServiceRunState::Stopped;
                stage(driver_payload, control_payload);
                ASSERT_TRUE(machine.virtual_disk_driver().start("MarrowbyShadow"));
            }
        }
        ShadowMachine scripted = with_services(services);
        auto status = install_driver(scripted);
        if (c.message.empty()) {
            ASSERT_TRUE(status) << status.error().message();
            EXPECT_EQ(status->kind, Kind::Running);
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().message(), c.message);
        }
    }
}

TEST_F(ShadowInstallTest, ServiceStateFromTheServiceManager) {
    using platform::ServiceRunState;
    struct Case {
        const char* name;
        std::optional<ServiceRunState> state;
        std::optional<Error> failure;
        ServiceState expected;
    };
    // Only Running and Stopped map to themselves. Pending states, and any query error other than
    // service-does-not-exist, become Unknown.
    const std::vector<Case> cases = {
        {"not installed", std::nullopt, sim::os_error(platform::error_service_does_not_exist),
         ServiceState::NotInstalled},
        {"running", ServiceRunState::Running, std::nullopt, ServiceState::Running},
        {"stopped", ServiceRunState::Stopped, std::nullopt, ServiceState::Stopped},
        {"start pending", ServiceRunState::StartPending, std::nullopt, ServiceState::Unknown},
        {"stop pending", ServiceRunState::StopPending, std::nullopt, ServiceState::Unknown},
        {"access denied", std::nullopt, sim::os_error(5), ServiceState::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServices services(machine.virtual_disk_driver());
        services.state = c.state;
        // emplace is used only when the case gives a failure. Otherwise the scripted state alone
        // answers the query.
        if (c.failure) services.failures.emplace("query", *c.failure);
        ShadowMachine scripted = with_services(services);
        EXPECT_EQ(query_service_state(scripted), c.expected);
    }
}

// A localized Windows prints sc.exe's texts in its own language; the
// service's state is read from the service control manager, whatever the
// language.
TEST_F(ShadowInstallTest, TheServiceStateIsReadWhateverTheMachinesLanguage) {
    // The simulated service manager is set to German. Install and query_service_state must still
    // reach Running, since neither parses sc.exe's text.
    machine.virtual_disk_driver().set_language("de");
    auto status = install_driver(m);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->kind, Kind::Running);
    EXPECT_EQ(query_service_state(m), ServiceState::Running);
    // A second install finds the driver running and starts nothing.
    effects();
    auto again = install_driver(m);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, Kind::Running);
    // The second install records only the version run.
    EXPECT_EQ(effects(), (std::vector<std::string>{version_line(staged_exe())}));
    // What sc.exe itself prints there.
    auto sc = platform::run_program(
        machine.programs(), {platform::Program::in_system_folder("sc.exe"), {"query", "MarrowbyShadow"}, std::nullopt});
    ASSERT_TRUE(sc);
    EXPECT_NE(sc->stdout_text.find("        STATUS             : 4  RUNNING \r\n"), std::string::npos)
        << sc->stdout_text;
}

// The staged driver is held against writers from its hash until its service
// has loaded it: nobody can swap it in between.
TEST_F(ShadowInstallTest, TheStagedDriverIsHeldUntilItsServiceHasStarted) {
    const fs::path sys = staging() / "imdisk.sys";
    // Covers a fresh install, which writes the driver, and one that finds it already staged. Both
    // must hold the driver until the start.
    for (bool staged_before : {false, true}) {
        SCOPED_TRACE(staged_before ? "staged before" : "fresh");
        static_cast<void>(uninstall_driver(m));
        if (staged_before) stage(driver_payload, control_payload);
        ScriptedServices services(machine.virtual_disk_driver());
        std::optional<Result<void>> swap;
        // Tries to overwrite the driver just before each start attempt and keeps the result. A set
        // `swap` proves start was reached, and its failure proves the hold was still in place.
        services.before_start = [&] { swap = machine.file_entries().write_unless_held(sys, "a planted driver"); };
        ShadowMachine scripted = with_services(services);
        auto status = install_driver(scripted);
        ASSERT_TRUE(status) << status.error().message();
        ASSERT_TRUE(swap);
        ASSERT_FALSE(*swap);
        EXPECT_EQ(swap->error().os_code(), 32);
        // The driver left on disk is the payload, not the planted bytes.
        EXPECT_EQ(slurp(sys), driver_payload);
        // Once the service runs, the hold is let go.
        EXPECT_TRUE(machine.file_entries().write_unless_held(sys, std::string(driver_payload)));
    }
}

TEST_F(ShadowInstallTest, ToolVersionTakesTheFirstLineOfEitherArgument) {
    const fs::path exe = system_exe();
    spit(exe, "x");
    EXPECT_EQ(tool_version(m, exe), "ImDisk Virtual Disk Driver 2.1.1");
    // After this, the --version answer holds only blank text. tool_version falls back to -?, and
    // its first non-blank line, "imdisk 2.1.1 usage", is returned.
    machine.programs().answer("imdisk.exe", {"--version"}, {std::nullopt, 1, "", " \r\n"});
    machine.programs().answer("imdisk.exe", {"-?"}, {std::nullopt, 1, "", "\r\nimdisk 2.1.1 usage\r\n"});
    EXPECT_EQ(tool_version(m, exe), "imdisk 2.1.1 usage");
    // With both answers empty the result is "" rather than an error.
    machine.programs().answer("imdisk.exe", {"-?"}, {std::nullopt, 0, "", ""});
    EXPECT_EQ(tool_version(m, exe), "");
    // A single 150-character line comes back cut to its first 100 characters.
    machine.programs().answer("imdisk.exe", {"--version"}, {std::nullopt, 0, std::string(150, 'v') + "\n", ""});
    EXPECT_EQ(tool_version(m, exe), std::string(100, 'v'));
}

TEST_F(ShadowInstallTest, UninstallRemovesTheServiceTheTwoFilesAndTheFolder) {
    ASSERT_TRUE(install_driver(m));
    effects();
    // Uninstall stops and deletes the service, removes the staging folder and keeps its parent.
    // Detection then finds nothing installed.
    ASSERT_TRUE(uninstall_driver(m));
    EXPECT_EQ(effects(),
              (std::vector<std::string>{"service MarrowbyShadow stopped", "service MarrowbyShadow deleted"}));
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
    // A file link stands in the control program's place and a directory link in the driver's
    // place. Uninstall removes both links and the folder, and leaves the targets untouched.
    fs::create_symlink(elsewhere.path() / "keep.txt", staged_exe());
    fs::create_directory_symlink(elsewhere.path(), staging() / "imdisk.sys");
    ASSERT_TRUE(uninstall_driver(m));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(slurp(elsewhere.path() / "keep.txt"), "keep");

    // A link in the folder's place goes, the folder it names stays whole.
    spit(elsewhere.path() / "imdisk.exe", "other");
    // With the staging folder's place itself a link, uninstall removes the link only. The folder
    // it names keeps its imdisk.exe.
    fs::create_directory_symlink(elsewhere.path(), staging());
    ASSERT_TRUE(uninstall_driver(m));
    EXPECT_FALSE(fs::is_symlink(staging()));
    EXPECT_EQ(slurp(elsewhere.path() / "imdisk.exe"), "other");
}

TEST_F(ShadowInstallTest, UninstallLeavesUnknownFilesAndSaysSo) {
    stage(driver_payload, control_payload);
    spit(staging() / "notes.txt", "examiner's");
    // Uninstall deletes both known files, then fails to remove the folder that still holds
    // notes.txt. It reports the host's own not-empty text, which differs between Windows and other
    // hosts.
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
