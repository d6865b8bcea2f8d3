#include "app/shadow_state.hpp"

#include "shadow_mount/disk_online.hpp"

namespace mwb::app {
namespace {

using shadow_install::DriverStatus;

views::ShadowDriverState view_state(DriverStatus::Kind kind) {
    switch (kind) {
        case DriverStatus::Kind::NotInstalled: break;
        case DriverStatus::Kind::Running: return views::ShadowDriverState::Running;
        case DriverStatus::Kind::Staged: return views::ShadowDriverState::Staged;
        case DriverStatus::Kind::SystemImDisk: return views::ShadowDriverState::SystemImDisk;
        case DriverStatus::Kind::Error: return views::ShadowDriverState::Error;
    }
    return views::ShadowDriverState::NotInstalled;
}

void uninstall(ShadowState& state, shadow_mount::ShadowMachine& m) {
    // The view offers no removal under listed virtual disks; neither does this.
    if (!state.mounts.empty()) {
        state.status = "uninstall: unmount the listed virtual disks first";
        return;
    }
    if (auto r = shadow_install::uninstall_driver(m); !r) {
        state.status = "uninstall: " + r.error().message();
        return;
    }
    refresh_shadow_state(state, m);
}

// Removes the virtual disks and brings their sources online. A source whose
// virtual disk could not be removed stays offline, so that Windows does not
// mount the evidence writable beside it. Returns the last failure.
std::optional<std::string> unmount_all(ShadowState& state, shadow_mount::ShadowMachine& m,
                                       const std::vector<views::UnmountRequest>& requests) {
    std::optional<std::string> failure;
    const platform::Path exe = state.driver_status.exe;
    for (const views::UnmountRequest& request : requests) {
        const auto disk = shadow_mount::parse_physical_drive_number(request.source);
        if (auto r = shadow_mount::unmount_shadow(m, request.device_number, exe); !r) {
            failure = "unmount: " + r.error().message();
            if (disk) *failure += " (disk " + std::to_string(*disk) + " left offline while its virtual disk exists)";
            continue;
        }
        if (!disk) continue;
        if (auto r = shadow_mount::set_disk_online(m, *disk, false); !r) {
            failure = "source-online failed for disk " + std::to_string(*disk) + ": " + r.error().message();
        }
    }
    return failure;
}

void mount_all(ShadowState& state, shadow_mount::ShadowMachine& m, const std::vector<views::MountRequest>& requests,
               const DiskHoldsOther& disk_holds_other) {
    const platform::Path diffs = shadow_diff_folder(m);
    for (const views::MountRequest& request : requests) {
        if (disk_holds_other(request.key, request.disk_number)) {
            state.status = "mount: disk " + std::to_string(request.disk_number) + " no longer holds " +
                           request.key.text_form();
            continue;
        }
        auto mount = shadow_mount::mount_shadow(m, request.disk_number, shadow_mount::MountMode::ReadOnly,
                                                state.driver_status.exe, diffs);
        if (mount) {
            state.mounts.push_back(std::move(*mount));
        } else {
            state.status = "mount: " + mount.error().message();
        }
    }
}

}  // namespace

void refresh_shadow_state(ShadowState& state, shadow_mount::ShadowMachine& m) {
    state.driver_status = shadow_install::detect(m);
    if (!state.driver_status.usable()) return;
    auto listed = shadow_mount::list_mounts(m, state.driver_status.exe);
    if (!listed) {
        state.status = "list mounts: " + listed.error().message();
        return;
    }
    state.mounts = std::move(*listed);
    state.status.reset();
}

void install_shadow_driver(ShadowState& state, shadow_mount::ShadowMachine& m) {
    if (state.driver_busy) return;
    state.driver_busy = true;
    auto installed = shadow_install::install_driver(m);
    if (installed) {
        state.driver_status = std::move(*installed);
        state.status.reset();
    } else {
        state.status = "driver install failed: " + installed.error().message();
    }
    state.driver_busy = false;
}

platform::Path shadow_diff_folder(const shadow_mount::ShadowMachine& m) {
    auto base = m.folders.program_data_folder();
    if (!base) return {};  // read-only mounts never use it
    return *base / "Marrowby" / "did-ezodizo" / "shadow-diffs";
}

views::ShadowModel shadow_model(const ShadowState& state, const DiskRows& connected_disks, bool stand_in_payloads) {
    views::ShadowModel model;
    model.driver = view_state(state.driver_status.kind);
    model.driver_version = state.driver_status.version;
    model.driver_error = state.driver_status.error;
    model.driver_busy = state.driver_busy;
    model.stand_in_payloads = stand_in_payloads;
    model.shadow_status = state.status;
    for (const shadow_mount::ShadowMount& mount : state.mounts) {
        model.mounts.push_back({mount.device_number, mount.source, mount.mount_point,
                                std::string(shadow_mount::mount_mode_text(mount.mode))});
    }
    model.sources = views::mount_source_labels(connected_disks);
    return model;
}

void apply_shadow_clicks(ShadowState& state, shadow_mount::ShadowMachine& m, const views::ShadowClicks& clicks,
                         const DiskHoldsOther& disk_holds_other) {
    if (clicks.install) install_shadow_driver(state, m);
    if (clicks.refresh) refresh_shadow_state(state, m);
    if (clicks.uninstall) uninstall(state, m);
    if (state.driver_status.usable() && !clicks.unmounts.empty()) {
        std::optional<std::string> failure = unmount_all(state, m, clicks.unmounts);
        refresh_shadow_state(state, m);
        // A failure outlives the refresh that a good listing would clear it with.
        if (failure) state.status = std::move(failure);
    }
    if (state.driver_status.usable()) mount_all(state, m, clicks.mounts, disk_holds_other);
}

}  // namespace mwb::app
