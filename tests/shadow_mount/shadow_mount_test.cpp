// Listing, mounting and unmounting virtual disks through the simulated
// machine's virtual-disk control program, and the parsing of its output.

#include "shadow_mount/shadow_mount.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/le_bytes.hpp"
#include "shadow_fixture.hpp"
#include "shadow_mount/shadow_install.hpp"

namespace mwb::shadow_mount {
namespace {

namespace fs = std::filesystem;
using mwb::test::spit;

// Fixture with disks 3 (E) and 4 (F) and an installed driver. It uses EXPECT rather than ASSERT on
// the install status because gtest's fatal assertions cannot be used in a constructor. If the
// status is not usable, the failure is still reported, but the test goes on to run.
class ShadowMountTest : public test::ShadowFixture {
protected:
    ShadowMountTest() {
        add_disk(3, 'E');
        add_disk(4, 'F');
        auto status = shadow_install::install_driver(m);
        EXPECT_TRUE(status && status->usable());
        // The fixed clock makes time-based values predictable. The first mount's start time is
        // 1'700'000'000'000 ms, and that same figure names the shadow diff file
        // marrowby-shadow-disk3-1700000000000.dat.
        machine.set_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
        // The result is discarded on purpose. Reading the effects here drops the setup's own
        // effects, so a test's first effects() or control_runs() holds only what that test's calls
        // caused.
        effects();
    }
    // Diff files of shadow mounts go under the test directory's ProgramData tree.
    // ShadowAttachIsRetriedOnceOnAnUnknownOption checks that a file is created here.
    fs::path diffs() const { return dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo" / "shadow-diffs"; }
    // The runs of the control program, by their arguments.
    std::vector<std::string> control_runs() {
        std::vector<std::string> runs;
        // A run of the staged control program is recorded as run, the quoted executable path, then
        // a space. Cutting that prefix leaves only the arguments, for example "-l -u 0". Diskpart
        // runs, unit and disk effects do not start with the prefix and are dropped.
        const std::string prefix = "run \"" + platform::path_to_utf8(staged_exe()) + "\" ";
        for (const std::string& e : effects()) {
            if (e.starts_with(prefix)) runs.push_back(e.substr(prefix.size()));
        }
        return runs;
    }
};

// A read-only mount of disk 3 makes three runs: one attach per partition, a listing, then a query
// of the new unit 0. In the attach, -b 1048576 is the partition's byte offset and -s 1000 is the
// size the disk lists for it.
TEST_F(ShadowMountTest, MountTakesTheDiskOfflineAndAttachesItReadOnly) {
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_TRUE(mount) << mount.error().message();
    EXPECT_EQ(*mount, (std::vector<ShadowMount>{
                          {"\\\\.\\PhysicalDrive3", "E:", std::nullopt, 1'700'000'000'000, 0, MountMode::ReadOnly}}));
    EXPECT_TRUE(offline(3));
    // The unit reads the raw physical drive path, not an image file.
    EXPECT_EQ(machine.virtual_disk_driver().units().at(0).source, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(control_runs(),
              (std::vector<std::string>{"-a -t file -o ro,rem -f \\\\.\\PhysicalDrive3 -b 1048576 -s 1000 -m #:", "-l",
                                        "-l -u 0"}));
    // A second disk mounts beside it.
    auto second = mount_shadow(m, 4, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_TRUE(second) << second.error().message();
    ASSERT_EQ(second->size(), 1u);
    // The second disk gets the next free unit, 1, while unit 0 stays attached.
    EXPECT_EQ(second->front().device_number, 1u);
    auto listed = list_mounts(m, staged_exe());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // Here the listing reports 0 for the start time, which only the mount call knows. The mount
    // point is taken from the second mount rather than written out, because the driver picks the
    // letter.
    EXPECT_EQ((*listed)[1], (ShadowMount{"\\\\.\\PhysicalDrive4", second->front().mount_point, std::nullopt, 0, 1,
                                         MountMode::ReadOnly}));
}

// A disk with a partition table gets one unit per partition, each at the
// partition's offset, so that each letter shows its file system.
class PartitionedDiskTest : public ShadowMountTest {
protected:
    // Disk 5 copies disk 3 but carries two volumes. G is NTFS at 1u << 20 = 1048576 bytes and H is
    // FAT32 at 9u << 20 = 9437184 bytes, with sizes 4096 and 2048.
    PartitionedDiskTest() {
        sim::SimDisk d = *machine.disks().disk(3);
        d.number = 5;
        d.volumes = {{'G', "DATA", "NTFS", 4096, 10, 1u << 20}, {'H', "BOOT", "FAT32", 2048, 10, 9u << 20}};
        machine.disks().add(d);
        effects();
    }
    // Builds the exact argument list of one partition's attach on disk 5, given its byte offset
    // and size as strings. A canned answer matches only that single run.
    static std::vector<std::string> partition_args(const char* offset, const char* size) {
        return {"-a", "-t",   "file", "-o", "ro,rem", "-f", "\\\\.\\PhysicalDrive5",
                "-b", offset, "-s",   size, "-m",     "#:"};
    }
};

// Units are numbered from 0 in partition order. Each unit effect shows the partition's offset and
// the file system of its volume.
TEST_F(PartitionedDiskTest, EachPartitionGetsAUnitAtItsOffset) {
    auto mount = mount_shadow(m, 5, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_TRUE(mount) << mount.error().message();
    ASSERT_EQ(mount->size(), 2u);
    EXPECT_EQ((*mount)[0].device_number, 0u);
    EXPECT_EQ((*mount)[1].device_number, 1u);
    EXPECT_EQ((*mount)[0].mount_point, "G:");
    EXPECT_EQ((*mount)[1].mount_point, "H:");
    EXPECT_EQ(effects_starting({"unit "}),
              (std::vector<std::string>{
                  "unit 0 attached \\\\.\\PhysicalDrive5 at 1048576 as G: read-only (NTFS)",
                  "unit 1 attached \\\\.\\PhysicalDrive5 at 9437184 as H: read-only (FAT32)",
              }));
}

// A later partition's failed attach removes the units made before it, and
// only then gives the disk back.
TEST_F(PartitionedDiskTest, AFailedAttachRemovesTheOtherUnitsFirst) {
    // Only H's attach (offset 9437184, size 2048) fails. By then, unit 0 for G already exists and
    // must be removed.
    machine.programs().answer("imdisk.exe", partition_args("9437184", "2048"),
                              {std::nullopt, 1, "", "Access is denied.\r\n"});
    auto mount = mount_shadow(m, 5, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    // The message is the exit code plus the stderr text, with its trailing CRLF dropped.
    EXPECT_EQ(mount.error().message(), "imdisk attach failed (exit code 1): Access is denied.");
    EXPECT_TRUE(machine.virtual_disk_driver().units().empty());
    EXPECT_FALSE(offline(5));
    // Filtering on both prefixes shows the order. The disk goes offline, unit 0 is attached, then
    // detached, and only after that does the disk come back online. No unit still reads the disk
    // once it is online.
    EXPECT_EQ(effects_starting({"unit ", "disk 5 offline"}),
              (std::vector<std::string>{"disk 5 offline on",
                                        "unit 0 attached \\\\.\\PhysicalDrive5 at 1048576 as G: read-only (NTFS)",
                                        "unit 0 detached", "disk 5 offline off"}));

    // A unit that cannot be removed keeps the disk offline and says so.
    machine.programs().answer("imdisk.exe", {"-D", "-u", "0"}, {std::nullopt, 5, "", "Access is denied.\r\n"});
    // Now the cleanup detach of unit 0 fails as well, with exit code 5. The disk is left offline,
    // and the report tells the caller that a virtual disk may still exist.
    MountReport report;
    mount = mount_shadow(m, 5, MountMode::ReadOnly, staged_exe(), diffs(), &report);
    ASSERT_FALSE(mount);
    // The detach failure is nested in parentheses after the attach failure, together with the note
    // that the disk stays offline.
    EXPECT_EQ(mount.error().message(),
              "imdisk attach failed (exit code 1): Access is denied. (removing unit 0 of disk 5 failed: imdisk detach "
              "failed (exit code 5): Access is denied.; the disk stays offline)");
    EXPECT_TRUE(report.virtual_disk_may_exist);
    EXPECT_TRUE(offline(5));
}

// With no volumes listed, the mount stops before anything is done: the disk is not taken offline,
// nothing is run, and no effect is recorded.
TEST_F(ShadowMountTest, ADiskWithoutPartitionsIsNotTouched) {
    machine.disks().modify(4, [](sim::SimDisk& d) { d.volumes.clear(); });
    auto mount = mount_shadow(m, 4, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().message(), "disk 4 lists no partition to mount");
    EXPECT_FALSE(offline(4));
    EXPECT_TRUE(effects().empty());
}

TEST_F(ShadowMountTest, RefusalsRunNothing) {
    // Disk 0 is refused as the system disk with InvalidInput. The check comes before the
    // executable is looked for.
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
    // Listing and unmounting give the same NotFound message, but without the mount's pointer to
    // shadow_install::detect().
    auto list = list_mounts(m, missing);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "imdisk.exe not found at " + platform::path_to_utf8(missing));
    auto unmount = unmount_shadow(m, 0, missing);
    ASSERT_FALSE(unmount);
    EXPECT_EQ(unmount.error().message(), "imdisk.exe not found at " + platform::path_to_utf8(missing));
    EXPECT_TRUE(effects().empty());
}

// Diskpart's offline run reports success but leaves disk 3 online. The mount checks the disk's
// state afterwards and stops, so the control program never runs.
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
    // A writable disk with a read-write volume is refused before anything is taken offline.
    // Nothing runs and no effect is recorded.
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
    // Once the disk is read-only the mount proceeds. Taking it offline dismounts E:, whose
    // read-write flush the disk refuses, and that is the first effect recorded.
    ASSERT_TRUE(mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs()));
    EXPECT_EQ(effects().front(), "volume E: flush refused by read-only disk 3; dismounted");
}

// The failing attach prints on both streams. The message joins stdout and stderr with a single
// space, and the disk is brought back online afterwards.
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
    // The disk is offline before the mount starts. Its effects are cleared, so the loop below sees
    // only what the mount itself does.
    ASSERT_TRUE(machine.disks().set_offline(3, true));
    machine.clear_effects();
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 1, "", ""});
    MountReport report;
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs(), &report);
    ASSERT_FALSE(mount);
    EXPECT_EQ(mount.error().message(), "imdisk attach failed (exit code 1) (disk 3 stays offline, as it was before)");
    // The report records that the disk was offline before the mount. It does not flag a possible
    // virtual disk, because the attach exited with an error.
    EXPECT_TRUE(report.source_was_offline);
    EXPECT_FALSE(report.virtual_disk_may_exist);
    EXPECT_TRUE(offline(3));
    // The mount runs no diskpart script at all: the disk was already offline and is left that way.
    for (const std::string& e : machine.effects()) EXPECT_EQ(e.find("diskpart"), std::string::npos) << e;
}

