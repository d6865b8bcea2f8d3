#include "views/central_panel.hpp"

#include <imgui.h>

#include <array>
#include <cstddef>

#include "ui_kit/layout.hpp"
#include "views/placeholder_view.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::Palette;

struct ViewEntry {
    ViewId view;
    std::string_view title;
    // Draws the view's cards from the central model, noting what was clicked.
    void (*draw)(const Palette& palette, std::string_view title, const CentralModel& model, CentralClicks& clicks);
};

void draw_devices(const Palette& palette, std::string_view, const CentralModel& model, CentralClicks& clicks) {
    clicks.devices = devices_view(palette, model.devices);
}

void draw_topology(const Palette& palette, std::string_view, const CentralModel& model, CentralClicks& clicks) {
    clicks.topology = topology_view(palette, model.topology);
}

void draw_history(const Palette& palette, std::string_view, const CentralModel& model, CentralClicks& clicks) {
    clicks.history = history_view(palette, model.history);
}

void draw_hid_guard(const Palette& palette, std::string_view, const CentralModel& model, CentralClicks& clicks) {
    clicks.hid_guard = hid_guard_view(palette, model.hid_guard);
}

void draw_report(const Palette& palette, std::string_view, const CentralModel& model, CentralClicks& clicks) {
    clicks.report = report_view(palette, model.report);
}

void draw_placeholder(const Palette& palette, std::string_view title, const CentralModel&, CentralClicks&) {
    placeholder_view(palette, title);
}

// The views, in ViewId order.
constexpr std::array<ViewEntry, all_views.size()> kViews = {{
    {ViewId::Devices, "DEVICES", draw_devices},
    {ViewId::Topology, "TOPOLOGY", draw_topology},
    {ViewId::History, "HISTORY", draw_history},
    {ViewId::HidGuard, "HID GUARD", draw_hid_guard},
    {ViewId::ShadowMode, "SHADOW MODE", draw_placeholder},
    {ViewId::Report, "REPORT", draw_report},
}};

constexpr bool table_in_view_order() {
    for (std::size_t i = 0; i < kViews.size(); ++i) {
        if (kViews[i].view != all_views[i]) return false;
    }
    return true;
}
static_assert(table_in_view_order(), "one entry per view, in ViewId order");

const ViewEntry& entry(ViewId view) { return kViews[static_cast<std::size_t>(view)]; }

}  // namespace

std::string_view view_title(ViewId view) { return entry(view).title; }

CentralClicks central_panel(const Palette& palette, const CentralModel& model) {
    const ui_kit::Panel panel(ui_kit::PanelSide::Centre, 0.0f, ImVec2(palette.space_lg, palette.space_md), palette.bg);
    CentralClicks clicks;
    // A scroll area filling the panel, around the view's cards.
    if (ImGui::BeginChild("##view-scroll", ImVec2(0.0f, 0.0f), false)) {
        const ViewEntry& view = entry(model.view);
        view.draw(palette, view.title, model, clicks);
    }
    ImGui::EndChild();
    return clicks;
}

}  // namespace mwb::app::views
