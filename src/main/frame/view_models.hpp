#pragma once
// What the frame hands the window's panels, built from the App's parts, and
// how it applies what the examiner clicked in them.

#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "ui_kit/host.hpp"
#include "views/central_panel.hpp"
#include "views/nav_rail.hpp"
#include "views/status_bar.hpp"

namespace mwb::frame {

namespace views = app::views;

views::RailModel rail_model(const app::App& app);

// While the audit log, the history or the HID policy is still loading.
inline constexpr std::string_view stores_loading_text = "loading audit log and stores...";

// "ARMED · {} blocked" / "ARMED", "PANIC LOCKDOWN", "refreshing devices...",
// "applying policy...": the first that applies; then " · " and
// `stores_loading_text` while the stores load; nullopt when nothing does.
// The failed blocks and the writable disks are parts of their own.
std::optional<std::string> status_message(const app::App& app);
views::StatusBarModel status_bar_model(const app::App& app);

// The central panel's model: the current view and that view's model.
views::CentralModel central_model(const app::App& app);
views::DevicesViewModel devices_view_model(const app::App& app);
// The forest, the device count and the view's state; the history's listed
// records; the HID guard's mode and the pending devices in instance id order.
views::TopologyViewModel topology_view_model(const app::App& app);
views::HistoryViewModel history_view_model(const app::App& app);
views::HidGuardViewModel hid_guard_view_model(const app::App& app);
views::ReportViewModel report_view_model(const app::App& app);

// In this order: the protection toggle arms or disarms; a view item selects
// its view (SHADOW MODE also reads the driver state again); the pin item flips the pin; the rail's hover is kept for the next
// frame.
void apply_rail_clicks(app::App& app, const views::RailClicks& clicks);

// The theme toggle flips the theme; true when it did (the caller applies the
// new style at once).
bool apply_status_bar_clicks(app::App& app, const views::StatusBarClicks& clicks);

// The current view's clicks. DEVICES, in this order: the arm button, the
// panic button (asks for the opposite of the lockdown state), the Refresh
// button, then the grid's row actions as queued: Unblock with the reason
// "operator-cleared", Block with the current time in Unix milliseconds as the
// arrival time.
// TOPOLOGY: the view's state edits, then the device-node requests
// (App::handle_topology_action). HISTORY: the grid's clicks. HID GUARD: the
// mode, then approvals, denials and dismissals, each in the order clicked.
// SHADOW MODE: see apply_shadow_mode_clicks. REPORT, in this order: the fields' edits, BROWSE (the host's folder dialog,
// whose answer the form takes), EXPORT REPORT.
void apply_central_clicks(app::App& app, const views::CentralClicks& clicks, ui_kit::Host& host);

}  // namespace mwb::frame
