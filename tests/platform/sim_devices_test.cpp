// The simulated machine's disks, registry, programs and device notifications:
// what the other tests lean on, checked on its own.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/le_bytes.hpp"
#include "platform/processes.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/win_errors.hpp"
#include "support/temp_dir.hpp"

namespace mwb::sim {
namespace {

// One notification as the handler saw it; the broadcast is copied into a string so it outlives the
// call that passed a view.
struct Delivered {
    std::uint32_t event;
    std::optional<std::string> broadcast;
    bool operator==(const Delivered&) const = default;
};

// Records every notification in arrival order and answers each as handled.
class Collect final : public platform::DeviceChangeHandler {
public:
    platform::DeviceChangeReply on_device_change(std::uint32_t event, std::optional<std::string_view> b,
                                                 SystemTime) override {
        Delivered d{event, std::nullopt};
        if (b) d.broadcast.emplace(*b);
        seen.push_back(std::move(d));
        return platform::DeviceChangeReply::Handled;
    }
    std::vector<Delivered> seen;
};

class SimDevicesTest : public ::testing::Test {
protected:
    // The clock starts at 1000 s, so a timeline event at 2000 ms falls due at 1002 s.
    SimDevicesTest() : m_(dir_.path()) { m_.set_time(SystemTime(std::chrono::seconds(1000))); }
    std::vector<Delivered> pump() {
        Collect c;
        // Closed before running, so the run delivers what is already posted and ends; `run` then
        // returns no value.
        m_.notifications().close();
        EXPECT_EQ(m_.notifications().run("Cls", c), std::nullopt);
        return c.seen;
    }
    test::TempDir dir_;
    Machine m_;
};

TEST_F(SimDevicesTest, TimelineArrivesAndLeavesWithNotifications) {
    // Disk 2 arrives at 2000 ms with volumes F and E and leaves at 5000 ms; the events are listed
    // out of time order.
    ASSERT_TRUE(m_.load_scenario(R"({"disks": {
        "present": [{"number": 1, "serial": "P1"}],
        "timeline": [
            {"at_ms": 5000, "leave": 2},
            {"at_ms": 2000, "arrive": {"number": 2, "interface_path": "\\\\?\\usbstor#two", "volumes": [{"letter": "F"}, {"letter": "E"}]}}
        ]}})"));
    EXPECT_TRUE(m_.disks().disk(1).has_value());
    // Nothing is due at the start: disk 1 is present from the scenario, not from the timeline.
    EXPECT_EQ(m_.disks().apply_due_events(), 0u);
    EXPECT_EQ(m_.disks().next_event_time(), SystemTime(std::chrono::seconds(1002)));
    m_.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(m_.disks().apply_due_events(), 1u);
    EXPECT_TRUE(m_.disks().disk(2).has_value());
    m_.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(m_.disks().apply_due_events(), 1u);
    EXPECT_FALSE(m_.disks().disk(2).has_value());

