#pragma once
// Enumeration of the present USB devices: every device node under the USB
// bus drivers (enumerators USB, USBSTOR and USBHUB) with its identity,
// properties, parent, disabled state, USB ids and category.

#include <vector>

#include "base/result.hpp"
#include "platform/device_tree.hpp"
#include "usb_enum/usb_device.hpp"

namespace mwb {

// The present USB devices in the order the device tree lists them, or the OS
// error that stopped the walk (no partial list).
Result<std::vector<UsbDeviceInfo>> enumerate_usb_devices(platform::DeviceTree& tree);

}  // namespace mwb
