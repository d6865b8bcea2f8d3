#pragma once
// The USB devices the HID guard holds back, waiting for the examiner's
// decision, by device instance id.

#include <map>
#include <string>

#include "usb_enum/topology.hpp"

namespace mwb::app {

struct UsbDevices {
    std::map<std::string, UsbDeviceInfo> pending_hid;
};

}  // namespace mwb::app
