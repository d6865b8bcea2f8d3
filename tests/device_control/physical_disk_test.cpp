#include "device_control/physical_disk.hpp"

#include <gtest/gtest.h>

#include "common/le_bytes.hpp"
#include "platform/sim/machine.hpp"
#include "support/recording_device_io.hpp"
#include "support/temp_dir.hpp"

namespace mwb {
namespace {

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

TEST(DiskRequests, BytesOfTheRequests) {
    // Version 40, Persist FALSE, Reserved1 0, Attributes, AttributesMask 2, Reserved2 0.
    EXPECT_EQ(hex(set_disk_attributes_request(true)),
              "28000000"
              "00"
              "000000"
              "0200000000000000"
              "0200000000000000"
              "00000000000000000000000000000000");
    EXPECT_EQ(hex(set_disk_attributes_request(false)),
              "28000000"
              "00"
              "000000"
              "0000000000000000"
              "0200000000000000"
              "00000000000000000000000000000000");
    EXPECT_EQ(hex(storage_property_query_request()), "000000000000000000000000");
    EXPECT_EQ(physical_drive_path(0), "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(physical_drive_path(4294967295u), "\\\\.\\PhysicalDrive4294967295");
}

// A descriptor of `size` bytes whose serial bytes sit at `offset`.
std::string descriptor(std::uint32_t size, std::uint32_t offset, std::string_view serial) {
    std::string d(size, '\0');
    le::write<std::uint32_t>(d, 4, size);
    le::write<std::uint32_t>(d, 24, offset);
    for (std::size_t i = 0; i < serial.size() && offset + i < size; ++i) d[offset + i] = serial[i];
    return d;
}

TEST(DiskSerial, ReadFromTheDescriptor) {
    struct Case {
        std::string bytes;
        std::string serial;
    } cases[] = {
        {descriptor(64, 40, "  AB12  "), "AB12"},
        {descriptor(64, 40, "   "), ""},
        {descriptor(64, 40, "ab12\0XYZ"), "ab12"},  // case kept, cut at the first zero byte
        {descriptor(44, 40, "WXYZ"), "WXYZ"},       // no zero byte: read up to Size
        {descriptor(64, 0, "AB12"), ""},            // no serial
        {descriptor(64, 64, ""), ""},               // offset equal to Size
        {descriptor(64, 40,
                    "\xFF"
                    "A"),
         "\xEF\xBF\xBD"
         "A"},  // invalid UTF-8 replaced
        {descriptor(64, 40,
                    "\xE3\x80\x80"
                    "S1\t"),
         "S1"},  // every Unicode white space trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial_from_descriptor(c.bytes, *le::read<std::uint32_t>(c.bytes, 4)), c.serial) << hex(c.bytes);
    }
}

class PhysicalDiskTest : public ::testing::Test {
protected:
    PhysicalDiskTest() : machine_(dir_.path()), io_(machine_.disks()) {
        machine_.set_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
        sim::SimDisk d;
        d.number = 2;
        d.interface_path = sim::SimDisk::usbstor_path("AB12");
        d.descriptor = sim::SimDisk::descriptor_with_serial(" 4C530001 ");
        d.request_time = std::chrono::milliseconds(7);
        machine_.disks().add(d);
    }

    test::TempDir dir_;
    sim::Machine machine_;
    test::RecordingDeviceIo io_;
};

TEST_F(PhysicalDiskTest, SerialNeedsASecondRequestForTheWholeDescriptor) {
    // The serial sits past the first 36 bytes, so only the second request reaches it.
    EXPECT_EQ(query_disk_serial(io_, 2), "4C530001");
    EXPECT_EQ(io_.opens, (decltype(io_.opens){{"\\\\.\\PhysicalDrive2", platform::DeviceAccess::ReadWrite}}));

    machine_.disks().modify(2, [](sim::SimDisk& d) { d.descriptor = descriptor(35, 0, ""); });
    EXPECT_EQ(query_disk_serial(io_, 2), "");  // shorter than 36 bytes
    machine_.disks().modify(2, [](sim::SimDisk& d) { d.refused_requests[platform::ioctl_storage_query_property] = 1; });
    auto refused = query_disk_serial(io_, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Incorrect function. (os error 1)");
    auto missing = query_disk_serial(io_, 9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().os_code(), 2);
}

// The device names the descriptor's size; the answer is read within 64 KiB
// whatever it claims, and a serial beyond that is not read.
TEST_F(PhysicalDiskTest, TheDescriptorIsReadWithinAFixedLimit) {
    const struct {
        std::uint32_t offset;
        const char* serial;
    } cases[] = {{100, "S1"}, {65535, "S"}, {70000, ""}};  // cut at the limit, or beyond it
    for (const auto& c : cases) {
        std::string d = descriptor(70010, c.offset, "S1");
        le::write<std::uint32_t>(d, 4, 0xFFFFFFF0u);  // claims nearly 4 GiB
        machine_.disks().modify(2, [&](sim::SimDisk& disk) { disk.descriptor = d; });
        EXPECT_EQ(query_disk_serial(io_, 2), c.serial) << c.offset;
    }
}

TEST_F(PhysicalDiskTest, ReadOnlyIsSetAndClearedWithItsTimes) {
    machine_.disks().modify(2, [](sim::SimDisk& d) { d.offline = true; });
    auto set = set_disk_read_only(io_, machine_.clock(), 2, true, 1'699'999'999'000);
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(*set, (BlockTiming{1'699'999'999'000, 1'700'000'000'000, 1'700'000'000'007, {}}));
    EXPECT_TRUE(machine_.disks().disk(2)->read_only);

    // The read-back (the attribute, then writability) follows the times.
    auto cleared = set_disk_read_only(io_, machine_.clock(), 2, false, 5);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, (BlockTiming{5, 1'700'000'000'021, 1'700'000'000'028, {}}));
    EXPECT_FALSE(machine_.disks().disk(2)->read_only);
    EXPECT_TRUE(machine_.disks().disk(2)->offline);  // only the read-only bit is in the mask
    EXPECT_EQ(machine_.effects(), (std::vector<std::string>{"disk 2 read-only on", "disk 2 read-only off"}));
    EXPECT_EQ(io_.opens.front(),
              std::make_pair(std::string("\\\\.\\PhysicalDrive2"), platform::DeviceAccess::ReadWrite));
}

// The attribute does not reach a file system mounted already: each mounted
// volume of the disk is locked and dismounted, so that it mounts read-only at
// its next open; after an unblock, so that it mounts writable again.
TEST_F(PhysicalDiskTest, ASwitchDismountsTheDisksMountedVolumes) {
    machine_.disks().modify(2, [](sim::SimDisk& d) {
        d.volumes = {{'F', "", "NTFS", 100, 0, 1 << 20, sim::SimMount::read_write, false},
                     {'G', "", "NTFS", 100, 0, 2 << 20, sim::SimMount::not_mounted, false},
                     {'H', "", "exFAT", 100, 0, 3 << 20, sim::SimMount::read_write, true}};
    });
    sim::SimDisk other;
    other.number = 3;
    other.volumes = {{'E', "", "NTFS", 100, 0, 1 << 20, sim::SimMount::read_write, false}};
    machine_.disks().add(other);

    auto set = set_disk_read_only(io_, machine_.clock(), 2, true, 0);
    ASSERT_TRUE(set) << set.error().message();
    const std::vector<VolumeDismount> found = {{"F:", std::nullopt}, {"H:", "Access is denied. (os error 5)"}};
    EXPECT_EQ(set->mounted_volumes, found);
    EXPECT_TRUE(any_volume_held(*set));
    EXPECT_EQ(volume_dismount_text(found[0], true), "volume F: was mounted before the block; dismounted");
    EXPECT_EQ(volume_dismount_text(found[1], true),
              "volume H: was mounted before the block; held open, not dismounted: Access is denied. (os error 5)");
    ASSERT_TRUE(machine_.disks().mount('F'));
    ASSERT_TRUE(machine_.disks().mount('G'));
    EXPECT_EQ(machine_.effects(), (std::vector<std::string>{
                                      "disk 2 read-only on", "volume F: flush refused by read-only disk 2; dismounted",
                                      "volume F: mounted read-only", "volume G: mounted read-only"}));
    EXPECT_EQ(machine_.disks().disk(3)->volumes[0].mount, sim::SimMount::read_write) << "another disk's volume";

    auto cleared = set_disk_read_only(io_, machine_.clock(), 2, false, 0);
    ASSERT_TRUE(cleared) << cleared.error().message();
    ASSERT_EQ(cleared->mounted_volumes.size(), 3u);
    EXPECT_EQ(volume_dismount_text(cleared->mounted_volumes[0], false), "volume F: dismounted to mount writable");
    EXPECT_EQ(volume_dismount_text(cleared->mounted_volumes[2], false),
              "volume H: held open, re-plug to write: Access is denied. (os error 5)");
    ASSERT_TRUE(machine_.disks().mount('F'));
    EXPECT_EQ(machine_.effects().back(), "volume F: mounted read-write: dirty bit set");
}

// A request the disk accepts is a block only when it reads back.
TEST_F(PhysicalDiskTest, ABlockThatDoesNotReadBackFails) {
    struct Case {
        std::function<void(sim::SimDisk&)> disk;
        std::string message;
    } cases[] = {
        {[](sim::SimDisk& d) { d.ignores_read_only = true; }, "disk 2 does not read back read-only after the request"},
        {[](sim::SimDisk& d) { d.refused_requests[platform::ioctl_disk_get_disk_attributes] = 1; },
         "disk 2: the attribute could not be read back: Incorrect function. (os error 1)"},
        {[](sim::SimDisk& d) { d.refused_requests[platform::ioctl_disk_is_writable] = 1; },
         "disk 2: the attribute could not be read back: Incorrect function. (os error 1)"},
    };
    for (const auto& c : cases) {
        machine_.disks().modify(2, [&](sim::SimDisk& d) {
            d = sim::SimDisk{};
            c.disk(d);
        });
        auto set = set_disk_read_only(io_, machine_.clock(), 2, true, 0);
        ASSERT_FALSE(set) << c.message;
        EXPECT_EQ(set.error().message(), c.message);
    }
}

TEST_F(PhysicalDiskTest, DiskZeroIsNotSpecial) {
    sim::SimDisk system_disk;
    system_disk.number = 0;
    system_disk.bus = "NVMe";
    machine_.disks().add(system_disk);
    ASSERT_TRUE(set_disk_read_only(io_, machine_.clock(), 0, true, 0));
    EXPECT_EQ(machine_.effects(), (std::vector<std::string>{"disk 0 read-only on"}));
}

TEST_F(PhysicalDiskTest, FailuresReturnNoTimes) {
    auto missing = set_disk_read_only(io_, machine_.clock(), 7, true, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "The system cannot find the file specified. (os error 2)");

    machine_.disks().modify(2,
                            [](sim::SimDisk& d) { d.refused_requests[platform::ioctl_disk_set_disk_attributes] = 19; });
    auto refused = set_disk_read_only(io_, machine_.clock(), 2, true, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code(), 19);
    EXPECT_FALSE(machine_.disks().disk(2)->read_only);
    EXPECT_TRUE(machine_.effects().empty());
}

TEST_F(PhysicalDiskTest, PerformanceCounters) {
    machine_.disks().modify(2, [](sim::SimDisk& d) {
        d.counters.bytes_written = 1 << 20;
        d.counters.write_count = 16;
    });
    auto p = query_disk_performance(io_, 2);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->bytes_written, 1 << 20);
    EXPECT_EQ(p->write_count, 16u);
    EXPECT_EQ(p->storage_device_number, 2u);
    EXPECT_EQ(p->storage_manager_name, "PartMgr");
    EXPECT_EQ(io_.opens.back(),
              std::make_pair(std::string("\\\\.\\PhysicalDrive2"), platform::DeviceAccess::QueryOnly));

    auto missing = query_disk_performance(io_, 8);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST(DiskPerformanceRecord, EveryFieldAtItsOffset) {
    std::string b(88, '\0');
    le::write<std::int64_t>(b, 0, 1);
    le::write<std::int64_t>(b, 8, -2);
    le::write<std::int64_t>(b, 16, 3);
    le::write<std::int64_t>(b, 24, 4);
    le::write<std::int64_t>(b, 32, 5);
    le::write<std::uint32_t>(b, 40, 6);
    le::write<std::uint32_t>(b, 44, 7);
    le::write<std::uint32_t>(b, 48, 8);
    le::write<std::uint32_t>(b, 52, 9);
    le::write<std::int64_t>(b, 56, 10);
    le::write<std::uint32_t>(b, 64, 11);
    std::u16string name = u"VolMgr12";  // all eight units, no NUL
    for (std::size_t i = 0; i < name.size(); ++i) le::write(b, 68 + 2 * i, name[i]);
    EXPECT_EQ(parse_disk_performance(b), (DiskPerformance{1, -2, 3, 4, 5, 6, 7, 8, 9, 10, 11, "VolMgr12"}));
}

}  // namespace
}  // namespace mwb
