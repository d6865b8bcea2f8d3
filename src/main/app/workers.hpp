#pragma once
// The two background workers: the USB volume query (a powershell child) and
// the panic-lockdown registry write. Each runs on a short-lived thread of its
// own, sends one WorkerMsg on its own channel and ends; it is never joined.

#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "device_control/usb_volumes.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"

namespace mwb::app {

struct DiskList {
    std::vector<UsbVolume> volumes;
};
struct DiskListFailed {
    std::string error;
};
// The requested state on success, or the error's text.
struct LockdownApplied {
    std::variant<bool, std::string> outcome;
};

using WorkerMsg = std::variant<DiskList, DiskListFailed, LockdownApplied>;

void disk_refresh_worker(platform::Processes& processes, Channel<WorkerMsg>::Sender sender);
void lockdown_worker(platform::Registry& registry, Channel<WorkerMsg>::Sender sender, bool enable);

}  // namespace mwb::app
