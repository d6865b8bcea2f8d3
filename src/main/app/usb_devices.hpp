#pragma once
// The USB devices the HID guard holds back, waiting for the examiner's
// decision, by device instance id.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "usb_enum/topology.hpp"

namespace mwb::app {

struct UsbDevices {
    std::map<std::string, UsbDeviceInfo> pending_hid;
    // Set while a USB rescan waits to run: the time left until it is due.
    // The frame keeps a repaint timer for it; nothing else keeps one idle.
    std::optional<std::chrono::milliseconds> rescan_due_in;
};

}  // namespace mwb::app
