// Listing, mounting and unmounting virtual disks through the simulated
// machine's virtual-disk control program, and the parsing of its output.

#include "shadow_mount/shadow_mount.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "shadow_fixture.hpp"
#include "shadow_mount/shadow_install.hpp"

namespace mwb::shadow_mount {
namespace {

namespace fs = std::filesystem;
using mwb::test::spit;

const std::vector<std::string> attach_args(std::uint32_t disk) {
    return {"-a", "-t", "file", "-o", "ro,rem", "-f", "\\\\.\\PhysicalDrive" + std::to_string(disk), "-m", "#:"};
}

class ShadowMountTest : public test::ShadowFixture {
protected:
    ShadowMountTest() {
        add_disk(3, 'E');
        add_disk(4, 'F');
        auto status = shadow_install::install_driver(m);
        EXPECT_TRUE(status && status->usable());
        machine.set_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
        effects();
    }
    fs::path diffs() const { return dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo" / "shadow-diffs"; }
    // The runs of the control program, by their arguments.
    std::vector<std::string> control_runs() {
        std::vector<std::string> runs;
        const std::string prefix = "run \"" + platform::path_to_utf8(staged_exe()) + "\" ";
        for (const std::string& e : effects()) {
            if (e.starts_with(prefix)) runs.push_back(e.substr(prefix.size()));
        }
        return runs;
    }
};

TEST_F(ShadowMountTest, MountTakesTheDiskOfflineAndAttachesItReadOnly) {
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_TRUE(mount) << mount.error().message();
    EXPECT_EQ(*mount,
              (ShadowMount{"\\\\.\\PhysicalDrive3", "E:", std::nullopt, 1'700'000'000'000, 0, MountMode::ReadOnly}));
    EXPECT_TRUE(offline(3));
    EXPECT_EQ(machine.virtual_disk_driver().units().at(0).source, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(control_runs(),
              (std::vector<std::string>{"-a -t file -o ro,rem -f \\\\.\\PhysicalDrive3 -m #:", "-l", "-l -u 0"}));
    // A second disk mounts beside it.
    auto second = mount_shadow(m, 4, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->device_number, 1u);
    auto listed = list_mounts(m, staged_exe());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[1],
              (ShadowMount{"\\\\.\\PhysicalDrive4", second->mount_point, std::nullopt, 0, 1, MountMode::ReadOnly}));
}

TEST_F(ShadowMountTest, RefusalsRunNothing) {
    auto zero = mount_shadow(m, 0, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(zero.error().message(), "refusing to mount PhysicalDrive0 (system disk)");
    const fs::path missing = dir.path() / "nowhere" / "imdisk.exe";
    auto no_exe = mount_shadow(m, 3, MountMode::ReadOnly, missing, diffs());
    ASSERT_FALSE(no_exe);
    EXPECT_EQ(no_exe.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(no_exe.error().message(), "imdisk.exe not found at " + platform::path_to_utf8(missing) +
                                            " - shadow_install::detect() should have surfaced this");
    auto list = list_mounts(m, missing);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "imdisk.exe not found at " + platform::path_to_utf8(missing));
    auto unmount = unmount_shadow(m, 0, missing);
    ASSERT_FALSE(unmount);
    EXPECT_EQ(unmount.error().message(), "imdisk.exe not found at " + platform::path_to_utf8(missing));
    EXPECT_TRUE(effects().empty());
}

TEST_F(ShadowMountTest, OfflineFailureStopsBeforeTheAttach) {
    machine.virtual_disk_driver().set_diskpart_stuck(3, true);
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().message(),
              "offline source disk 3 failed: diskpart reported success but disk 3 is still online (run as admin?)");
    EXPECT_TRUE(control_runs().empty());
}

// Going offline dismounts the volumes, and a read-write mount flushes to the
// disk as it goes: a writable disk is never taken offline by a mount.
TEST_F(ShadowMountTest, AWritableDiskIsNotTakenOffline) {
    machine.disks().modify(3, [](sim::SimDisk& d) {
        d.read_only = false;
        d.volumes[0].mount = sim::SimMount::read_write;
    });
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().message(), "disk 3 is writable: it is switched read-only before it is taken offline");
    EXPECT_FALSE(offline(3));
    EXPECT_TRUE(effects().empty());

