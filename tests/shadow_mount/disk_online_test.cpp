// Taking disks offline and online through diskpart's script, with the state
// read back from the storage stack.

#include "shadow_mount/disk_online.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "shadow_fixture.hpp"

namespace mwb::shadow_mount {
namespace {

namespace fs = std::filesystem;
using mwb::test::slurp;
using mwb::test::spit;

class DiskOnlineTest : public test::ShadowFixture {
protected:
    DiskOnlineTest() {
        add_disk(3);
        fs::create_directories(temp());
    }
    std::string script_name(int attempt = 0) const {
        return "marrowby-diskpart-3-1700000000000" + (attempt ? "-" + std::to_string(attempt) : std::string()) + ".txt";
    }
};

// Passing true takes disk 3 offline and false brings it back online; offline(3) reads the
// simulated disk's state after each call, so both directions are shown to take effect and not only
// to return success.
TEST_F(DiskOnlineTest, OfflineAndOnlineRunTheScriptAndLeaveNoFile) {
    ASSERT_TRUE(set_disk_online(m, 3, true));
    EXPECT_TRUE(offline(3));
    ASSERT_TRUE(set_disk_online(m, 3, false));
    EXPECT_FALSE(offline(3));
    // Each call writes one script that selects the disk, runs the action with noerr and exits; the
    // driver records the scripts in the order diskpart ran them.
    EXPECT_EQ(machine.virtual_disk_driver().diskpart_scripts(),
              (std::vector<std::string>{"select disk 3\noffline disk noerr\nexit\n",
                                        "select disk 3\nonline disk noerr\nexit\n"}));
    const auto e = effects();
    // Checking e[0] to e[2] fixes the order: the disk goes offline, the first script runs from
    // temp() under the bare name, then the disk comes back online.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0], "disk 3 offline on");
    EXPECT_EQ(e[1], "run \"C:\\Windows\\System32\\diskpart.exe\" /s " + platform::path_to_utf8(temp() / script_name()));
    EXPECT_EQ(e[2], "disk 3 offline off");
    // Each script file is deleted after its run, so the folder the fixture made is empty again.
    EXPECT_TRUE(fs::is_empty(temp()));
}

// Disk 0 is refused whichever way is asked, with InvalidInput and a fixed message, before any
// effect happens or any script is written.
TEST_F(DiskOnlineTest, DiskZeroIsRefusedInBothDirections) {
    add_disk(0);
    for (bool off : {true, false}) {
        auto r = set_disk_online(m, 0, off);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(r.error().message(), "refusing to offline/online PhysicalDrive0 (system disk)");
    }
    EXPECT_TRUE(effects().empty());
    EXPECT_TRUE(fs::is_empty(temp()));
}

// Each case makes diskpart exit with code 1 and checks which message comes back: a line holding
// "Virtual Disk Service error:" gives that text trimmed; a line starting "DiskPart has" is taken
// whole; standard error is taken with its line ending cut; an uppercase ERROR counts for nothing;
// empty output gives the generic message.
TEST_F(DiskOnlineTest, FailureMessagesFromTheOutput) {
    struct Case {
        const char* name;
        std::string out;
        std::string err;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"service error after the banner",
         "\r\nMicrosoft DiskPart version 10.0.19041.3636 error\r\n\r\nDisk 3 is now the selected disk.\r\n\r\n"
         "  Virtual Disk Service error:  \r\nThe media is write protected.\r\n",
         "", "Virtual Disk Service error:"},
        {"nothing printed", "", "", "diskpart exited with error"},
        {"capitals do not count", "ERROR: BAD THINGS\r\n", "", "diskpart exited with error"},
        {"DiskPart has", "DiskPart has encountered a problem.\r\n", "", "DiskPart has encountered a problem."},
        {"standard error", "", "Access failed\r\n", "Access failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the first field empty the program starts; compare the later test, where 2u in that
        // field makes the start fail with os error 2.
        machine.programs().answer_any("diskpart.exe", {std::nullopt, 1, c.out, c.err});
        auto r = set_disk_online(m, 3, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Other);
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_TRUE(fs::is_empty(temp()));
}

// The stuck driver reports success without changing the disk, so the code reads the state back and
// fails with a message naming the direction that did not happen.
TEST_F(DiskOnlineTest, SuccessThatChangedNothingFails) {
    machine.virtual_disk_driver().set_diskpart_stuck(3, true);
    auto r = set_disk_online(m, 3, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "diskpart reported success but disk 3 is still online");
    // The disk is set offline first, so the online attempt starts from offline and stays there.
    machine.disks().modify(3, [](sim::SimDisk& d) { d.offline = true; });
    r = set_disk_online(m, 3, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "diskpart reported success but disk 3 is still offline");
}

// One refused attributes request makes the read-back fail after diskpart's success; the OS error
// text is appended to the message.
TEST_F(DiskOnlineTest, UnreadableStateFails) {
    machine.disks().modify(3,
                           [](sim::SimDisk& d) { d.refused_requests[platform::ioctl_disk_get_disk_attributes] = 1; });
    auto r = set_disk_online(m, 3, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "diskpart reported success but the state of disk 3 cannot be read: Incorrect function. (os error 1)");
}

// Even when diskpart cannot start, the script written for it is removed.
TEST_F(DiskOnlineTest, DiskpartThatCannotStartLeavesNoScript) {
    machine.programs().answer_any("diskpart.exe", {2u, 0, "", ""});
    auto r = set_disk_online(m, 3, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "The system cannot find the file specified. (os error 2)");
    EXPECT_TRUE(fs::is_empty(temp()));
}

// A file sits under the bare name and a link under the -1 name, so the script must take the -2
// name. The planted file keeps its text, the link's target is never created, and diskpart runs the
// new script.
TEST_F(DiskOnlineTest, AnExistingNameIsNeverReused) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine makes no symbolic links";
#endif
    // Someone placed a file and a link under the names the script would take.
    spit(temp() / script_name(), "select disk 5\nclean\n");
    fs::create_symlink(temp() / "elsewhere.txt", temp() / script_name(1));
    ASSERT_TRUE(set_disk_online(m, 3, true));
    EXPECT_EQ(slurp(temp() / script_name()), "select disk 5\nclean\n");
    EXPECT_FALSE(fs::exists(temp() / "elsewhere.txt"));
    EXPECT_EQ(machine.virtual_disk_driver().diskpart_scripts(),
              (std::vector<std::string>{"select disk 3\noffline disk noerr\nexit\n"}));
    EXPECT_EQ(effects()[1],
              "run \"C:\\Windows\\System32\\diskpart.exe\" /s " + platform::path_to_utf8(temp() / script_name(2)));
}

// An unknown program-data folder fails with os error 3 before any disk change or program run.
TEST_F(DiskOnlineTest, UnknownProgramDataFolderFailsBeforeAnythingRuns) {
    machine.folders().set_program_data(std::nullopt);
    auto r = set_disk_online(m, 3, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "The system cannot find the path specified. (os error 3)");
    EXPECT_TRUE(effects().empty());
}

// The script goes only to a folder that only the administrators may change,
// never the user's temporary folder: a level of it that someone else made is
// taken back first (a link removed itself, never followed); a program-data
// folder that fails its check is named and diskpart never runs.
TEST_F(DiskOnlineTest, EveryLevelOfTheScriptFolderIsChecked) {
    const fs::path data = dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo";
    // Each planted case is set up after the reset lambda rebuilds the folders; a ProgramData
    // refusal must stop everything, while a bad level below it is taken back and the call
    // succeeds.
    for_each_plant(
        {
            {dir.path() / "ProgramData", Plant::OtherOwner, foreign_owner_text},
            {dir.path() / "ProgramData", Plant::Missing, "does not exist"},
            {data, Plant::OtherOwner, foreign_owner_text},
            {temp(), Plant::OtherOwner, foreign_owner_text},
            {temp(), Plant::Link, not_a_folder_text},
            {temp(), Plant::File, not_a_folder_text},
        },
        [&] {
            fs::remove_all(dir.path() / "ProgramData" / "Marrowby");
            fs::create_directories(temp());
        },
        [&](const PlantCase& c, const fs::path& moved) {
            auto r = set_disk_online(m, 3, true);
            if (c.level == dir.path() / "ProgramData") {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().message(), c.refusal());
                EXPECT_TRUE(effects().empty());
                // ProgramData is made again here so that the next case starts from a present
                // folder.
                fs::create_directories(dir.path() / "ProgramData");
                return;
            }
            EXPECT_TRUE(r) << r.error().message();
            // After success the planted level passes the administrators' folder check again.
            EXPECT_TRUE(platform::check_admin_folder(machine.file_entries(), c.level));
            if (c.plant == Plant::Link) {
                EXPECT_TRUE(fs::is_empty(moved));
            }
        });
    // The user's temporary folder is never used, in any case.
    EXPECT_TRUE(fs::is_empty(user_temp()));
}

// The prefix matches without regard to case, at least one digit is needed, and the number must fit
// in 32 bits: 4294967295 is accepted, 4294967296 is refused.
TEST(ParsePhysicalDriveNumber, Table) {
    EXPECT_EQ(parse_physical_drive_number("\\\\.\\PhysicalDrive3"), 3u);
    EXPECT_EQ(parse_physical_drive_number("\\\\.\\PHYSICALDRIVE12"), 12u);
    EXPECT_EQ(parse_physical_drive_number("\\\\.\\PhysicalDrive"), std::nullopt);
    EXPECT_EQ(parse_physical_drive_number("\\\\.\\PhysicalDrive4294967296"), std::nullopt);
    EXPECT_EQ(parse_physical_drive_number("\\\\.\\PhysicalDrive4294967295"), 4294967295u);
    EXPECT_EQ(parse_physical_drive_number("E:"), std::nullopt);
}

}  // namespace
}  // namespace mwb::shadow_mount