TEST_F(ShadowMountTest, FailedAttachAndFailedOnlineReportBoth) {
    // Each request to the disk moves the clock (its state and layout before
    // the mount, its state after each diskpart run), so the online script
    // has a name of its own;
    // diskpart fails for that one only.
    machine.disks().modify(3, [](sim::SimDisk& d) { d.request_time = std::chrono::milliseconds(7); });
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 1, "Access is denied.\r\n", ""});
    // With 7 ms per disk request, the state and layout queries before the mount plus the state
    // check after the offline run add 21 ms. The online script is therefore named 1700000000000 +
    // 21.
    const std::string online_script = platform::path_to_utf8(temp() / "marrowby-diskpart-3-1700000000021.txt");
    machine.programs().answer("diskpart.exe", {"/s", online_script},
                              {std::nullopt, 1, "Virtual Disk Service error:\r\nThe device is not ready.\r\n", ""});
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    // Only the first line of diskpart's stdout appears in the message, and the disk stays offline.
    EXPECT_EQ(mount.error().message(),
              "imdisk attach failed (exit code 1): Access is denied."
              " (bringing disk 3 back online also failed: Virtual Disk Service error:)");
    EXPECT_TRUE(offline(3));
}

TEST_F(ShadowMountTest, ShadowAttachIsRetriedOnceOnAnUnknownOption) {
    // Every attach of disk 3 answers with usage text. The shadow attach is tried exactly twice,
    // then the mount fails.
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 1, "Usage: imdisk -a ...\r\n", ""});
    auto mount = mount_shadow(m, 3, MountMode::Shadow, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    EXPECT_EQ(control_runs().size(), 2u);
    // The diff file was created empty and stays.
    EXPECT_TRUE(fs::exists(diffs() / "marrowby-shadow-disk3-1700000000000.dat"));
    // The diff file is named from the disk number and the mount time. It is created before the
    // attach and is not deleted when the attach fails.
    EXPECT_EQ(fs::file_size(diffs() / "marrowby-shadow-disk3-1700000000000.dat"), 0u);
}