    // The arrival posts the disk interface first, then one volume broadcast covering both letters;
    // removal comes in reverse. The unit mask sets bit 0 for A, so E and F give (1<<4)|(1<<5) =
    // 0x30.
    EXPECT_EQ(pump(), (std::vector<Delivered>{
                          {platform::dbt_device_arrival, disk_interface_broadcast("\\\\?\\usbstor#two")},
                          {platform::dbt_device_arrival, volume_broadcast(0x30)},
                          {platform::dbt_device_remove_complete, volume_broadcast(0x30)},
                          {platform::dbt_device_remove_complete, disk_interface_broadcast("\\\\?\\usbstor#two")},
                      }));
    // The bytes Windows delivers: size, type, the disk class GUID and the NUL-terminated UTF-16 name.
    std::string b = disk_interface_broadcast("ab");
    // For "ab": a 28-byte head plus "a\0b\0\0\0" gives 34 bytes; the size field at offset 0
    // repeats the length, offset 4 holds the type, and the GUID starts at offset 12.
    EXPECT_EQ(b.size(), 34u);
    EXPECT_EQ(le::read<std::uint32_t>(b, 0), 34u);
    EXPECT_EQ(le::read<std::uint32_t>(b, 4), 5u);
    EXPECT_EQ(le::read<std::uint32_t>(b, 12), 0x53F56307u);
    EXPECT_EQ(b.substr(28), std::string("a\0b\0\0\0", 6));
}

TEST_F(SimDevicesTest, ScenarioErrorsNameTheirPlace) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"disks": {"present": [{"serial": "x"}]}})", "scenario: disks.present[0]: missing member `number`"},
        {R"({"disks": {"present": [{"number": 1, "colour": "red"}]}})",
         "scenario: disks.present[0]: unknown member `colour`"},
        {R"({"disks": {"present": [{"number": 1, "volumes": [{"letter": "e"}]}]}})",
         "scenario: disks.present[0].volumes[0].letter: expected one letter from A to Z"},
        {R"({"disks": {"timeline": [{"at_ms": 1}]}})",
         "scenario: disks.timeline[0]: needs one of `arrive`, `leave`, `mount`, `insert_media` or `eject_media`"},
        {R"({"disks": {"timeline": [{"at_ms": 1, "mount": "E"}]}})",
         "scenario: disks.timeline[0].mount: expected a drive such as \"E:\""},
        {R"({"disks": {"timeline": [{"at_ms": 1, "insert_media": 1, "eject_media": 1}]}})",
         "scenario: disks.timeline[0]: needs one of `arrive`, `leave`, `mount`, `insert_media` or `eject_media`"},
        {R"({"disks": {"present": [{"number": 1, "media_present": false}]}})",
         "scenario: disks.present[0].media_present: false needs `removable_media`"},
        {R"({"disks": {"present": [{"number": 1, "volumes": [{"letter": "E", "mounted": "yes"}]}]}})",
         "scenario: disks.present[0].volumes[0].mounted: expected \"not_mounted\", \"read_write\" or \"read_only\""},
        {R"({"registry": [{"key": "K", "name": "V"}]})",
         "scenario: registry[0]: needs `dword`, `sz`, or `type` with `hex`"},
        {R"({"registry": [{"key": "K", "name": "V", "type": 3, "hex": "0g"}]})",
         "scenario: registry[0].hex: not a hexadecimal digit"},
        {R"({"programs": [{"program": "sc.exe", "args": ["a"], "raw": "a"}]})",
         "scenario: programs[0]: give `args` or `raw`, not both"},
    };
    // A fresh Machine per case, so an earlier failed load leaves nothing behind.
    for (const auto& c : cases) {
        Machine m(dir_.path());
        auto r = m.load_scenario(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST_F(SimDevicesTest, DisksCheckRequestsAndAccess) {
    SimDisk d;
    d.number = 4;
    d.interface_path = "\\\\?\\USBSTOR#Four";
    m_.disks().add(d);
    // The disk was added with "USBSTOR#Four" and is opened as "usbstor#four": the interface path
    // is matched without regard to case.
    auto by_path = m_.disks().open("\\\\?\\usbstor#four", platform::DeviceAccess::Read);  // case does not matter
    ASSERT_TRUE(by_path);
    // The device-number answer needs 12 bytes, with the disk number at offset 4; an 8-byte buffer
    // is refused with `error_insufficient_buffer`.
    auto number = (*by_path)->control(platform::ioctl_storage_get_device_number, {}, 12);
    ASSERT_TRUE(number);
    EXPECT_EQ(le::read<std::uint32_t>(*number, 4), 4u);
    EXPECT_EQ((*by_path)->control(platform::ioctl_storage_get_device_number, {}, 8).error().os_code(),
              error_insufficient_buffer);

    // The attributes request is 40 bytes: the version at offset 0 must be 40, byte 4 marks it
    // persistent, and the attribute and mask at offsets 8 and 16 both carry 2.
    std::string request(40, '\0');
    le::write<std::uint32_t>(request, 0, 40);
    le::write<std::uint64_t>(request, 8, 2);
    le::write<std::uint64_t>(request, 16, 2);
    // Setting attributes needs write access.
    EXPECT_EQ((*by_path)->control(platform::ioctl_disk_set_disk_attributes, request, 0).error().os_code(),
              error_access_denied);
    // The same disk opened by its PhysicalDrive number, this time with write access.
    auto rw = m_.disks().open("\\\\.\\PHYSICALDRIVE4", platform::DeviceAccess::ReadWrite);
    ASSERT_TRUE(rw);
    std::string bad_version = request;
    // A version of 32 and a nonzero byte 30 are each refused with `error_invalid_parameter`.
    le::write<std::uint32_t>(bad_version, 0, 32);
    std::string reserved_set = request;
    reserved_set[30] = 1;
    EXPECT_EQ((*rw)->control(platform::ioctl_disk_set_disk_attributes, bad_version, 0).error().os_code(),
              error_invalid_parameter);
    EXPECT_EQ((*rw)->control(platform::ioctl_disk_set_disk_attributes, reserved_set, 0).error().os_code(),
              error_invalid_parameter);
    request[4] = 1;  // persistent
    ASSERT_TRUE((*rw)->control(platform::ioctl_disk_set_disk_attributes, request, 0));
    // Only the accepted persistent request is recorded as an effect; refused ones leave none.
    EXPECT_EQ(m_.effects(), (std::vector<std::string>{"disk 4 read-only on persistent"}));
    // A control code the disk does not know answers `error_invalid_function`.
    EXPECT_EQ((*rw)->control(0x12345678, {}, 0).error().os_code(), error_invalid_function);

    // Drive 5 is absent, a name with no number or with trailing text matches no disk, and an
    // unknown interface path matches none; each is NotFound.
    for (const char* path :
         {"\\\\.\\PhysicalDrive5", "\\\\.\\PhysicalDrive", "\\\\.\\PhysicalDrive4x", "\\\\?\\other"}) {
        auto missing = m_.disks().open(path, platform::DeviceAccess::QueryOnly);
        ASSERT_FALSE(missing) << path;
        EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound) << path;
    }
    ASSERT_TRUE(m_.disks().leave(4));
    // After the disk leaves, a handle opened earlier still exists but every request fails with
    // `error_device_not_connected`.
    EXPECT_EQ((*rw)->control(platform::ioctl_disk_performance, {}, 88).error().os_code(), error_device_not_connected);
}

TEST_F(SimDevicesTest, AScenarioDiskCanRefuseItsBlockAndAnswerLate) {
    ASSERT_TRUE(m_.load_scenario(R"({"disks": {"present": [
        {"number": 2, "serial": "SLOW", "answer_after_ms": 300},
        {"number": 3, "serial": "REFUSES", "refuse_read_only": 19},
        {"number": 4, "serial": "QUICK"}]}})"));
    // Opens the drive read-write on each call and sends a 40-byte request that sets the read-only
    // attribute when `on`, or clears it, with mask 2.
    auto set_read_only = [&](std::uint32_t n, bool on) {
        std::string request(40, '\0');
        le::write<std::uint32_t>(request, 0, 40);
        le::write<std::uint64_t>(request, 8, on ? 2 : 0);
        le::write<std::uint64_t>(request, 16, 2);
        auto disk = m_.disks().open("\\\\.\\PhysicalDrive" + std::to_string(n), platform::DeviceAccess::ReadWrite);
        EXPECT_TRUE(disk);
        return (*disk)->control(platform::ioctl_disk_set_disk_attributes, request, 0);
    };
    // Only setting the attribute is refused, with the scenario's code.
    auto refused = set_read_only(3, true);
    // `refuse_read_only` 19 fails the set with os code 19 and leaves the disk writable; clearing
    // the attribute still succeeds.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code(), 19);
    EXPECT_FALSE(m_.disks().disk(3)->read_only);
    EXPECT_TRUE(set_read_only(3, false));

    // The slow disk answers after its time, in real time, and holds no other
    // disk meanwhile; the machine's clock does not move.
    const SystemTime clock_before = m_.now();
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> slow_answered{false};
    // The slow request runs on its own thread so the main thread can show that other requests are
    // answered while it waits.
    std::thread slow([&] {
        EXPECT_TRUE(set_read_only(2, true));
        slow_answered = true;
    });
    EXPECT_TRUE(set_read_only(4, true));
    // Disk 4's request has returned while disk 2's is still waiting its 300 ms.
    EXPECT_FALSE(slow_answered) << "the quick disk waited for the slow one";
    auto number = m_.disks().open("\\\\.\\PhysicalDrive2", platform::DeviceAccess::QueryOnly);
    ASSERT_TRUE(number);
    EXPECT_TRUE((*number)->control(platform::ioctl_storage_get_device_number, {}, 12));
    // A device-number query to the slow disk itself is answered without its delay; only the
    // attribute request waits.
    EXPECT_FALSE(slow_answered) << "the disk-number query is answered at once";
    slow.join();
    // The wait is in real time, at least 300 ms, while the machine's clock at the check below has
    // not moved.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_TRUE(m_.disks().disk(2)->read_only);
    EXPECT_EQ(m_.now(), clock_before);

    // Once the run is ending, a request made to the slow disk after the end
    // fails at once, as one waiting then does: no thread outlives the run
    // in a disk's wait.
    m_.disks().end_waits();
    auto after_end = set_read_only(2, false);
    ASSERT_FALSE(after_end);
    EXPECT_EQ(after_end.error().os_code(), error_device_not_connected);
    EXPECT_TRUE(m_.disks().disk(2)->read_only);
    EXPECT_TRUE(set_read_only(4, false)) << "a disk that is not slow still answers";

    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"disks": {"present": [{"number": 1, "answer_after_ms": 86400001}]}})",
         "scenario: disks.present[0].answer_after_ms: more than a day"},
        {R"({"disks": {"present": [{"number": 1, "refuse_read_only": "5"}]}})",
         "scenario: disks.present[0].refuse_read_only: invalid type: string, expected an integer"},
    };
    for (const auto& c : cases) {
        Machine m(dir_.path());
        auto r = m.load_scenario(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

namespace {

// Opens `path` with the given access and sends `code` with no input, asking for `out` bytes back;
// a failed open is passed on as the result.
Result<std::string> volume_request(Machine& m, std::string_view path, std::uint32_t code, std::size_t out = 0,
                                   platform::DeviceAccess access = platform::DeviceAccess::ReadWrite) {
    auto volume = m.disks().open(path, access);
    if (!volume) return fail(volume.error());
    return (*volume)->control(code, {}, out);
}

// Opens the drive by its PhysicalDrive number with write access and sends `code` with `input`; a
// failed open is passed on as the result.
Result<std::string> disk_request(Machine& m, std::uint32_t number, std::uint32_t code, std::string input = {},
                                 std::size_t out = 0) {
    auto disk = m.disks().open("\\\\.\\PhysicalDrive" + std::to_string(number), platform::DeviceAccess::ReadWrite);
    if (!disk) return fail(disk.error());
    return (*disk)->control(code, input, out);
}

// Same 40-byte layout as above: version 40, attribute 2 when `on` else 0, mask 2.
std::string read_only_request(bool on) {
    std::string request(40, '\0');
    le::write<std::uint32_t>(request, 0, 40);
    le::write<std::uint64_t>(request, 8, on ? 2 : 0);
    le::write<std::uint64_t>(request, 16, 2);
    return request;
}

}  // namespace

// A volume mounts as Windows mounts it: on its first open or a program's
// look at it, read-write while its disk is writable; a later read-only
// attribute leaves the mount as it was until a dismount.
TEST_F(SimDevicesTest, VolumesMountAsTheirDiskWasWhenFirstOpened) {
    // F and G sit on disk 2, G held open by another program; H on disk 3 starts mounted
    // read-write. The timeline mounts F and G at 100 ms.
    ASSERT_TRUE(m_.load_scenario(R"({"disks": {
        "present": [
            {"number": 2, "volumes": [{"letter": "F", "size": 4096}, {"letter": "G", "size": 100, "held_open": true}]},
            {"number": 3, "volumes": [{"letter": "H", "mounted": "read_write"}]}],
        "timeline": [{"at_ms": 100, "mount": "F:"}, {"at_ms": 100, "mount": "G:"}]}})"));
    // A query handle mounts nothing.
    auto extents = volume_request(m_, "\\\\.\\f:", platform::ioctl_volume_get_volume_disk_extents, 32,
                                  platform::DeviceAccess::QueryOnly);
    // The extents answer holds a count of 1 at offset 0, disk number 2 at 8, a start of 1 MiB at
    // 16 and F's 4096 bytes at 24.
    ASSERT_TRUE(extents);
    EXPECT_EQ(le::read<std::uint32_t>(*extents, 0), 1u);
    EXPECT_EQ(le::read<std::uint32_t>(*extents, 8), 2u);
    EXPECT_EQ(le::read<std::uint64_t>(*extents, 16), 1u << 20);
    EXPECT_EQ(le::read<std::uint64_t>(*extents, 24), 4096u);
    // A query-only handle does not mount F, so the mounted check fails with `error_not_ready` and
    // no effect is recorded.
    EXPECT_EQ(volume_request(m_, "\\\\.\\F:", platform::fsctl_is_volume_mounted, 0, platform::DeviceAccess::QueryOnly)
                  .error()
                  .os_code(),
              error_not_ready);
    EXPECT_TRUE(m_.effects().empty());

    m_.advance(std::chrono::milliseconds(100));
    // Both mounts fall due at 100 ms; each mounts read-write while disk 2 is still writable.
    EXPECT_EQ(m_.disks().apply_due_events(), 2u);
    ASSERT_TRUE(disk_request(m_, 2, platform::ioctl_disk_is_writable));
    // The disk is set read-only only after F and G are mounted.
    ASSERT_TRUE(disk_request(m_, 2, platform::ioctl_disk_set_disk_attributes, read_only_request(true)));
    EXPECT_EQ(disk_request(m_, 2, platform::ioctl_disk_is_writable).error().os_code(), error_write_protect);
    EXPECT_EQ(m_.disks().disk(2)->volumes[0].mount, SimMount::read_write) << "the attribute does not remount";

    // Locked and dismounted, F: mounts read-only at its next open; G: is held
    // open by another program and cannot be locked.
    {
        // The handle closes at the end of this block, before F is mounted again.
        auto f = m_.disks().open("\\\\.\\F:", platform::DeviceAccess::ReadWrite);
        ASSERT_TRUE(f);
        ASSERT_TRUE((*f)->control(platform::fsctl_lock_volume, {}, 0));
        ASSERT_TRUE((*f)->control(platform::fsctl_dismount_volume, {}, 0));
    }
    // Another program holds G open, so locking it is denied.
    EXPECT_EQ(volume_request(m_, "\\\\.\\G:", platform::fsctl_lock_volume).error().os_code(), error_access_denied);
    // F mounts again now that disk 2 is read-only, so it mounts read-only.
    ASSERT_TRUE(m_.disks().mount('F'));

    // Offline: the writable disk's read-write mount flushes to it first.
    ASSERT_TRUE(m_.disks().set_offline(3, true));
    EXPECT_FALSE(m_.disks().mount('H')) << "an offline disk shows no volume";
    EXPECT_EQ(m_.effects(), (std::vector<std::string>{
                                "volume F: mounted read-write: dirty bit set",
                                "volume G: mounted read-write: dirty bit set",
                                "disk 2 read-only on",
                                "volume F: flush refused by read-only disk 2; dismounted",
                                "volume F: mounted read-only",
                                "volume H: flushed to disk 3 and dismounted",
                                "disk 3 offline on",
                            }));

    // The drive layout: one MBR partition per volume, at its offset.
    auto layout = disk_request(m_, 2, platform::ioctl_disk_get_drive_layout_ex, {}, 48 + 2 * 144);
    ASSERT_TRUE(layout);
    // Two partitions, one per volume.
    EXPECT_EQ(le::read<std::uint32_t>(*layout, 4), 2u);
    // G's partition starts right after F's: 1 MiB plus F's 4096 bytes, with G's 100 bytes as its
    // length and 2 as its number.
    EXPECT_EQ(le::read<std::uint64_t>(*layout, 48 + 144 + 8), (1u << 20) + 4096u);
    EXPECT_EQ(le::read<std::uint64_t>(*layout, 48 + 144 + 16), 100u);
    EXPECT_EQ(le::read<std::uint32_t>(*layout, 48 + 144 + 24), 2u);
    // One entry short of room for both partitions is refused with `error_insufficient_buffer`.
    EXPECT_EQ(disk_request(m_, 2, platform::ioctl_disk_get_drive_layout_ex, {}, 48 + 144).error().os_code(),
              error_insufficient_buffer);
}

// A card reader's slot keeps its disk: media coming and going posts only
// volume notifications flagged as media changes.
TEST_F(SimDevicesTest, MediaComesAndGoesWithVolumeNotificationsOnly) {
    // Disk 4 has removable media and starts empty; media arrives at 8000 ms, K mounts at 9000 ms
    // and the media leaves at 10000 ms.
    ASSERT_TRUE(m_.load_scenario(R"({"disks": {
        "present": [{"number": 4, "removable_media": true, "media_present": false, "volumes": [{"letter": "K"}]}],
        "timeline": [{"at_ms": 8000, "insert_media": 4}, {"at_ms": 9000, "mount": "K:"},
                     {"at_ms": 10000, "eject_media": 4}]}})"));
    // With no media, attribute and writability requests answer `error_not_ready`, and K cannot be
    // opened.
    EXPECT_EQ(disk_request(m_, 4, platform::ioctl_disk_set_disk_attributes, read_only_request(true)).error().os_code(),
              error_not_ready);
    EXPECT_EQ(disk_request(m_, 4, platform::ioctl_disk_is_writable).error().os_code(), error_not_ready);
    EXPECT_FALSE(m_.disks().open("\\\\.\\K:", platform::DeviceAccess::Read)) << "no media, no volume";
    m_.advance(std::chrono::milliseconds(10000));
    // All three events are due after 10000 ms and apply in time order.
    EXPECT_EQ(m_.disks().apply_due_events(), 3u);
    // Only K's volume notifications are posted, each with the media flag; the disk itself stays,
    // so no interface notification. K is letter 10 counting A as 0, so its unit mask is 1<<10.
    EXPECT_EQ(pump(), (std::vector<Delivered>{
                          {platform::dbt_device_arrival, volume_broadcast(1u << 10, platform::dbtf_media)},
                          {platform::dbt_device_remove_complete, volume_broadcast(1u << 10, platform::dbtf_media)},
                      }));
    EXPECT_EQ(m_.effects(),
              (std::vector<std::string>{"disk 4 media inserted", "volume K: mounted read-write: dirty bit set",
                                        "volume K: flushed to disk 4 and dismounted", "disk 4 media ejected"}));
    // The media flag is read back at offset 16 of a volume broadcast.
    EXPECT_EQ(le::read<std::uint16_t>(volume_broadcast(1, platform::dbtf_media), 16), 1u);
}

