/*
 * Builds the view models the frame draws from the App's state, and applies the clicks each panel
 * returns through the App's actions. Counts shown in the views are clamped to 32 bits through
 * count32. The central model fills only the model of the view currently shown. Rail, status bar
 * and central clicks each go through their own apply function, and the central one hands each
 * view's clicks on in a fixed order.
 */
#include "frame/view_models.hpp"

#include <limits>

#include "frame/shadow_mode_model.hpp"
#include "ui_kit/click_hold.hpp"

namespace mwb::frame {

namespace {

// Saturates instead of wrapping: any size above 4294967295 reports 4294967295, so a shown count
// never wraps to a small number.
std::uint32_t count32(std::size_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

// The disks attached now: a removed disk's row, or one whose number another
// device took, counts no more.
std::uint32_t attached_disks(const app::App& app) {
    std::size_t n = 0;
    // Counts only rows whose attached() holds; rows of departed disks stay in the map, so
    // rows.size() would count too many.
    for (const auto& [key, row] : app.disks.rows) n += row.attached() ? 1u : 0u;
    return count32(n);
}

// Attached disks that are not read-only while armed: a failed block (or a
// disk whose number could not be read), or a disk attached before the
// arming that nothing switched read-only.
std::uint32_t not_read_only_disks(const app::App& app) {
    // Each unread disk number counts once before the rows are walked; a row then counts once even
    // when it both failed and was writable before arming.
    std::size_t n = app.disks.numbers_not_read.size();
    for (const auto& [key, row] : app.disks.rows) {
        // A failed block counts only while its disk is still attached.
        const bool failed = row.block_failed && row.attached();
        n += failed || app::ConnectedDisks::writable_before_arming(row, app.protection.armed) ? 1u : 0u;
    }
    return count32(n);
}

}  // namespace

views::RailModel rail_model(const app::App& app) {
    views::RailModel m;
    m.disk_rows = attached_disks(app);
    m.history_count = count32(app.stores.history_count());
    // Live devices need the examiner as much as pending ones.
    m.pending_count = count32(app.usb.pending_hid.size() + app.usb.live_hid.size());
    m.selected_view = app.window.current_view;
    m.protection_on = app.protection.on();
    m.armed = app.protection.armed;
    m.lockdown = app.protection.lockdown;
    m.pinned = app.window.rail_pinned;
    m.held_closed = app.window.rail_held_closed;
    return m;
}

namespace {

std::optional<std::string> protection_message(const app::App& app) {
    const app::Protection& p = app.protection;
    // Armed outranks every other state: lockdown and busy flags are not reported while armed. Two
    // blocked disks give "ARMED · 2 blocked", none gives plain "ARMED".
    if (p.armed) {
        const std::size_t blocked = app.disks.blocked_count();
        if (blocked == 0) return "ARMED";
        return "ARMED \u00B7 " + std::to_string(blocked) + " blocked";
    }
    // The order of these checks sets priority: lockdown, then device refresh, then policy work;
    // with none of them there is no message.
    if (p.lockdown) return "PANIC LOCKDOWN";
    if (p.refresh_busy) return "refreshing devices...";
    if (p.lockdown_busy) return "applying policy...";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> status_message(const app::App& app) {
    std::optional<std::string> message = protection_message(app);
    // The loading text is joined to any protection message with a middle dot, e.g. "ARMED · "
    // followed by stores_loading_text, or else stands alone.
    if (app.stores.loading()) {
        message = message ? *message + " \u00B7 " + std::string(stores_loading_text) : std::string(stores_loading_text);
    }
    return message;
}

views::StatusBarModel status_bar_model(const app::App& app) {
    views::StatusBarModel m;
    m.message = status_message(app);
    m.failed_blocks = count32(app.disks.failed_block_count());
    m.writable_before_arming = count32(app.disks.writable_before_arming_count(app.protection.armed));
    m.disk_rows = attached_disks(app);
    m.protection_on = app.protection.on();
    m.dark_theme = !app.window.light_theme;
    return m;
}

views::DevicesViewModel devices_view_model(const app::App& app) {
    views::DevicesViewModel m;
    const app::Protection& p = app.protection;
    m.posture.armed = p.armed;
    m.posture.lockdown = p.lockdown;
    m.posture.lockdown_busy = p.lockdown_busy;
    // The not-read-only count is worked out only while armed and is 0 otherwise.
    m.posture.not_read_only = p.armed ? not_read_only_disks(app) : 0;
    m.posture.lockdown_error = p.lockdown_error;
    m.posture.notice = p.notice;
    m.posture.status_line = p.status_line();
    // Each store status that is set adds one line, in the order data folder, history, HID; unset
    // ones add nothing.
    for (const auto* status : {&app.stores.data_folder_status, &app.stores.history_status, &app.stores.hid_status}) {
        if (*status) m.posture.store_statuses.push_back({(*status)->text, (*status)->failure});
    }

    m.grid.armed = p.armed;
    m.grid.refresh_busy = p.refresh_busy;
    m.grid.disk_list_error = p.disk_list_error;
    // One grid row per disk row, departed disks included.
    m.grid.rows.reserve(app.disks.rows.size());
    for (const auto& [id, row] : app.disks.rows) {
        views::DeviceRowModel r;
        r.key = id.key;
        r.attachment = id.attachment;
        r.disk_number = row.disk_number;
        r.state = row.state;
        // A removed disk's volumes went with it.
        if (!row.departed) r.drive = row.drive;
        r.model = row.model;
        r.serial = row.serial;
        r.size = row.size;
        r.note = row.note;
        r.first_seen = row.first_seen;
        r.seen = row.seen;
        // Failed-block and held-volume marks show only on attached rows, the same rule
        // not_read_only_disks uses for failed blocks.
        r.block_failed = row.block_failed && row.attached();
        r.volume_held = row.volume_held && row.attached();
        r.writable = app::ConnectedDisks::writable_before_arming(row, p.armed);
        r.departed = row.departed;
        r.written = app.disks.written_since_block(row);
        m.grid.rows.push_back(std::move(r));
    }

    // With no audit log open, the path keeps its default value.
    if (app.stores.audit_log) m.how_it_works.audit_log_path = platform::path_to_utf8(app.stores.audit_log->path());
    return m;
}

views::ReportViewModel report_view_model(const app::App& app) {
    views::ReportViewModel m;
    m.report_folder = app.report.report_folder;
    m.case_label = app.report.case_label;
    m.operator_label = app.report.operator_label;
    m.report_status = app.report.report_status;
    // Pass maps to Success, Fail to Danger, and any other tone to Plain.
    m.status_tone = app.report.report_tone == app::ReportTone::Pass   ? views::ReportStatusTone::Success
                    : app.report.report_tone == app::ReportTone::Fail ? views::ReportStatusTone::Danger
                                                                      : views::ReportStatusTone::Plain;
    m.export_progress = app::report_export_progress(app.report);
    return m;
}

views::TopologyViewModel topology_view_model(const app::App& app) {
    // The tree, topology state and failures are passed as pointers into the App's USB state, not
    // copied, so they are valid only while that state is.
    return {app.usb.tree_error, &app.usb.tree, &app.usb.topology, &app.usb.topology_failures};
}

views::HistoryViewModel history_view_model(const app::App& app) {
    views::HistoryViewModel m;
    // Availability follows whether the history store is present; the status text and path are
    // filled independently of it.
    m.store_available = app.stores.history.has_value();
    if (app.stores.history_status) m.history_status = app.stores.history_status->text;
    if (app.stores.history) m.path = platform::path_to_utf8(app.stores.history->path);
    // The rows point into the App's history_rows, which apply_rail_clicks refreshes when the
    // History view is picked.
    m.rows = &app.history_rows.rows();
    return m;
}

views::HidGuardViewModel hid_guard_view_model(const app::App& app) {
    views::HidGuardViewModel m;
    m.guard.store_available = app.stores.hid_policy.has_value();
    if (app.stores.hid_policy) m.guard.mode = app.stores.hid_policy->policy.mode;
    if (app.stores.hid_status) m.guard.hid_status = app.stores.hid_status->text;
    // Each device under its name as TOPOLOGY shows it, or its kind.
    for (const auto& [id, device] : app.usb.pending_hid) {
        std::optional<std::uint64_t> hold_ms;
        // A hold time is given only for pending devices that have an entry in hold_ms.
        if (auto held = app.usb.hold_ms.find(id); held != app.usb.hold_ms.end()) hold_ms = held->second;
        m.pending.rows.push_back({id, std::string(views::hid_device_title(device)), device.vid, device.pid, hold_ms});
    }
    for (const auto& [id, live] : app.usb.live_hid) {
        const UsbDeviceInfo& d = live.device;
        m.pending.live.push_back({id, std::string(views::hid_device_title(d)), d.vid, d.pid, live.denied, live.error});
    }
    for (const auto& [id, disabled] : app.usb.disabled_hid) {
        const UsbDeviceInfo& d = disabled.device;
        m.pending.disabled.push_back({id, std::string(views::hid_device_title(d)), d.vid, d.pid, disabled.error});
    }
    return m;
}

views::CentralModel central_model(const app::App& app) {
    views::CentralModel m;
    m.view = app.window.current_view;
    // Only the current view's model is built; the other view models keep their defaults.
    switch (m.view) {
        case app::ViewId::Devices:
            m.devices = devices_view_model(app);
            break;
        case app::ViewId::Topology:
            m.topology = topology_view_model(app);
            break;
        case app::ViewId::History:
            m.history = history_view_model(app);
            break;
        case app::ViewId::HidGuard:
            m.hid_guard = hid_guard_view_model(app);
            break;
        case app::ViewId::ShadowMode:
            m.shadow_mode = shadow_mode_view_model(app);
            break;
        case app::ViewId::Report:
            m.report = report_view_model(app);
            break;
    }
    return m;
}

void apply_rail_clicks(app::App& app, const views::RailClicks& clicks) {
    // Protection toggles before the view switch is handled.
    if (clicks.toggle_protection) app.toggle_armed();
    if (clicks.view) {
        app.window.current_view = *clicks.view;
        ui_kit::hold_brought_into_view();
        // The history's rows are listed before the view's first frame draws them.
        if (*clicks.view == app::ViewId::History && app.stores.history) app.history_rows.update(*app.stores.history);
        // Picking SHADOW MODE reads the driver state again, also when it is shown.
        if (*clicks.view == app::ViewId::ShadowMode) app.refresh_shadow_state();
    }
    if (clicks.toggle_pin) app.window.rail_pinned = !app.window.rail_pinned;
    // Copied every frame from the clicks, not only on a click, so it clears as soon as the rail
    // stops reporting it.
    app.window.rail_held_closed = clicks.held_closed;
}

bool apply_status_bar_clicks(app::App& app, const views::StatusBarClicks& clicks) {
    // Returns whether the theme flipped, so draw_frame restyles within the same frame.
    if (!clicks.toggle_theme) return false;
    app.window.light_theme = !app.window.light_theme;
    return true;
}

namespace {

void apply_devices_clicks(app::App& app, const views::DevicesViewClicks& clicks) {
    if (clicks.posture.toggle_armed) app.toggle_armed();
    // Lockdown is toggled by asking for the opposite of its current state.
    if (clicks.posture.toggle_lockdown) app.set_panic_lockdown(!app.protection.lockdown);
    if (clicks.grid.refresh) app.start_disk_refresh();
    // Row actions run in click order; an action without unblock blocks the device, stamped with
    // the App's current time from now_millis.
    for (const auto& action : clicks.grid.row_actions) {
        if (action.unblock) {
            app.unblock_device({action.key, action.attachment}, action.disk_number, "operator-cleared");
        } else {
            app.block_device({action.key, action.attachment}, action.disk_number, app.now_millis());
        }
    }
}

void apply_report_clicks(app::App& app, const views::ReportViewClicks& clicks, ui_kit::Host& host) {
    // Field edits are applied first, then browse, export and cancel, in that order.
    if (clicks.report_folder) app.report.report_folder = *clicks.report_folder;
    if (clicks.case_label) app.report.case_label = *clicks.case_label;
    if (clicks.operator_label) app.report.operator_label = *clicks.operator_label;
    if (clicks.browse) app::take_folder_pick(app.report, host.pick_folder(views::report_folder_picker_title));
    if (clicks.export_report) app.export_report();
    if (clicks.cancel_export) app.cancel_report_export();
}

}  // namespace

void apply_topology_clicks(app::App& app, const views::TopologyViewClicks& clicks) {
    app::TopologyViewState& state = app.usb.topology;
    if (clicks.filter) state.filter = *clicks.filter;
    if (clicks.show_disabled) state.show_disabled = *clicks.show_disabled;
    if (clicks.show_hubs) state.show_hubs = *clicks.show_hubs;
    // Each fold click overwrites that id's expanded flag; ids not clicked keep theirs.
    for (const auto& [id, expanded] : clicks.folds) state.expanded[id] = expanded;
    if (clicks.select) state.selected = *clicks.select;
    // The rows a fold or filter shows and the actions of a selected device
    // come by the examiner's own click.
    if (clicks.filter || clicks.show_disabled || clicks.show_hubs || !clicks.folds.empty() || clicks.select)
        ui_kit::hold_brought_into_view();
    // The topology actions go to the App every frame, even when the list is empty.
    app.handle_topology_action(clicks.actions);
}

void apply_history_clicks(app::App& app, const views::HistoryViewClicks& clicks) {
    // Nothing is sent when no history row changed.
    if (clicks.actions.empty()) return;
    std::vector<app::HistoryChange> changes;
    for (const views::HistoryRowAction& a : clicks.actions) changes.push_back({a.key, a.policy});
    app.apply_history_changes(changes);
}

void apply_hid_guard_clicks(app::App& app, const views::HidGuardViewClicks& clicks) {
    if (clicks.guard.mode) app.set_hid_mode(*clicks.guard.mode);
    // Approvals, denials, dismissals, retries and enables run in this fixed order, each list in
    // click order; enable_disabled passes false and approve_disabled passes true as the second
    // argument.
    for (const std::string& id : clicks.pending.approve) app.approve_pending_hid(id);
    for (const std::string& id : clicks.pending.deny) app.deny_pending_hid(id);
    for (const std::string& id : clicks.pending.dismiss) app.dismiss_pending_hid(id);
    for (const std::string& id : clicks.pending.retry) app.retry_live_hid(id);
    for (const std::string& id : clicks.pending.enable_disabled) app.enable_disabled_hid(id, false);
    for (const std::string& id : clicks.pending.approve_disabled) app.enable_disabled_hid(id, true);
}

void apply_central_clicks(app::App& app, const views::CentralClicks& clicks, ui_kit::Host& host) {
    // Every view's clicks are applied each frame in this fixed order, whichever view is shown.
    apply_devices_clicks(app, clicks.devices);
    apply_topology_clicks(app, clicks.topology);
    apply_history_clicks(app, clicks.history);
    apply_hid_guard_clicks(app, clicks.hid_guard);
    apply_shadow_mode_clicks(app, clicks.shadow_mode);
    apply_report_clicks(app, clicks.report, host);
}

}  // namespace mwb::frame
