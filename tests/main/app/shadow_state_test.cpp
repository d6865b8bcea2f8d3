// The SHADOW MODE view's actions over the simulated machine's driver:
// install, mount, unmount, removal and the texts they leave for the view.

#include "app/shadow_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "shadow_mount/shadow_fixture.hpp"

namespace mwb::app {
namespace {

using Kind = shadow_install::DriverStatus::Kind;

class ShadowStateTest : public shadow_mount::test::ShadowFixture {
protected:
    ShadowStateTest() {
        add_disk(3, 'E');
        install();
        EXPECT_EQ(state.driver_status.kind, Kind::Running);
    }
    void install() { install_shadow_driver(state, m); }
    void mount(std::uint32_t disk) {
        mount_shadow_disks(state, m, {{DeviceKey::serial("SER" + std::to_string(disk)), disk, std::nullopt}},
                           holds_other);
    }
    void unmount(std::uint32_t unit, std::string source) {
        unmount_shadow_disks(state, m, {{unit, std::move(source)}}, protect);
    }

    ShadowState state;
    // The disks `protect` was asked about, with whether each was offline then.
    std::vector<std::pair<std::uint32_t, bool>> protected_disks;
    std::optional<Error> protect_error;
    ProtectBeforeOnline protect = [this](std::uint32_t disk) -> Result<void> {
        protected_disks.emplace_back(disk, offline(disk));
        if (protect_error) return fail(*protect_error);
        return {};
    };
    std::optional<std::string> other_device;
    DiskHoldsOther holds_other = [this](const DeviceKey&, std::uint32_t) { return other_device; };
};

TEST_F(ShadowStateTest, MountAndUnmountRoundTrip) {
    mount(3);
    EXPECT_EQ(state.status, std::nullopt);
    ASSERT_EQ(state.mounts.size(), 1u);
    EXPECT_EQ(state.mounts[0].source, "\\\\.\\PhysicalDrive3");
    EXPECT_TRUE(offline(3));
    unmount(state.mounts[0].device_number, state.mounts[0].source);
    EXPECT_EQ(state.status, std::nullopt);
    EXPECT_TRUE(state.mounts.empty());
    EXPECT_FALSE(offline(3));
    EXPECT_TRUE(machine.virtual_disk_driver().units().empty());
}

// A partitioned disk is mounted one letter per partition; it comes back
// online only once its last unit is gone.
TEST_F(ShadowStateTest, APartitionedDiskGetsOneLetterPerPartition) {
    machine.disks().modify(3, [](sim::SimDisk& d) {
        d.volumes = {{'G', "DATA", "NTFS", 4096, 10, 1u << 20}, {'H', "BOOT", "FAT32", 2048, 10, 9u << 20}};
    });
    effects();
    mount(3);
    EXPECT_EQ(state.status, std::nullopt);
    ASSERT_EQ(state.mounts.size(), 2u);
    EXPECT_EQ(state.mounts[0].mount_point, "E:");
    EXPECT_EQ(state.mounts[1].mount_point, "F:");
    EXPECT_EQ(effects_starting({"unit "}),
              (std::vector<std::string>{
                  "unit 0 attached \\\\.\\PhysicalDrive3 at 1048576 as E: read-only (NTFS)",
                  "unit 1 attached \\\\.\\PhysicalDrive3 at 9437184 as F: read-only (FAT32)",
              }));

    unmount(state.mounts[1].device_number, state.mounts[1].source);
    EXPECT_EQ(state.status, std::nullopt);
    ASSERT_EQ(state.mounts.size(), 1u);
    EXPECT_TRUE(offline(3)) << "its other unit still reads from it";
    EXPECT_TRUE(protected_disks.empty());
    EXPECT_TRUE(shadow_source_in_use(state, 3));

    unmount(state.mounts[0].device_number, state.mounts[0].source);
    EXPECT_TRUE(state.mounts.empty());
    EXPECT_FALSE(offline(3));
    EXPECT_EQ(protected_disks, (std::vector<std::pair<std::uint32_t, bool>>{{3, true}}));
}

TEST_F(ShadowStateTest, TheSourceIsProtectedBeforeItComesOnline) {
    mount(3);
    ASSERT_EQ(state.mounts.size(), 1u);
    unmount(0, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(protected_disks, (std::vector<std::pair<std::uint32_t, bool>>{{3, true}})) << "asked while offline";
    EXPECT_FALSE(offline(3));

    // Protection refused: the disk stays offline and says why.
    mount(3);
    protect_error = Error::other("setting it read-only failed: Access is denied. (os error 5)");
    unmount(0, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(state.status, "disk 3 left offline: setting it read-only failed: Access is denied. (os error 5)");
    EXPECT_TRUE(offline(3));
    EXPECT_TRUE(state.mounts.empty());
}

TEST_F(ShadowStateTest, ADiskOfflineBeforeTheMountStaysOffline) {
    ASSERT_TRUE(machine.disks().set_offline(3, true));
    // An attach that fails leaves it offline.
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 1, "", "Access is denied.\r\n"});
    mount(3);
    EXPECT_EQ(state.status,
              "mount: imdisk attach failed (exit code 1): Access is denied. (disk 3 stays offline, as it was before)");
    EXPECT_TRUE(offline(3));
    EXPECT_TRUE(state.mounts.empty());
}

TEST_F(ShadowStateTest, ADiskOfflineBeforeTheMountStaysOfflineAfterTheUnmount) {
    ASSERT_TRUE(machine.disks().set_offline(3, true));
    mount(3);
    ASSERT_EQ(state.mounts.size(), 1u);
    unmount(0, "\\\\.\\PhysicalDrive3");
    EXPECT_TRUE(offline(3));
    EXPECT_TRUE(protected_disks.empty());
    EXPECT_EQ(state.status, std::nullopt);
}

TEST_F(ShadowStateTest, AnUnsureAttachIsNotRepeatedWhileItsVirtualDiskMayExist) {
    // The attach made a unit but printed no number, and the listing names
    // its image otherwise.
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 0, "Done.\r\n", ""});
    machine.virtual_disk_driver().add_unit(0, {"\\Device\\Harddisk3\\DR3", 'F'});
    mount(3);
    EXPECT_EQ(state.status.value_or("").rfind("mount: imdisk attach reported success but device number could not be "
                                              "parsed",
                                              0),
              0u)
        << state.status.value_or("");
    EXPECT_TRUE(offline(3));
    ASSERT_EQ(state.mounts.size(), 1u) << "listed again";
    EXPECT_TRUE(shadow_source_in_use(state, 3));

