/*
 * Builds a MachineAccess from one simulated machine's ports, except that a non-null override
 * replaces the files, device I/O or device nodes port; the caller's thread starter is passed
 * through.
 */
#include "app/sim_machine_access.hpp"

namespace mwb::app {

MachineAccess sim_machine_access(sim::Machine& machine, ThreadStarter& threads, SimPortOverrides overrides) {
    auto& devices = machine.usb_devices();
    // The pause lambda holds the machine by reference, so the machine and any override must
    // outlive the returned access.
    return MachineAccess{
        overrides.files != nullptr ? *overrides.files : machine.files(),
        machine.environment(),
        machine.clock(),
        machine.secrets(),
        machine.registry(),
        overrides.device_io != nullptr ? *overrides.device_io : machine.disks(),
        devices.tree_port(),
        overrides.device_nodes != nullptr ? *overrides.device_nodes : devices.nodes_port(),
        machine.notifications(),
        machine.programs(),
        machine.virtual_disk_driver(),
        threads,
        machine.file_entries(),
        machine.folders(),
        [&machine](std::chrono::milliseconds d) { machine.pause(d); },
        true,
    };
}

}  // namespace mwb::app
