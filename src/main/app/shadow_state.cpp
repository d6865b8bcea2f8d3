#include "app/shadow_state.hpp"

#include "shadow_mount/disk_online.hpp"

namespace mwb::app {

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

void uninstall_shadow_driver(ShadowState& state, shadow_mount::ShadowMachine& m) {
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

void unmount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                          const std::vector<ShadowUnmountRequest>& requests) {
    if (!state.driver_status.usable() || requests.empty()) return;
    std::optional<std::string> failure;
    const platform::Path exe = state.driver_status.exe;
    for (const ShadowUnmountRequest& request : requests) {
        const auto disk = shadow_mount::parse_physical_drive_number(request.source);
        if (auto r = shadow_mount::unmount_shadow(m, request.unit, exe); !r) {
            failure = "unmount: " + r.error().message();
            if (disk) *failure += " (disk " + std::to_string(*disk) + " left offline while its virtual disk exists)";
            continue;
        }
        if (!disk) continue;
        if (auto r = shadow_mount::set_disk_online(m, *disk, false); !r) {
            failure = "source-online failed for disk " + std::to_string(*disk) + ": " + r.error().message();
        }
    }
    refresh_shadow_state(state, m);
    if (failure) state.status = std::move(failure);
}

void mount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                        const std::vector<ShadowMountRequest>& requests, const DiskHoldsOther& disk_holds_other) {
    if (!state.driver_status.usable()) return;
    const platform::Path diffs = shadow_diff_folder(m);
    for (const ShadowMountRequest& request : requests) {
        if (disk_holds_other(request.key, request.disk_number)) {
            state.status =
                "mount: disk " + std::to_string(request.disk_number) + " no longer holds " + request.key.text_form();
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

}  // namespace mwb::app
