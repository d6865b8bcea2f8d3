// The listener's real window under Wine: set-up, a volume and a disk-interface
// notification sent to the window as Windows sends them, and the tear-down
// once the receiver is gone.

#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "pnp_listener/pnp_listener.hpp"
#include "platform/win32/device_io.hpp"
#include "platform/win32/device_notifications.hpp"

namespace mwb {
namespace {

HWND wait_for_window(const wchar_t* class_name) {
    for (int i = 0; i < 500; ++i) {
        if (HWND h = FindWindowW(class_name, nullptr)) return h;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

std::vector<PnpEvent> drain(Channel<PnpEvent>::Receiver& r) {
    std::vector<PnpEvent> out;
    while (auto e = r.try_recv()) out.push_back(std::move(*e));
    return out;
}

TEST(Win32PnpListener, HiddenWindowHearsNotificationsAndEndsWithTheReceiver) {
    platform::SystemClock clock;
    platform::win32::Win32DeviceNotifications notifications(clock);
    auto [sender, channel_end] = Channel<PnpEvent>::make();
    std::optional<Channel<PnpEvent>::Receiver> kept(std::move(channel_end));
    auto& receiver = *kept;
    auto listener = std::async(std::launch::async, [&, s = std::move(sender)]() mutable {
        pnp_listener_thread({notifications}, std::move(s));
    });

    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 0x30;

    HWND hwnd = wait_for_window(L"MarrowbyDidEzodizo_PnpListener");
    // Should an expectation below stop the test early, dropping the receiver
    // and sending one more event ends the listener, so that the future does
    // not wait for ever.
    struct EndOnExit {
        HWND hwnd;
        std::optional<Channel<PnpEvent>::Receiver>& kept;
        DEV_BROADCAST_VOLUME& volume;
        ~EndOnExit() {
            kept.reset();
            if (hwnd && IsWindow(hwnd)) {
                SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
            }
        }
    } end_on_exit{hwnd, kept, volume};
    ASSERT_NE(hwnd, nullptr) << "no listener window; events: " << drain(receiver).size();

    // Another program's close request or quit message does not end it, and
    // an event that carries no broadcast has its lparam left unread.
    EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
    PostMessageW(hwnd, WM_QUIT, 0, 0);
    PostThreadMessageW(GetWindowThreadProcessId(hwnd, nullptr), WM_QUIT, 0, 0);
    SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 1);
    SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, 0x10);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(listener.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), GetDesktopWindow());  // top-level, not message-only

    EXPECT_EQ(SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)), TRUE);

    const wchar_t name[] = L"\\\\?\\USB#VID_0781&PID_5581#none#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    std::vector<char> bytes(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + sizeof(name));
    auto* iface = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    iface->dbcc_size = static_cast<DWORD>(bytes.size());
    iface->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(iface->dbcc_name, name, sizeof(name));
    EXPECT_EQ(SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(iface)), TRUE);
    EXPECT_EQ(SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(iface)), TRUE);
    SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);  // goes to DefWindowProcW, sends nothing

    auto events = drain(receiver);
    ASSERT_EQ(events.size(), 3u);
    auto* v = std::get_if<VolumeArrived>(&events[0]);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->letters, "E:,F:");
    EXPECT_EQ(v->root, "E:\\");
    EXPECT_GT(v->at_ms, 1'600'000'000'000u);
    auto* d = std::get_if<DiskArrived>(&events[1]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->path, "\\\\?\\USB#VID_0781&PID_5581#none#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    EXPECT_FALSE(d->disk_number.has_value());  // asked by the disk guard, not here
    EXPECT_EQ(d->vid, 0x0781);
    EXPECT_EQ(d->pid, 0x5581);
    EXPECT_EQ(events[2], PnpEvent(DiskRemoved{d->path}));

    // With the receiver gone the next event's send fails and the loop ends.
    kept.reset();
    EXPECT_EQ(SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)), TRUE);
    ASSERT_EQ(listener.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
}  // namespace mwb
