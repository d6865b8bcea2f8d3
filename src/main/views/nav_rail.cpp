#include "views/nav_rail.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "ui_kit/icons.hpp"
#include "ui_kit/layout.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::Palette;

enum class Badge {
    None,
    DiskRows,
    History,
    Pending
};

struct ViewItem {
    ViewId view;
    std::string_view glyph;
    std::string_view label;
    Badge badge;
    std::string_view hover;
};

// The rail's view items, in the rail's order.
constexpr std::array<ViewItem, all_views.size()> kViewItems = {{
    {ViewId::Devices, ui_kit::icons::shield, "DEVICES", Badge::DiskRows,
     "Storage device grid: per-row block / unblock."},
    {ViewId::Topology, ui_kit::icons::tree_structure, "TOPOLOGY", Badge::None,
     "Tree view of every USB device on the bus."},
    {ViewId::History, ui_kit::icons::arrow_counter_clockwise, "HISTORY", Badge::History,
     "Devices ever seen + per-device reinsertion policy."},
    {ViewId::HidGuard, ui_kit::icons::fingerprint, "HID GUARD", Badge::Pending,
     "BadUSB defense: approve / deny new keyboards + HIDs."},
    {ViewId::ShadowMode, ui_kit::icons::lock, "SHADOW MODE", Badge::None,
     "UWF (Enterprise) or AIM (Pro/Home) write redirection."},
    {ViewId::Report, ui_kit::icons::export_, "REPORT", Badge::None,
     "Export the forensic PDF + JSON report of all actions."},
}};

std::optional<std::size_t> badge_count(Badge badge, const RailModel& model) {
    switch (badge) {
        case Badge::None:
            return std::nullopt;
        case Badge::DiskRows:
            return model.disk_rows;
        case Badge::History:
            return model.history_count;
        case Badge::Pending:
            return model.pending_count;
    }
    return std::nullopt;
}

// A rail item with its hover text; true when clicked.
bool rail_item(const Palette& palette, std::string_view glyph, std::string_view label, bool selected,
               std::optional<std::size_t> count, bool expanded, std::string_view hover) {
    const ui_kit::Response response = ui_kit::nav_item(palette, glyph, label, selected, count, expanded);
    ui_kit::hover_text(response, hover);
    return response.clicked;
}

void rail_divider(const Palette& palette) {
    ui_kit::add_space(palette.space_xs);
    ui_kit::separator_line(palette);
    ui_kit::add_space(palette.space_xs);
}

// The pin item at the foot of the rail; true when clicked.
bool rail_pin_toggle(const Palette& palette, bool expanded, bool pinned) {
    return rail_item(palette, pinned ? ui_kit::icons::caret_left : ui_kit::icons::caret_right,
                     pinned ? "Collapse" : "Expand", false, std::nullopt, expanded,
                     pinned ? "Collapse sidebar (icons only)" : "Pin sidebar open (or just hover over it)");
}

}  // namespace

std::string_view protection_hover_text(bool armed, bool lockdown) {
    if (armed && lockdown)
        return "Write protection is ARMED and PANIC LOCKDOWN is on. Click to disarm (the lockdown stays on).";
    if (armed) return "Write protection is ARMED. Click to disarm.";
    if (lockdown) return "PANIC LOCKDOWN is on; per-device write blocking is DISARMED. Click to arm.";
    return "Write protection is OFF. Click to arm.";
}

namespace {

RailClicks nav_rail(const Palette& palette, const RailModel& model, bool expanded) {
    RailClicks clicks;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, palette.space_tight));

    const bool on = model.protection_on;
    clicks.toggle_protection = rail_item(palette, ui_kit::icons::shield, on ? "PROTECTION ON" : "PROTECTION", on,
                                         std::nullopt, expanded, protection_hover_text(model.armed, model.lockdown));
    rail_divider(palette);

    for (const ViewItem& item : kViewItems) {
        if (rail_item(palette, item.glyph, item.label, model.selected_view == item.view, badge_count(item.badge, model),
                      expanded, item.hover))
            clicks.view = item.view;
    }
    rail_divider(palette);

    clicks.open_about = rail_item(palette, ui_kit::icons::info, "ABOUT", false, std::nullopt, expanded,
                                  "About Marrowby USB Write Blocker: version and update check.");

    // The rest of the rail, bottom up: the pin item stands at its very foot.
    const float foot = ImGui::GetCursorScreenPos().y + ImGui::GetContentRegionAvail().y - palette.nav_item_height;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, std::max(ImGui::GetCursorScreenPos().y, foot)));
    clicks.toggle_pin = rail_pin_toggle(palette, expanded, model.pinned);

    ImGui::PopStyleVar();
    return clicks;
}

}  // namespace

RailClicks nav_rail_panel(const Palette& palette, const RailModel& model) {
    // The pointer opens the rail only over its collapsed strip, as it is in
    // this frame: the rail is the frame's first panel, so the strip is the
    // left edge of the viewport's work area. Beyond the strip the page is
    // what the pointer reaches, whatever the rail showed a frame ago.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    const bool on_strip = ImGui::IsMousePosValid(&pointer) && pointer.x >= viewport->WorkPos.x &&
                          pointer.x < viewport->WorkPos.x + palette.rail_width_collapsed &&
                          pointer.y >= viewport->WorkPos.y && pointer.y < viewport->WorkPos.y + viewport->WorkSize.y;
    const bool overlay = !model.pinned && on_strip && !model.held_closed;
    const bool expanded = model.pinned || overlay;
    RailClicks clicks;
    {
        // Pinned, the rail takes its width from the page; opened by the
        // pointer, it opens over the page, which stays where it was drawn.
        const ui_kit::Panel panel(ui_kit::PanelSide::Left,
                                  model.pinned ? palette.rail_width_expanded : palette.rail_width_collapsed,
                                  ImVec2(palette.space_tight, palette.space_sm), palette.panel,
                                  expanded ? palette.rail_width_expanded : 0.0f);
        clicks = nav_rail(palette, model, expanded);
    }
    // A click on an item closes a rail the pointer opened; it stays closed
    // until the pointer leaves the strip.
    const bool item_clicked = clicks.toggle_protection || clicks.view || clicks.toggle_pin || clicks.open_about;
    clicks.held_closed = on_strip && (model.held_closed || item_clicked);
    return clicks;
}

}  // namespace mwb::app::views