    // A second click mounts nothing and leaves the disk offline.
    effects();
    mount(3);
    EXPECT_EQ(state.status, "mount: a virtual disk of disk 3 may exist already");
    EXPECT_TRUE(offline(3));
    EXPECT_TRUE(effects().empty());

    // Its unit unmounted, the listing names every unit's disk: settled, and
    // the disk, online before the mount, is given back online (protected
    // first) before it is offered again.
    unmount(0, "\\Device\\Harddisk3\\DR3");
    EXPECT_TRUE(state.mounts.empty());
    EXPECT_FALSE(shadow_source_in_use(state, 3));
    EXPECT_EQ(protected_disks, (std::vector<std::pair<std::uint32_t, bool>>{{3, true}}));
    EXPECT_FALSE(offline(3));
    EXPECT_EQ(state.status, std::nullopt);
}

// The offline an unsure attach left is the program's own: when it cannot be
// given back the disk stays offline and says why, and a second mount does
// not take it for the disk's own state, so its unmount brings it online.
TEST_F(ShadowStateTest, ASecondMountNeverTakesTheProgramsOwnOfflineForTheDisks) {
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 0, "Done.\r\n", ""});
    // No unit was made: the listing after the attach shows none, so the
    // disk waits to be given back, not offered meanwhile.
    mount(3);
    ASSERT_TRUE(state.give_back.contains(3));
    EXPECT_TRUE(shadow_source_in_use(state, 3));
    ASSERT_TRUE(offline(3));
    // Its protection is refused.
    protect_error = Error::other("setting it read-only failed: Access is denied. (os error 5)");
    give_back_disks(state, m, protect);
    EXPECT_EQ(state.status, "disk 3 left offline: setting it read-only failed: Access is denied. (os error 5)");
    EXPECT_TRUE(offline(3));
    EXPECT_FALSE(shadow_source_in_use(state, 3)) << "offered again";

    // Mounted again, as it is now: offline, but by this program's doing.
    machine.programs().forget_answers("imdisk.exe");
    protect_error.reset();
    mount(3);
    ASSERT_EQ(state.mounts.size(), 1u) << state.status.value_or("");
    unmount(state.mounts[0].device_number, state.mounts[0].source);
    EXPECT_FALSE(offline(3)) << "the disk was online before this program took it offline";
}