    // Read-only, its read-write mount's flush is refused by the disk.
    machine.disks().modify(3, [](sim::SimDisk& d) { d.read_only = true; });
    ASSERT_TRUE(mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs()));
    EXPECT_EQ(effects().front(), "volume E: flush refused by read-only disk 3; dismounted");
}

TEST_F(ShadowMountTest, FailedAttachBringsTheDiskBackOnline) {
    machine.programs().answer(
        "imdisk.exe", attach_args(3),
        {std::nullopt, 1, "Creating device...\r\n", "Error creating virtual disk: Access is denied.\r\n"});
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().message(),
              "imdisk attach failed (exit code 1): Creating device... Error creating virtual disk: Access is denied.");
    EXPECT_FALSE(offline(3));
    EXPECT_EQ(control_runs().size(), 1u);  // a read-only attach is never repeated
}

TEST_F(ShadowMountTest, AFailedAttachOnAnOfflineDiskLeavesItOffline) {
    ASSERT_TRUE(machine.disks().set_offline(3, true));
    machine.clear_effects();
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 1, "", ""});
    MountReport report;
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs(), &report);
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().message(), "imdisk attach failed (exit code 1) (disk 3 stays offline, as it was before)");
    EXPECT_TRUE(report.source_was_offline);
    EXPECT_FALSE(report.virtual_disk_may_exist);
    EXPECT_TRUE(offline(3));
    for (const std::string& e : machine.effects()) EXPECT_EQ(e.find("diskpart"), std::string::npos) << e;
}

TEST_F(ShadowMountTest, FailedAttachAndFailedOnlineReportBoth) {
    // Each read of the disk's state moves the clock (before the mount and
    // after each diskpart run), so the online script has a name of its own;
    // diskpart fails for that one only.
    machine.disks().modify(3, [](sim::SimDisk& d) { d.request_time = std::chrono::milliseconds(7); });
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 1, "Access is denied.\r\n", ""});
    const std::string online_script = platform::path_to_utf8(temp() / "marrowby-diskpart-3-1700000000014.txt");
    machine.programs().answer("diskpart.exe", {"/s", online_script},
                              {std::nullopt, 1, "Virtual Disk Service error:\r\nThe device is not ready.\r\n", ""});
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().message(),
              "imdisk attach failed (exit code 1): Access is denied."
              " (bringing disk 3 back online also failed: Virtual Disk Service error:)");
    EXPECT_TRUE(offline(3));
}

TEST_F(ShadowMountTest, ShadowAttachIsRetriedOnceOnAnUnknownOption) {
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 1, "Usage: imdisk -a ...\r\n", ""});
    auto mount = mount_shadow(m, 3, MountMode::Shadow, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    EXPECT_EQ(control_runs().size(), 2u);
    // The diff file was created empty and stays.
    EXPECT_TRUE(fs::exists(diffs() / "marrowby-shadow-disk3-1700000000000.dat"));
    EXPECT_EQ(fs::file_size(diffs() / "marrowby-shadow-disk3-1700000000000.dat"), 0u);
}

TEST_F(ShadowMountTest, UnitFromTheListingWhenTheAttachPrintsNone) {
    machine.virtual_disk_driver().add_unit(6, {"\\\\.\\physicaldrive3", 'K'});
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 0, "Done.\r\n", ""});
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_TRUE(mount) << mount.error().message();
    EXPECT_EQ(mount->device_number, 6u);
    EXPECT_EQ(mount->mount_point, "K:");
}

TEST_F(ShadowMountTest, UnparsableUnitKeepsTheDiskOffline) {
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 0, "Done.\r\n", ""});
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().message(),
              "imdisk attach reported success but device number could not be parsed - check `" +
                  platform::path_to_utf8(staged_exe()) + " -l` manually. attach stdout: Done.\r\n");
    EXPECT_TRUE(offline(3));
}

