#pragma once
// A device port whose every open takes `open_time` on a simulated machine's
// clock (frozen by the test) before it is passed on: a disk slow to answer.

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/device_io.hpp"
#include "platform/sim/machine.hpp"

namespace mwb::test {

class SlowDeviceIo final : public platform::DeviceIo {
public:
    SlowDeviceIo(sim::Machine& machine, platform::DeviceIo& inner) : machine_(machine), inner_(inner) {}

    Result<std::unique_ptr<platform::Device>> open(std::string_view path, platform::DeviceAccess access) override {
        machine_.advance(open_time);
        return inner_.open(path, access);
    }

    // Set while no open runs.
    std::chrono::milliseconds open_time{0};

private:
    sim::Machine& machine_;
    platform::DeviceIo& inner_;
};

}  // namespace mwb::test