TEST_F(ShadowStateTest, AReusedDiskNumberIsNotMounted) {
    other_device = "disk 3 now holds another device";
    effects();
    mount(3);
    EXPECT_EQ(state.status, "mount: disk 3 no longer holds Serial(\"SER3\")");
    EXPECT_TRUE(state.mounts.empty());
    EXPECT_FALSE(offline(3));
    EXPECT_TRUE(effects().empty());
}

TEST_F(ShadowStateTest, AFailedDetachLeavesTheSourceOfflineAndSaysSo) {
    mount(3);
    ASSERT_EQ(state.mounts.size(), 1u);
    machine.programs().answer("imdisk.exe", {"-D", "-u", "0"}, {std::nullopt, 2, "", "Access is denied.\r\n"});
    unmount(0, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(state.status,
              "unmount: imdisk detach failed (exit code 2): Access is denied. (disk 3 left offline while its "
              "virtual disk exists)");
    EXPECT_TRUE(offline(3));
    EXPECT_EQ(state.mounts.size(), 1u);  // listed again: the unit is still there
}

TEST_F(ShadowStateTest, AFailedOnlineOutlivesTheRefresh) {
    mount(3);
    machine.virtual_disk_driver().set_diskpart_stuck(3, true);
    unmount(0, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(state.status, "source-online failed for disk 3: diskpart reported success but disk 3 is still offline");
    EXPECT_TRUE(state.mounts.empty());
}

TEST_F(ShadowStateTest, UninstallWaitsForTheMountsToGo) {
    mount(3);
    uninstall_shadow_driver(state, m);
    EXPECT_EQ(state.status, "uninstall: unmount the listed virtual disks first");
    EXPECT_EQ(state.driver_status.kind, Kind::Running);

    unmount(0, "\\\\.\\PhysicalDrive3");
    uninstall_shadow_driver(state, m);
    EXPECT_EQ(state.status, std::nullopt);
    EXPECT_EQ(state.driver_status.kind, Kind::NotInstalled);
    EXPECT_FALSE(std::filesystem::exists(staging()));
}

// A child that never ends is ended at its limit, and the mount fails with
// that: the worker is free for the next action, the disk left as is safe.
TEST_F(ShadowStateTest, AChildThatNeverEndsFailsAtItsLimit) {
    sim::ProgramAnswer hangs;
    hangs.never_ends = true;
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string status;
        std::string ended;
        bool left_offline;
    };
    const std::vector<Case> cases = {
        {"diskpart.exe",
         {},
         "mount: offline source disk 3 failed: diskpart.exe did not end within 120 s and was ended (run as admin?)",
         "end diskpart.exe after 120000 ms",
         false},
        // Ended part way, the attach may have made its virtual disk.
        {"imdisk.exe", attach_args(3),
         "mount: imdisk.exe did not end within 60 s and was ended (disk 3 stays offline: a virtual disk of it may "
         "exist)",
         "end imdisk.exe after 60000 ms", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        if (c.args.empty()) {
            machine.programs().answer_any(c.program, hangs);
        } else {
            machine.programs().answer(c.program, c.args, hangs);
        }
        effects();
        mount(3);
        EXPECT_EQ(state.status, c.status);
        EXPECT_TRUE(state.mounts.empty());
        EXPECT_EQ(offline(3), c.left_offline);
        const auto done = effects();
        EXPECT_NE(std::find(done.begin(), done.end(), c.ended), done.end());
        machine.programs().forget_answers(c.program);
    }
}

TEST_F(ShadowStateTest, FailuresKeepWhatWasThere) {
    mount(3);
    machine.programs().answer("imdisk.exe", {"-l"}, {5u, 0, "", ""});
    refresh_shadow_state(state, m);
    EXPECT_EQ(state.status, "list mounts: Access is denied. (os error 5)");
    EXPECT_EQ(state.mounts.size(), 1u);

    // A failed reinstallation keeps the status it had.
    ASSERT_TRUE(machine.virtual_disk_driver().stop("MarrowbyShadow"));
    machine.virtual_disk_driver().set_start_error(1275);
    install();
    EXPECT_EQ(state.status,
              "driver install failed: the driver's service MarrowbyShadow could not be started: This driver has been "
              "blocked from loading (os error 1275)");
    EXPECT_EQ(state.driver_status.kind, Kind::Running);
    EXPECT_FALSE(state.driver_busy);
}

}  // namespace
}  // namespace mwb::app
