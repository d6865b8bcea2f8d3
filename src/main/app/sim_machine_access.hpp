#pragma once
// The machine access over a simulated machine: every port of the machine,
// with the threads the caller chooses. The Linux program, the tests and the
// benchmarks build their App over it.

#include "app/machine_access.hpp"
#include "platform/sim/machine.hpp"

namespace mwb::app {

// Ports that replace the machine's own, e.g. a file system that injects
// faults or a device port that notes when requests go out.
struct SimPortOverrides {
    platform::FileSystem* files = nullptr;
    platform::DeviceIo* device_io = nullptr;
    platform::DeviceNodes* device_nodes = nullptr;
};

MachineAccess sim_machine_access(sim::Machine& machine, ThreadStarter& threads, SimPortOverrides overrides = {});

}  // namespace mwb::app