TEST_F(SimDevicesTest, RegistryKeysIgnoreCase) {
    // The three entries name one key in two cases, so all three values land on the same key.
    ASSERT_TRUE(m_.load_scenario(R"({"registry": [
        {"key": "SYSTEM\\A\\B", "name": "D", "dword": 1},
        {"key": "system\\a\\b", "name": "S", "sz": "1"},
        {"key": "SYSTEM\\A\\B", "name": "H", "type": 5, "hex": "00000001"}]})"));
    // Key path and value name both match without regard to case; the dword is stored as 4
    // little-endian bytes.
    EXPECT_EQ(m_.registry().get("system\\A\\b", "d"),
              (platform::RegistryValue{platform::reg_dword, std::string("\x01\0\0\0", 4)}));
    // The `sz` "1" is stored as UTF-16LE with its NUL unit, 4 bytes.
    EXPECT_EQ(m_.registry().get("SYSTEM\\A\\B", "S"),
              (platform::RegistryValue{platform::reg_sz, std::string("1\0\0\0", 4)}));
    // `type` 5 with `hex` keeps the numeric type given, here `reg_dword_big_endian`.
    EXPECT_EQ(m_.registry().get("SYSTEM\\A\\B", "H")->type, platform::reg_dword_big_endian);
    // A parent of a key that holds values counts as a key; a name that only shares a prefix, or
    // ends in a separator, does not.
    EXPECT_TRUE(m_.registry().has_key("SYSTEM\\A"));
    EXPECT_FALSE(m_.registry().has_key("SYSTEM\\A\\B-C"));
    EXPECT_FALSE(m_.registry().has_key("SYSTEM\\A\\"));
    EXPECT_FALSE(m_.registry().read_machine_value("SYSTEM\\A", "D"));  // values live on their own key only
}

