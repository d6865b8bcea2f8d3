/*
 * Carries out the SHADOW MODE actions over a ShadowState. Refresh, install, uninstall and mount go
 * through run_shadow_action on a worker's copy of the state; unmount and give-back run where they
 * are called and bring disks online only through bring_back after `protect`. A mount records
 * whether its disk was offline before and marks it taken offline; an attach of unsure outcome
 * marks the disk unsure instead of listing it. A later refresh moves each unsure disk that no unit
 * names into give_back, once every listed unit's source parses. Most failures set `status`, and a
 * later failure in the same call replaces an earlier one.
 */
#include "app/shadow_state.hpp"

#include <algorithm>
#include <utility>

#include "device_control/physical_disk.hpp"
#include "shadow_mount/disk_online.hpp"

namespace mwb::app {
namespace {

// Parses each listed unit's source into a disk number; a source that does not parse matches no
// disk.
bool listed(const ShadowState& state, std::uint32_t disk_number) {
    return std::any_of(state.mounts.begin(), state.mounts.end(), [&](const shadow_mount::ShadowMount& mount) {
        return shadow_mount::parse_physical_drive_number(mount.source) == disk_number;
    });
}

// A listing settles the disks of unsure outcome: once every listed unit
// names its physical disk, a disk that no unit names has no virtual disk,
// and waits to be given back; one that a unit names is mounted.
void settle_unsure_disks(ShadowState& state) {
    // One unit of unknown source could belong to any unsure disk, so nothing is settled until a
    // listing names every unit's disk.
    const bool unknown_source =
        std::any_of(state.mounts.begin(), state.mounts.end(), [](const shadow_mount::ShadowMount& mount) {
            return !shadow_mount::parse_physical_drive_number(mount.source);
        });
    if (unknown_source) return;
    for (std::uint32_t disk : state.unsure_disks) {
        // A disk that a unit names is simply dropped from the unsure set; its listed units now
        // stand for it.
        if (!listed(state, disk)) state.give_back.insert(disk);
    }
    state.unsure_disks.clear();
}

// Brings a source disk online as its mount found it: nothing when it was
// offline before; otherwise `protect` first. Returns why it stays offline.
std::optional<std::string> bring_back(ShadowState& state, shadow_mount::ShadowMachine& m, std::uint32_t disk,
                                      const ProtectBeforeOnline& protect) {
    // The record is consumed here. A disk with no record counts as online before its mount and is
    // brought online.
    auto before = state.offline_before_mount.find(disk);
    const bool was_offline = before != state.offline_before_mount.end() && before->second;
    if (before != state.offline_before_mount.end()) state.offline_before_mount.erase(before);
    if (was_offline) return std::nullopt;  // it stays as the mount found it
    // When protection fails, the disk stays offline and stays in taken_offline, so a later mount
    // treats the offline as this run's own.
    if (auto r = protect(disk); !r) return "disk " + std::to_string(disk) + " left offline: " + r.error().message();
    if (auto r = shadow_mount::set_disk_online(m, disk, false); !r) {
        return "source-online failed for disk " + std::to_string(disk) + ": " + r.error().message();
    }
    // The disk leaves taken_offline only once it is back online.
    state.taken_offline.erase(disk);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> serial_names_other(platform::DeviceIo& io, const DeviceKey& key, std::uint32_t disk_number) {
    // A key without a serial cannot be checked this way and counts as still held.
    if (!key.is_serial()) return std::nullopt;
    auto serial = query_disk_serial(io, disk_number);
    if (!serial) {
        return "could not confirm the device on disk " + std::to_string(disk_number) + ": " + serial.error().message();
    }
    // The key formed from the fresh serial and disk number alone is compared whole with the
    // requested one; on a mismatch the message shows the found key's text.
    auto found = form_device_key(serial, disk_number, std::nullopt, std::nullopt);
    if (found != key) return "disk " + std::to_string(disk_number) + " now holds another device: " + found.text_form();
    return std::nullopt;
}

void run_shadow_action(ShadowAction action, ShadowState& state, shadow_mount::ShadowMachine& m,
                       const std::vector<ShadowMountRequest>& mounts, const DiskHoldsOther& disk_holds_other) {
    // Unmount and give-back are not actions here; they run on the window's thread.
    switch (action) {
        case ShadowAction::Refresh:
            refresh_shadow_state(state, m);
            break;
        case ShadowAction::Install:
            install_shadow_driver(state, m);
            break;
        case ShadowAction::Uninstall:
            uninstall_shadow_driver(state, m);
            break;
        case ShadowAction::Mount:
            mount_shadow_disks(state, m, mounts, disk_holds_other);
            break;
    }
}

bool shadow_source_in_use(const ShadowState& state, std::uint32_t disk_number) {
    return state.unsure_disks.contains(disk_number) || state.give_back.contains(disk_number) ||
           listed(state, disk_number);
}

// When the detected driver is not usable, the old mounts and message stay as they were.
void refresh_shadow_state(ShadowState& state, shadow_mount::ShadowMachine& m) {
    state.driver_status = shadow_install::detect(m);
    if (!state.driver_status.usable()) return;
    auto listed = shadow_mount::list_mounts(m, state.driver_status.exe);
    // A failed listing keeps the previous mounts and leaves unsure disks unsettled.
    if (!listed) {
        state.status = "list mounts: " + listed.error().message();
        return;
    }
    state.mounts = std::move(*listed);
    state.status.reset();
    // Settling runs only after a successful listing, so it always sees current mounts.
    settle_unsure_disks(state);
}

void install_shadow_driver(ShadowState& state, shadow_mount::ShadowMachine& m) {
    // A failed install keeps the previous driver status and only sets the message.
    auto installed = shadow_install::install_driver(m);
    if (installed) {
        state.driver_status = std::move(*installed);
        state.status.reset();
    } else {
        state.status = "driver install failed: " + installed.error().message();
    }
}

platform::Path shadow_diff_folder(const shadow_mount::ShadowMachine& m) {
    auto base = m.folders.program_data_folder();
    // Without a program-data folder the result is an empty path.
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
    // The refresh after a removal picks up the new driver status.
    refresh_shadow_state(state, m);
}

void unmount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                          const std::vector<ShadowUnmountRequest>& requests, const ProtectBeforeOnline& protect) {
    // Nothing is done, and no message is set, when the driver is not usable or no unit is asked
    // for.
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
        // Every listed unit with the removed unit number is dropped before the disk is checked.
        std::erase_if(state.mounts,
                      [&](const shadow_mount::ShadowMount& mount) { return mount.device_number == request.unit; });
        // A disk mounted by partitions comes back once its last unit is gone.
        if (!disk || listed(state, *disk)) continue;
        if (auto why = bring_back(state, m, *disk, protect)) failure = std::move(why);
    }
    // The refresh clears the message on success, so the unmount failure is set after it and the
    // give-back, and only the last failure is kept.
    refresh_shadow_state(state, m);
    give_back_disks(state, m, protect);
    if (failure) state.status = std::move(failure);
}

void give_back_disks(ShadowState& state, shadow_mount::ShadowMachine& m, const ProtectBeforeOnline& protect) {
    // give_back is emptied before the loop, so each disk is handled once even when it stays
    // offline; the last failure's text is what the message keeps.
    for (std::uint32_t disk : std::exchange(state.give_back, {})) {
        if (auto why = bring_back(state, m, disk, protect)) state.status = std::move(why);
    }
}

void mount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                        const std::vector<ShadowMountRequest>& requests, const DiskHoldsOther& disk_holds_other) {
    if (!state.driver_status.usable()) return;
    // Read once for all requests; a read-only mount does not use it.
    const platform::Path diffs = shadow_diff_folder(m);
    for (const ShadowMountRequest& request : requests) {
        // The checks run in this order; each refusal replaces the message and goes on to the next
        // request.
        if (shadow_source_in_use(state, request.disk_number)) {
            state.status =
                "mount: a virtual disk of disk " + std::to_string(request.disk_number) + " may exist already";
            continue;
        }
        if (request.unprotected) {
            state.status =
                "mount: disk " + std::to_string(request.disk_number) + " not mounted: " + *request.unprotected;
            continue;
        }
        if (disk_holds_other(request.key, request.disk_number)) {
            state.status =
                "mount: disk " + std::to_string(request.disk_number) + " no longer holds " + request.key.text_form();
            continue;
        }
        // Filled by the mount even when it fails; both branches below read it.
        shadow_mount::MountReport report;
        auto mount = shadow_mount::mount_shadow(m, request.disk_number, shadow_mount::MountMode::ReadOnly,
                                                state.driver_status.exe, diffs, &report);
        // A disk this run took offline was online before, whatever the mount found.
        const bool offline_before = report.source_was_offline && !state.taken_offline.contains(request.disk_number);
        if (mount) {
            state.offline_before_mount[request.disk_number] = offline_before;
            state.taken_offline.insert(request.disk_number);
            for (shadow_mount::ShadowMount& unit : *mount) state.mounts.push_back(std::move(unit));
            continue;
        }
        std::string failure = "mount: " + mount.error().message();
        // An attach that may have made a virtual disk is recorded as if mounted and marked unsure;
        // the refresh may settle it at once.
        if (report.virtual_disk_may_exist) {
            state.unsure_disks.insert(request.disk_number);
            state.offline_before_mount[request.disk_number] = offline_before;
            state.taken_offline.insert(request.disk_number);
            refresh_shadow_state(state, m);
        }
        // Set after the refresh, which clears the message when it succeeds.
        state.status = std::move(failure);
    }
}

}  // namespace mwb::app