TEST_F(ShadowMountTest, UnitFromTheListingWhenTheAttachPrintsNone) {
    // A unit whose source differs from disk 3's path only in letter case already exists. The mount
    // finds it through the listing and takes unit 6 and letter K from it.
    machine.virtual_disk_driver().add_unit(6, {"\\\\.\\physicaldrive3", 'K'});
    // The attach succeeds but prints no unit number.
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 0, "Done.\r\n", ""});
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_TRUE(mount) << mount.error().message();
    ASSERT_EQ(mount->size(), 1u);
    EXPECT_EQ(mount->front().device_number, 6u);
    EXPECT_EQ(mount->front().mount_point, "K:");
}

TEST_F(ShadowMountTest, UnparsableUnitKeepsTheDiskOffline) {
    machine.programs().answer("imdisk.exe", attach_args(3), {std::nullopt, 0, "Done.\r\n", ""});
    auto mount = mount_shadow(m, 3, MountMode::ReadOnly, staged_exe(), diffs());
    ASSERT_FALSE(mount);
    // The listing holds no unit for disk 3, so it is unknown whether one exists. The disk stays
    // offline, and the raw attach stdout, CRLF included, is added to the message.
    EXPECT_EQ(mount.error().message(),
              "imdisk attach reported success but device number could not be parsed - check `" +
                  platform::path_to_utf8(staged_exe()) + " -l` manually. attach stdout: Done.\r\n");
    EXPECT_TRUE(offline(3));
}