TEST_F(ShadowMountTest, ListingTranscripts) {
    machine.programs().answer("imdisk.exe", {"-l"}, {std::nullopt, 1, " \r\n", "driver not loaded"});
    auto none = list_mounts(m, staged_exe());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    machine.programs().answer(
        "imdisk.exe", {"-l"},
        {std::nullopt, 0, "\\Device\\ImDisk2\r\n+7\r\n\\Device\\ImDisk2\r\nnonsense\r\n8\r\n", ""});
    machine.programs().answer("imdisk.exe", {"-l", "-u", "2"},
                              {std::nullopt, 0,
                               "Image file: \\\\.\\PhysicalDrive3\r\nMount point: G:\r\nFlags: ro\r\n"
                               "Drive letter: H\r\nDiff file: C:\\d\\x.dat\r\n",
                               ""});
    machine.programs().answer("imdisk.exe", {"-l", "-u", "7"}, {std::nullopt, 1, "Size: 10 bytes\r\n", ""});
    machine.programs().answer("imdisk.exe", {"-l", "-u", "8"},
                              {std::nullopt, 0, "Filename:   \r\nMountpoint: none\r\n", ""});
    auto listed = list_mounts(m, staged_exe());
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<ShadowMount>{{"\\\\.\\PhysicalDrive3", "H:",
                                                  platform::path_from_utf8("C:\\d\\x.dat"), 0, 2, MountMode::Shadow}}));
    EXPECT_EQ(control_runs(), (std::vector<std::string>{"-l", "-l", "-l -u 2", "-l -u 7", "-l -u 8"}));
}

TEST_F(ShadowMountTest, UnmountTranscripts) {
    ASSERT_TRUE(mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs()));
    ASSERT_TRUE(unmount_shadow(m, 0, staged_exe()));
    EXPECT_TRUE(machine.virtual_disk_driver().units().empty());
    // A unit that is gone already counts as removed.
    EXPECT_TRUE(unmount_shadow(m, 0, staged_exe()));
    machine.programs().answer("imdisk.exe", {"-D", "-u", "5"}, {std::nullopt, 2, "", "Access is denied.\r\n"});
    auto r = unmount_shadow(m, 5, staged_exe());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "imdisk detach failed (exit code 2): Access is denied.");
}

TEST(ShadowMountParsing, DeviceNumbers) {
    EXPECT_EQ(parse_device_number("\\Device\\ImDisk12"), 12u);
    EXPECT_EQ(parse_device_number("\\Device\\ImDisk" + std::string(13, '1')), std::nullopt);
    EXPECT_EQ(parse_device_number("imdiskX then device number 4"), 4u);
    EXPECT_EQ(parse_device_number("Created device 1: E: -> x"), 1u);
    EXPECT_EQ(parse_device_number("device\n5"), std::nullopt);
    EXPECT_EQ(parse_device_number("imdisk99999999999 device 3"), 3u);
    EXPECT_EQ(parse_device_number("nothing here"), std::nullopt);
}

TEST(ShadowMountParsing, MountValues) {
    EXPECT_EQ(parse_mount_value(" E:"), "E:");
    EXPECT_EQ(parse_mount_value("e"), "E:");
    EXPECT_EQ(parse_mount_value("Disk E"), "E:");
    EXPECT_EQ(parse_mount_value("XE:"), std::nullopt);
    EXPECT_EQ(parse_mount_value(" none"), std::nullopt);
    EXPECT_EQ(parse_mount_value(""), std::nullopt);
    EXPECT_EQ(parse_mount_value("(f-drive)"), "F:");
    EXPECT_EQ(parse_attach_output("Creating device...\r\nCreated device 1: E: -> \\\\.\\PhysicalDrive3\r\n"), "E:");
    EXPECT_EQ(parse_attach_output("Created device 1: (none)\r\nMounted at G:\r\n"), "G:");
    EXPECT_EQ(parse_attach_output("Done.\r\n"), std::nullopt);
}

TEST(ShadowMountParsing, OutputForMessages) {
    EXPECT_EQ(join_output({"out", " \n", 1, false}), "out");
    EXPECT_EQ(join_output({"\t", "err", 1, false}), "err");
    EXPECT_EQ(join_output({"out ", " err", 1, false}), "out \n err");
    EXPECT_EQ(truncate_output(std::string(240, 'x')), std::string(240, 'x'));
    std::string long_text;
    for (int i = 0; i < 241; ++i) long_text += "\u00e9";
    std::string cut;
    for (int i = 0; i < 240; ++i) cut += "\u00e9";
    EXPECT_EQ(truncate_output(long_text), cut + "...");
}

}  // namespace
}  // namespace mwb::shadow_mount