TEST_F(SimDevicesTest, ProgramsAnswerByNameAndArguments) {
    auto& p = m_.programs();
    // `answer_any` is given the name in upper case and still answers "sc.exe"; it is used when no
    // exact argument list matches.
    p.answer_any("SC.EXE", {std::nullopt, 1, "any", ""});
    p.answer("sc.exe", {"query", "MarrowbyShadow"}, {std::nullopt, 0, "exact", ""});
    p.answer_raw("cmd.exe", "/c echo hi", {std::nullopt, 0, "hi\r\n", ""});
    p.answer("curl.exe", {"-s"}, {error_access_denied, 0, "", ""});
    auto sc = [](std::vector<std::string> args) {
        return platform::ChildCommand{platform::Program::in_system_folder("sc.exe"), std::move(args), std::nullopt};
    };
    // The exact argument list wins over the any-answer for the same program.
    EXPECT_EQ(platform::run_program(p, sc({"query", "MarrowbyShadow"}))->stdout_text, "exact");
    EXPECT_EQ(platform::run_program(p, sc({"query", "Other"}))->stdout_text, "any");
    platform::ChildCommand cmd{platform::Program::in_system_folder("cmd.exe"), {}, "/c echo hi"};
    EXPECT_EQ(platform::run_program(p, cmd)->stdout_text, "hi\r\n");
    cmd.raw_args = "/c echo other";
    // A raw command line is matched whole; a different one matches no answer and fails with
    // `error_file_not_found`.
    EXPECT_EQ(platform::run_program(p, cmd).error().os_code(), error_file_not_found);
    platform::ChildCommand curl{platform::Program::at("C:\\Tools\\curl.exe"), {"-s"}, std::nullopt};
    // An answer with an os error makes the run fail with that code.
    EXPECT_EQ(platform::run_program(p, curl).error().os_code(), error_access_denied);
    // An argument holding a NUL is refused as InvalidInput.
    auto nul = platform::run_program(p, sc({std::string("a\0b", 3)}));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind(), ErrorKind::InvalidInput);

    // Only the three runs that got an output are recorded as effects: the unmatched, failing and
    // NUL runs leave none.
    EXPECT_EQ(m_.effects(), (std::vector<std::string>{
                                "run \"C:\\Windows\\System32\\sc.exe\" query MarrowbyShadow",
                                "run \"C:\\Windows\\System32\\sc.exe\" query Other",
                                "run \"C:\\Windows\\System32\\cmd.exe\" /c echo hi",
                            }));
    EXPECT_EQ(p.started().size(), 3u);
}