TEST_F(ShadowMountTest, ListingTranscripts) {
    // A listing that fails with blank stdout yields an empty list, not an error.
    machine.programs().answer("imdisk.exe", {"-l"}, {std::nullopt, 1, " \r\n", "driver not loaded"});
    auto none = list_mounts(m, staged_exe());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // The listing names unit 2 twice, +7, a nonsense line and 8. Unit 2 is queried once, the
    // nonsense line is skipped, and +7 is read as 7.
    machine.programs().answer(
        "imdisk.exe", {"-l"},
        {std::nullopt, 0, "\\Device\\ImDisk2\r\n+7\r\n\\Device\\ImDisk2\r\nnonsense\r\n8\r\n", ""});
    // Unit 2 prints both Mount point: G: and Drive letter: H, and the result is H:. Its Diff file
    // line makes the mode Shadow even though Flags shows ro.
    machine.programs().answer("imdisk.exe", {"-l", "-u", "2"},
                              {std::nullopt, 0,
                               "Image file: \\\\.\\PhysicalDrive3\r\nMount point: G:\r\nFlags: ro\r\n"
                               "Drive letter: H\r\nDiff file: C:\\d\\x.dat\r\n",
                               ""});
    // Unit 7's query fails. Unit 8 has an empty file name and no mount point. Neither appears in
    // the result.
    machine.programs().answer("imdisk.exe", {"-l", "-u", "7"}, {std::nullopt, 1, "Size: 10 bytes\r\n", ""});
    machine.programs().answer("imdisk.exe", {"-l", "-u", "8"},
                              {std::nullopt, 0, "Filename:   \r\nMountpoint: none\r\n", ""});
    auto listed = list_mounts(m, staged_exe());
    ASSERT_TRUE(listed);
    // Listed units carry 0 as their start time.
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
    // A refused detach fails with the exit code and the trimmed stderr. In contrast, unit 0 was
    // already gone, and its second unmount still succeeds.
    machine.programs().answer("imdisk.exe", {"-D", "-u", "5"}, {std::nullopt, 2, "", "Access is denied.\r\n"});
    auto r = unmount_shadow(m, 5, staged_exe());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "imdisk detach failed (exit code 2): Access is denied.");
}

