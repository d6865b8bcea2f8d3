/*
 * Bodies of the two background workers. Each makes one blocking call, wraps either the result or
 * the error's text in a single WorkerMsg, and sends it on its channel. A failed send is ignored.
 */
#include "app/workers.hpp"

#include "device_control/storage_policy.hpp"

namespace mwb::app {

void disk_refresh_worker(platform::Processes& processes, Channel<WorkerMsg>::Sender sender) {
    auto volumes = query_usb_volumes(processes);
    WorkerMsg msg =
        volumes ? WorkerMsg(DiskList{std::move(*volumes)}) : WorkerMsg(DiskListFailed{volumes.error().message()});
    (void)sender.send(std::move(msg));  // a closed window drops the result
}

void lockdown_worker(platform::Registry& registry, Channel<WorkerMsg>::Sender sender, bool enable) {
    auto written = write_lockdown_policy(registry, enable);
    LockdownApplied msg;
    if (written) {
        msg.outcome = enable;
    } else {
        msg.outcome = written.error().message();
    }
    (void)sender.send(std::move(msg));
}

}  // namespace mwb::app
