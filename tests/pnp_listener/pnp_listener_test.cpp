#include "pnp_listener/pnp_listener.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/le_bytes.hpp"
#include "platform/sim/machine.hpp"
#include "support/temp_dir.hpp"

namespace mwb {
namespace {

using platform::DeviceChangeReply;

TEST(PnpUnitMask, LettersAndRoot) {
    struct Case {
        std::uint32_t mask;
        const char* letters;
        const char* root;
    } cases[] = {
        {0x30, "E:,F:", "E:\\"},
        {0x1, "A:", "A:\\"},
        {0x02000000, "Z:", "Z:\\"},
        {0x04000000, "", ""},  // bit 26 alone
        {0xFC000000, "", ""},
        {0, "", ""},
        {0xFFFFFFFF, "A:,B:,C:,D:,E:,F:,G:,H:,I:,J:,K:,L:,M:,N:,O:,P:,Q:,R:,S:,T:,U:,V:,W:,X:,Y:,Z:", "A:\\"},
        {0x04000000 | 0x8, "D:", "D:\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drive_letters(c.mask), c.letters) << std::hex << c.mask;
        EXPECT_EQ(first_drive_root(c.mask), c.root) << std::hex << c.mask;
    }
}

TEST(PnpVidPid, FoundInThePath) {
    using Ids = std::pair<std::optional<std::uint16_t>, std::optional<std::uint16_t>>;
    struct Case {
        const char* path;
        Ids ids;
    } cases[] = {
        {"\\\\?\\usb#vid_12ab&pid_cd34#x", {0x12AB, 0xCD34}},
        {"\\\\?\\USB#VID_12AB&PID_CD34#X", {0x12AB, 0xCD34}},
        {"vid_12345&pid_1", {0x1234, 0x1}},
        {"vid_12&pid_", {0x12, std::nullopt}},
        {"vid_&pid_cd34", {std::nullopt, 0xCD34}},
        {"\\\\?\\usbstor#disk&ven_generic&prod_flash#0001&0#{53f56307}", {std::nullopt, std::nullopt}},
        {"pid_0002&vid_0001", {0x0001, 0x0002}},
        {"vid_zz&vid_1234", {std::nullopt, std::nullopt}},  // only the first needle counts
    };
    for (const auto& c : cases) EXPECT_EQ(parse_vid_pid(c.path), c.ids) << c.path;
    EXPECT_EQ(hex_u16_after("x=Ff", "x="), 0xFF);
}

std::string interface_broadcast(std::uint32_t size, std::u16string name) {
    std::string b(std::max<std::size_t>(28 + 2 * name.size(), 28), '\0');
    le::write(b, 0, size);
    le::write<std::uint32_t>(b, 4, platform::dbt_devtyp_deviceinterface);
    for (std::size_t i = 0; i < name.size(); ++i) le::write(b, 28 + 2 * i, name[i]);
    return b;
}

TEST(PnpInterfacePath, ReadFromTheBroadcast) {
    struct Case {
        std::uint32_t size;
        std::u16string name;
        std::string path;
    } cases[] = {
        {28 + 2 * 4, u"abc\0", "abc"},
        {30, u"a\0", ""},       // 30 or less: no name at all
        {31, u"a\0", ""},       // (31 - 30) / 2 = 0 units
        {34, u"abcdef", "ab"},  // no NUL within (34 - 30) / 2 = 2 units: cut there
        {28 + 2 * 3,
         u"a\xD800"
         u"b",
         "a\xEF\xBF\xBD"},  // (34-30)/2 = 2 units, lone surrogate replaced
        {28 + 2 * 5, u"\x00e9\xD83D\xDE00\0", "\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(interface_path(interface_broadcast(c.size, c.name)), c.path) << c.size;
}

// The listener run against the simulated machine on the test's own thread.
class PnpListenerTest : public ::testing::Test {
protected:
    PnpListenerTest() : machine_(dir_.path()) {
        machine_.set_time(SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
    }

    // Runs the listener over everything queued so far and returns what it sent.
    std::vector<PnpEvent> run_listener() {
        auto [sender, receiver] = Channel<PnpEvent>::make();
        machine_.notifications().close();
        pnp_listener_thread({machine_.notifications()}, std::move(sender));
        std::vector<PnpEvent> events;
        while (auto e = receiver.try_recv()) events.push_back(std::move(*e));
        return events;
    }

    test::TempDir dir_;
    sim::Machine machine_;
};

TEST_F(PnpListenerTest, DiskAndVolumeArriveAndLeave) {
    sim::SimDisk disk;
    disk.number = 3;
    disk.interface_path = "\\\\?\\usb#vid_0781&pid_5581#4c53#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    disk.volumes = {{'F', "", "NTFS", 0, 0}, {'E', "", "exFAT", 0, 0}};
    machine_.disks().arrive(disk);
    auto events = run_listener();
    ASSERT_TRUE(machine_.disks().leave(3));
    for (auto& e : run_listener()) events.push_back(std::move(e));

    // The arrival carries its path, the ids the path names and the time its
    // notification came; its number is asked by the disk guard, so the
    // listener holds no later notification while a disk answers.
    const std::uint64_t t0 = 1'700'000'000'000;
    EXPECT_EQ(events, (std::vector<PnpEvent>{
                          DiskArrived{disk.interface_path, std::nullopt, t0, 0x0781, 0x5581},
                          VolumeArrived{"E:,F:", "E:\\", t0},
                          VolumeRemoved{"E:,F:"},
                          DiskRemoved{disk.interface_path},
                      }));
    EXPECT_EQ(machine_.notifications().window_class(), "MarrowbyDidEzodizo_PnpListener");
    EXPECT_FALSE(machine_.notifications().listening());
}

TEST_F(PnpListenerTest, AnArrivalWithoutAPathOrADiskIsStillHandedOver) {
    auto& n = machine_.notifications();
    n.post_disk_interface(platform::dbt_device_arrival, "\\\\?\\usbstor#disk&ven_x#unknown#{53f56307}");
    n.post(platform::dbt_device_arrival, interface_broadcast(30, u"ignored"));

    auto events = run_listener();
    const std::uint64_t t0 = 1'700'000'000'000;
    EXPECT_EQ(
        events,
        (std::vector<PnpEvent>{
            DiskArrived{"\\\\?\\usbstor#disk&ven_x#unknown#{53f56307}", std::nullopt, t0, std::nullopt, std::nullopt},
            DiskArrived{"", std::nullopt, t0, std::nullopt, std::nullopt},
        }));
}

TEST_F(PnpListenerTest, WhichMessagesAreHandled) {
    std::string port(12, '\0');
    le::write<std::uint32_t>(port, 0, 12);
    le::write<std::uint32_t>(port, 4, platform::dbt_devtyp_port);
    std::string handle = port;
    le::write<std::uint32_t>(handle, 4, platform::dbt_devtyp_handle);
    std::string volume = sim::volume_broadcast(0x10);
    struct Case {
        std::uint32_t event;
        std::optional<std::string> broadcast;
        DeviceChangeReply reply;
    } cases[] = {
        {platform::dbt_device_query_remove, volume, DeviceChangeReply::Default},
        {platform::dbt_devnodes_changed, std::nullopt, DeviceChangeReply::Default},
        {platform::dbt_device_arrival, std::nullopt, DeviceChangeReply::Default},
        {platform::dbt_device_arrival, port, DeviceChangeReply::Handled},
        {platform::dbt_device_remove_complete, handle, DeviceChangeReply::Handled},
        {platform::dbt_device_remove_complete, volume, DeviceChangeReply::Handled},
    };
    std::vector<DeviceChangeReply> expected;
    for (const auto& c : cases) {
        machine_.notifications().post(c.event, c.broadcast);
        expected.push_back(c.reply);
    }
    auto events = run_listener();
    EXPECT_EQ(machine_.notifications().replies(), expected);
    EXPECT_EQ(events, (std::vector<PnpEvent>{VolumeRemoved{"E:"}}));  // the only one that builds an event
}

TEST_F(PnpListenerTest, HumanInputAndUsbDeviceArrivalsAskForTheRescan) {
    auto& tree = machine_.usb_devices();
    sim::DeviceNode usb;
    usb.instance_id = "USB\\VID_1234&PID_5678\\1";
    sim::DeviceNode hid;
    hid.instance_id = "HID\\VID_1234&PID_5678\\2&0";
    hid.parent_id = usb.instance_id;
    ASSERT_TRUE(tree.arrive(usb));
    ASSERT_TRUE(tree.arrive(hid));
    ASSERT_TRUE(tree.leave(usb.instance_id));
    auto events = run_listener();
    const std::uint64_t t0 = 1'700'000'000'000;
    EXPECT_EQ(events,
              (std::vector<PnpEvent>{
                  UsbDeviceArrived{"\\\\?\\USB#VID_1234&PID_5678#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", t0},
                  UsbDeviceArrived{"\\\\?\\HID#VID_1234&PID_5678#2&0#{4d1e55b2-f16f-11cf-88cb-001111000030}", t0},
              }));
    // Their removals are handled without an event.
    EXPECT_EQ(machine_.notifications().replies(), std::vector<DeviceChangeReply>(4, DeviceChangeReply::Handled));
}

// A card into an attached reader: only a volume arrival flagged DBTF_MEDIA,
// which the disk guard is handed as well as the receiver.
TEST_F(PnpListenerTest, AMediaArrivalGoesToTheGuardAndTheReceiver) {
    auto& n = machine_.notifications();
    n.post_volume(platform::dbt_device_arrival, 0x10, platform::dbtf_media);
    n.post_volume(platform::dbt_device_arrival, 0x20);
    n.close();
    auto [sender, receiver] = Channel<PnpEvent>::make();
    std::vector<PnpEvent> handed;
    pnp_listener_thread({n,
                         {},
                         [&](PnpEvent e) {
                             handed.push_back(std::move(e));
                             return true;
                         }},
                        std::move(sender));
    const std::uint64_t t0 = 1'700'000'000'000;
    EXPECT_EQ(handed, (std::vector<PnpEvent>{VolumeArrived{"E:", "E:\\", t0, true}}));
    std::vector<PnpEvent> received;
    while (auto e = receiver.try_recv()) received.push_back(std::move(*e));
    EXPECT_EQ(received,
              (std::vector<PnpEvent>{VolumeArrived{"E:", "E:\\", t0, true}, VolumeArrived{"F:", "F:\\", t0, false}}));
}

TEST_F(PnpListenerTest, WakesTheReceiverAfterEachEventSent) {
    auto& n = machine_.notifications();
    n.post_volume(platform::dbt_device_arrival, 0x10);
    n.post(platform::dbt_devnodes_changed, std::nullopt);  // no event, no wake
    n.post_volume(platform::dbt_device_remove_complete, 0x10);
    n.close();
    auto [sender, receiver] = Channel<PnpEvent>::make();
    std::size_t wakes = 0;
    pnp_listener_thread({n,
                         [&] {
                             ++wakes;
                             EXPECT_TRUE(receiver.try_recv()) << "the event is there when the wake comes";
                         }},
                        std::move(sender));
    EXPECT_EQ(wakes, 2u);
}

TEST_F(PnpListenerTest, EndsWhenTheReceiverIsGone) {
    auto& n = machine_.notifications();
    n.post_volume(platform::dbt_device_arrival, 0x10);
    n.post_volume(platform::dbt_device_arrival, 0x20);
    auto [sender, receiver] = Channel<PnpEvent>::make();
    { auto dropped = std::move(receiver); }
    // The window stays open: only the failed send can end the loop.
    pnp_listener_thread({n}, std::move(sender));
    EXPECT_EQ(n.replies(), (std::vector<DeviceChangeReply>{DeviceChangeReply::HandledQuit}));
    EXPECT_EQ(n.pending(), 1u);
    EXPECT_FALSE(n.listening());
}

TEST_F(PnpListenerTest, SetupFailureSendsOneError) {
    struct Case {
        platform::ListenerStep step;
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {platform::ListenerStep::ClassRegistration, 1410, "RegisterClassExW failed (GetLastError=1410)"},
        {platform::ListenerStep::WindowCreation, 1400, "CreateWindowExW failed (GetLastError=1400)"},
        {platform::ListenerStep::NotificationRegistration, 4294967295u,
         "RegisterDeviceNotificationW failed (GetLastError=4294967295)"},
    };
    for (const auto& c : cases) {
        machine_.notifications().post_volume(platform::dbt_device_arrival, 0x10);  // never delivered
        machine_.notifications().fail_setup(c.step, c.code);
        auto [sender, receiver] = Channel<PnpEvent>::make();
        pnp_listener_thread({machine_.notifications()}, std::move(sender));
        auto first = receiver.try_recv();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, PnpEvent(ListenerError{c.text}));
        EXPECT_FALSE(receiver.try_recv().has_value());
    }
    EXPECT_TRUE(machine_.notifications().replies().empty());
}

}  // namespace
}  // namespace mwb