TEST(ShadowMountParsing, DeviceNumbers) {
    EXPECT_EQ(parse_device_number("\\Device\\ImDisk12"), 12u);
    // Thirteen digits after the device prefix are rejected instead of read as a number.
    EXPECT_EQ(parse_device_number("\\Device\\ImDisk" + std::string(13, '1')), std::nullopt);
    // Without a usable number after the imdisk prefix, the number after the word device is taken.
    // For example, "Created device 1" gives 1.
    EXPECT_EQ(parse_device_number("imdiskX then device number 4"), 4u);
    EXPECT_EQ(parse_device_number("Created device 1: E: -> x"), 1u);
    // A line break between device and the digits prevents the match.
    EXPECT_EQ(parse_device_number("device\n5"), std::nullopt);
    // An overlong number after the prefix falls through to "device 3".
    EXPECT_EQ(parse_device_number("imdisk99999999999 device 3"), 3u);
    EXPECT_EQ(parse_device_number("nothing here"), std::nullopt);
}

// DRIVE_LAYOUT_INFORMATION_EX bytes: 48 bytes of header, 144 per entry.
struct LayoutEntry {
    // Style 0 is MBR and 1 is GPT. A header style of 2 is what the raw-disk case below uses.
    std::uint32_t style = 0;  // 0 MBR, 1 GPT
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t number = 0;
    std::string type;  // the MBR type byte, or the GPT type GUID's 16 bytes
};
std::string layout_bytes(std::uint32_t style, const std::vector<LayoutEntry>& entries) {
    // The buffer is zero-filled. For example, two entries make 48 + 288 = 336 bytes, and the
    // second entry starts at 192.
    std::string bytes(48 + 144 * entries.size(), '\0');
    le::write<std::uint32_t>(bytes, 0, style);
    le::write<std::uint32_t>(bytes, 4, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 48 + 144 * i;
        le::write<std::uint32_t>(bytes, at, entries[i].style);
        le::write<std::uint64_t>(bytes, at + 8, entries[i].offset);
        le::write<std::uint64_t>(bytes, at + 16, entries[i].length);
        le::write<std::uint32_t>(bytes, at + 24, entries[i].number);
        // The type bytes overwrite the start of the 16-byte type area, 32 bytes into the entry. A
        // one-byte MBR type leaves the rest zero.
        bytes.replace(at + 32, entries[i].type.size(), entries[i].type);
    }
    return bytes;
}

