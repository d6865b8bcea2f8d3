/*
 * Turns the App's shadow part and connected disk rows into the SHADOW MODE view's model, and turns
 * that view's clicks back into App actions. The model copies the driver status, busy flags and
 * mounts, then labels each disk row as a mount source and marks it in use from the shadow state.
 * Unmount and mount clicks are gathered into request lists, so each list reaches the App in one
 * call.
 */
#include "frame/shadow_mode_model.hpp"

#include <string>

#include "common/unicode.hpp"

namespace mwb::frame {
namespace {

using Kind = shadow_install::DriverStatus::Kind;

// NotInstalled breaks out of the switch to the final return, which also covers any value outside
// the listed kinds.
views::ShadowDriverState view_state(Kind kind) {
    switch (kind) {
        case Kind::NotInstalled:
            break;
        case Kind::Running:
            return views::ShadowDriverState::Running;
        case Kind::Staged:
            return views::ShadowDriverState::Staged;
        case Kind::SystemImDisk:
            return views::ShadowDriverState::SystemImDisk;
        case Kind::Error:
            return views::ShadowDriverState::Error;
    }
    return views::ShadowDriverState::NotInstalled;
}

}  // namespace

std::vector<views::MountSource> mount_source_labels(const app::DiskRows& rows) {
    std::vector<views::MountSource> sources;
    for (const auto& [id, row] : rows) {
        std::vector<std::string> parts;
        if (auto m = unicode::trim_white_space(row.model); !m.empty()) parts.emplace_back(m);
        if (auto s = unicode::trim_white_space(row.serial); !s.empty()) parts.push_back("serial " + std::string(s));
        if (auto d = unicode::trim_white_space(row.drive); !d.empty()) parts.emplace_back(d);
        std::string description;
        // The separator goes only between parts, so a row with model "X", no serial and drive "E:"
        // gives "X · E:".
        for (const std::string& part : parts) {
            if (!description.empty()) description += " \u00B7 ";
            description += part;
        }
        // When model, serial and drive are all empty or white space, the fallback is used, e.g.
        // disk number 3 gives "USB device on disk 3".
        if (description.empty()) description = "USB device on disk " + std::to_string(row.disk_number);
        // The prefix prefers the drive text; without one, disk number 3 gives "disk 3".
        std::string prefix = row.drive.empty() ? "disk " + std::to_string(row.disk_number) : row.drive;
        sources.push_back({id.key, row.disk_number, std::move(prefix), std::move(description)});
    }
    return sources;
}

views::ShadowModeViewModel shadow_mode_view_model(const app::App& app) {
    const app::ShadowState& state = app.shadow;
    views::ShadowModeViewModel model;
    model.driver = view_state(state.driver_status.kind);
    model.driver_version = state.driver_status.version;
    model.driver_error = state.driver_status.error;
    model.driver_busy = state.driver_busy;
    model.action_running = state.action_running;
    model.stand_in_payloads = app.shadow_payloads_are_stand_ins();
    model.shadow_status = state.status;
    for (const shadow_mount::ShadowMount& mount : state.mounts) {
        model.mounts.push_back({mount.device_number, mount.source, mount.mount_point,
                                std::string(shadow_mount::mount_mode_text(mount.mode))});
    }
    model.sources = mount_source_labels(app.disks.rows);
    // In-use is set after all labels are built, per disk number, from the shadow state.
    for (views::MountSource& source : model.sources)
        source.in_use = app::shadow_source_in_use(state, source.disk_number);
    return model;
}

void apply_shadow_mode_clicks(app::App& app, const views::ShadowModeViewClicks& clicks) {
    if (clicks.install) app.install_shadow_driver();
    if (clicks.refresh) app.refresh_shadow_state();
    if (clicks.uninstall) app.uninstall_shadow_driver();
    // Each request list is sent only when non-empty, so a frame with no such clicks calls neither
    // App action; unmounts always go before mounts.
    if (!clicks.unmounts.empty()) {
        std::vector<app::ShadowUnmountRequest> requests;
        for (const views::UnmountRequest& r : clicks.unmounts) requests.push_back({r.device_number, r.source});
        app.unmount_shadow_disks(requests);
    }
    if (!clicks.mounts.empty()) {
        std::vector<app::ShadowMountRequest> requests;
        // The third field is left empty for every mount clicked here.
        for (const views::MountRequest& r : clicks.mounts) requests.push_back({r.key, r.disk_number, std::nullopt});
        app.mount_shadow_disks(requests);
    }
}

}  // namespace mwb::frame
