#pragma once
// The views of the window's central panel, in the rail's order.

#include <array>
#include <cstdint>

namespace mwb::app {

enum class ViewId : std::uint8_t {
    Devices,
    Topology,
    History,
    HidGuard,
    ShadowMode,
    Report,
};

// Every view, in the rail's order.
inline constexpr std::array<ViewId, 6> all_views = {ViewId::Devices,  ViewId::Topology,   ViewId::History,
                                                    ViewId::HidGuard, ViewId::ShadowMode, ViewId::Report};

}  // namespace mwb::app