TEST(ShadowMountParsing, DriveLayouts) {
    // MBR: unused slots, an extended partition's container and an empty
    // entry hold no file system; a logical partition does.
    auto mbr = parse_drive_layout(layout_bytes(0, {{0, 1 << 20, 4096, 1, "\x07"},
                                                   {0, 0, 0, 0, std::string(1, '\0')},
                                                   {0, 2 << 20, 8192, 2, "\x0F"},
                                                   {0, 3 << 20, 100, 5, "\x0C"},
                                                   {0, 4 << 20, 0, 6, "\x07"}}));
    ASSERT_TRUE(mbr) << mbr.error().message();
    // Only the entries numbered 1 and 5 are kept. The zeroed slot, the extended container and the
    // zero-length entry numbered 6 are dropped.
    EXPECT_EQ(*mbr, (std::vector<Partition>{{1, 1 << 20, 4096}, {5, 3 << 20, 100}}));

    // GPT: the Microsoft reserved partition is left out, a basic data one kept.
    const std::string reserved("\x16\xE3\xC9\xE3\x5C\x0B\xB8\x4D\x81\x7D\xF9\x2D\xF0\x02\x15\xAE", 16);
    const std::string basic_data("\xA2\xA0\xD0\xEB\xE5\xB9\x33\x44\x87\xC0\x68\xB6\xB7\x26\x99\xC7", 16);
    auto gpt =
        parse_drive_layout(layout_bytes(1, {{1, 17408, 1 << 20, 1, reserved}, {1, 16 << 20, 1 << 30, 2, basic_data}}));
    ASSERT_TRUE(gpt) << gpt.error().message();
    // Only the second entry survives; the first is left out by its type.
    EXPECT_EQ(*gpt, (std::vector<Partition>{{2, 16 << 20, 1 << 30}}));

    // A raw disk lists none.
    auto raw = parse_drive_layout(layout_bytes(2, {{0, 0, 100, 1, "\x07"}}));
    // A header style of 2 yields no partitions even though one entry is present.
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->empty());

    // A count beyond the bytes, and a short answer, are errors.
    std::string overcount = layout_bytes(0, {{0, 1 << 20, 4096, 1, "\x07"}});
    // The count is raised to 3, but the bytes hold only one entry (192 bytes where 480 would be
    // needed). Three bytes are shorter than the 48-byte header.
    le::write<std::uint32_t>(overcount, 4, 3);
    EXPECT_EQ(parse_drive_layout(overcount).error().message(), "the drive layout lists 3 partitions but holds fewer");
    EXPECT_EQ(parse_drive_layout("\0\0\0").error().message(), "short answer to the drive layout query");
}

TEST(ShadowMountParsing, MountValues) {
    // A letter with or without a colon, after a space or at the end of a word, becomes an
    // upper-case letter plus colon, for example "e" gives E:. "XE:", "none" and an empty value
    // give nothing.
    EXPECT_EQ(parse_mount_value(" E:"), "E:");
    EXPECT_EQ(parse_mount_value("e"), "E:");
    EXPECT_EQ(parse_mount_value("Disk E"), "E:");
    EXPECT_EQ(parse_mount_value("XE:"), std::nullopt);
    EXPECT_EQ(parse_mount_value(" none"), std::nullopt);
    EXPECT_EQ(parse_mount_value(""), std::nullopt);
    EXPECT_EQ(parse_mount_value("(f-drive)"), "F:");
    // The letter after the created unit is taken. When that line shows (none), a later Mounted at
    // line supplies it. Output without a letter gives nothing.
    EXPECT_EQ(parse_attach_output("Creating device...\r\nCreated device 1: E: -> \\\\.\\PhysicalDrive3\r\n"), "E:");
    EXPECT_EQ(parse_attach_output("Created device 1: (none)\r\nMounted at G:\r\n"), "G:");
    EXPECT_EQ(parse_attach_output("Done.\r\n"), std::nullopt);
}

TEST(ShadowMountParsing, OutputForMessages) {
    // A part made only of whitespace is dropped. Two non-blank parts are joined by a newline with
    // their inner spaces kept.
    EXPECT_EQ(join_output({"out", " \n", 1, false}), "out");
    EXPECT_EQ(join_output({"\t", "err", 1, false}), "err");
    EXPECT_EQ(join_output({"out ", " err", 1, false}), "out \n err");
    // Exactly 240 characters pass unchanged.
    EXPECT_EQ(truncate_output(std::string(240, 'x')), std::string(240, 'x'));
    std::string long_text;
    for (int i = 0; i < 241; ++i) long_text += "\u00e9";
    std::string cut;
    for (int i = 0; i < 240; ++i) cut += "\u00e9";
    // 241 two-byte characters are cut to 240 whole characters, followed by "...".
    EXPECT_EQ(truncate_output(long_text), cut + "...");
}

}  // namespace
}  // namespace mwb::shadow_mount