// A program that never ends is ended at its command's time limit; without
// one, its caller waits until something else ends it.
TEST_F(SimDevicesTest, AProgramThatNeverEnds) {
    ASSERT_TRUE(m_.load_scenario(R"({"programs": [{"program": "diskpart.exe", "never_ends": true}]})"));
    platform::ChildCommand limited{
        platform::Program::in_system_folder("diskpart.exe"), {"/s", "x"}, std::nullopt, std::chrono::seconds(120)};
    // With a 120 s limit, the program is ended at that limit; the error names it, and the end is
    // recorded in milliseconds.
    auto ended = platform::run_program(m_.programs(), limited);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "diskpart.exe did not end within 120 s and was ended");
    EXPECT_EQ(m_.effects(), (std::vector<std::string>{"run \"C:\\Windows\\System32\\diskpart.exe\" /s x",
                                                      "end diskpart.exe after 120000 ms"}));

    limited.time_limit.reset();
    // Without a limit the run blocks, so it runs on another thread; `end_hung_programs` ends it
    // and the waiting run returns exit code 1.
    auto waiting = std::async(std::launch::async, [&] { return platform::run_program(m_.programs(), limited); });
    m_.programs().end_hung_programs();
    auto out = waiting.get();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exit_code, 1u);
}

}  // namespace
}  // namespace mwb::sim
