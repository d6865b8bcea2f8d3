#include "pnp_listener/pnp_listener.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "common/le_bytes.hpp"
#include "common/utf16.hpp"

namespace mwb {

namespace db = platform::dev_broadcast;

std::pair<std::optional<std::uint16_t>, std::optional<std::uint16_t>> parse_vid_pid(std::string_view path) {
    std::string lower = ascii_lower(path);
    return {hex_u16_after(lower, "vid_"), hex_u16_after(lower, "pid_")};
}

std::string drive_letters(std::uint32_t unit_mask) {
    std::string out;
    for (int i = 0; i < 26; ++i) {
        if ((unit_mask & (1u << i)) == 0) continue;
        if (!out.empty()) out += ',';
        out += static_cast<char>('A' + i);
        out += ':';
    }
    return out;
}

std::string first_drive_root(std::uint32_t unit_mask) {
    for (int i = 0; i < 26; ++i) {
        if (unit_mask & (1u << i)) return std::string(1, static_cast<char>('A' + i)) + ":\\";
    }
    return {};
}

std::string interface_path(std::string_view broadcast) {
    std::uint32_t size = le::read<std::uint32_t>(broadcast, db::size).value_or(0);
    if (size <= 30) return {};
    std::size_t max_units = (size - 30) / 2;
    std::u16string name;
    for (std::size_t i = 0; i < max_units; ++i) {
        auto unit = le::read<std::uint16_t>(broadcast, db::interface_name + 2 * i);
        if (!unit || *unit == 0) break;
        name += static_cast<char16_t>(*unit);
    }
    return utf16::to_utf8_lossy(name);
}

Result<std::uint32_t> query_disk_number(platform::DeviceIo& devices, std::string_view path) {
    namespace sdn = platform::storage_device_number;
    if (path.empty()) return fail(Error::invalid_input("no interface path"));
    auto device = devices.open(path, platform::DeviceAccess::Read);
    if (!device) return fail(device.error());
    auto answer = (*device)->control(platform::ioctl_storage_get_device_number, {}, sdn::size);
    device->reset();
    if (!answer) return fail(answer.error());
    auto number = le::read<std::uint32_t>(*answer, sdn::device_number);
    if (!number) return fail(Error::invalid_data("short device-number answer"));
    return *number;
}

bool is_usb_device_interface(std::string_view broadcast) {
    if (broadcast.size() < db::interface_class_guid + platform::hid_interface_class.size()) return false;
    auto is = [&](const platform::InterfaceClass& c) {
        return std::equal(c.begin(), c.end(), broadcast.begin() + db::interface_class_guid,
                          [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    };
    return is(platform::hid_interface_class) || is(platform::usb_device_interface_class);
}

std::string listener_error_text(const platform::ListenerSetupError& error) {
    const char* call = "RegisterClassExW";
    switch (error.step) {
        case platform::ListenerStep::ClassRegistration:
            call = "RegisterClassExW";
            break;
        case platform::ListenerStep::WindowCreation:
            call = "CreateWindowExW";
            break;
        case platform::ListenerStep::NotificationRegistration:
            call = "RegisterDeviceNotificationW";
            break;
    }
    return std::string(call) + " failed (GetLastError=" + std::to_string(error.code) + ")";
}

platform::DeviceChangeReply PnpWindowHandler::on_device_change(std::uint32_t event,
                                                               std::optional<std::string_view> broadcast,
                                                               SystemTime received_at) {
    using platform::DeviceChangeReply;
    const std::uint64_t at = unix_millis(received_at);
    bool arrival = event == platform::dbt_device_arrival;
    if ((!arrival && event != platform::dbt_device_remove_complete) || !broadcast) return DeviceChangeReply::Default;

    std::optional<PnpEvent> out;
    switch (le::read<std::uint32_t>(*broadcast, db::device_type).value_or(0)) {
        case platform::dbt_devtyp_volume: {
            auto mask = le::read<std::uint32_t>(*broadcast, db::volume_unit_mask);
            if (!mask) break;  // too short to be a volume broadcast
            std::string letters = drive_letters(*mask);
            if (arrival) {
                std::string root = first_drive_root(*mask);
                const auto flags = le::read<std::uint16_t>(*broadcast, db::volume_flags).value_or(0);
                out = VolumeArrived{std::move(letters), std::move(root), at, (flags & platform::dbtf_media) != 0};
            } else {
                out = VolumeRemoved{std::move(letters)};
            }
            break;
        }
        case platform::dbt_devtyp_deviceinterface: {
            std::string path = interface_path(*broadcast);
            if (is_usb_device_interface(*broadcast)) {
                if (arrival) out = UsbDeviceArrived{std::move(path), at};
                break;
            }
            if (arrival) {
                std::optional<std::string> ancestor = usb_ancestor_ ? usb_ancestor_(path) : std::nullopt;
                auto [vid, pid] = parse_vid_pid(ancestor ? *ancestor : path);
                out = DiskArrived{std::move(path), std::nullopt, at, vid, pid};
            } else {
                out = DiskRemoved{std::move(path)};
            }
            break;
        }
        default:
            break;
    }
    if (out && !send(std::move(*out))) return DeviceChangeReply::HandledQuit;
    return DeviceChangeReply::Handled;
}

void pnp_listener_thread(PnpListenerPorts ports, Channel<PnpEvent>::Sender sender) {
    PnpWindowHandler handler(std::move(sender), std::move(ports.wake), std::move(ports.disks),
                             std::move(ports.usb_ancestor));
    if (auto failure = ports.notifications.run(pnp_window_class, handler)) {
        handler.send(ListenerError{listener_error_text(*failure)});
    }
}

}  // namespace mwb
