#pragma once
// The application's part for the SHADOW MODE view: the driver's status, the
// virtual disks listed, the view's one message line and the busy flags, with
// the actions that change them and the view's model and clicks.
//
// The driver's detection, installation and removal, the listing and the
// mounts run on a worker (their child programs and fixed waits never hold
// the window): each works on a copy of the state, which the window takes
// back whole, one action at a time. Unmounts, and the give-back of a disk
// whose unsure attach has been settled, run on the window's thread, since
// a disk comes back online only once the disk guard has set it read-only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_control/device_key.hpp"
#include "platform/device_io.hpp"
#include "shadow_mount/shadow_install.hpp"
#include "shadow_mount/shadow_mount.hpp"

namespace mwb::app {

struct ShadowState {
    shadow_install::DriverStatus driver_status;
    std::vector<shadow_mount::ShadowMount> mounts;
    std::optional<std::string> status;
    bool driver_busy = false;  // an installation runs
    // A shadow action runs on its worker; the others wait for it.
    bool action_running = false;
    // Disks this run mounted, by disk number: whether each was offline before
    // its mount (it then stays offline after the unmount).
    std::map<std::uint32_t, bool> offline_before_mount;
    // Disks of which a virtual disk may exist although no listed mount names
    // them (an attach whose unit could not be found): not offered for a
    // mount again until a listing shows no unit of unknown source.
    std::set<std::uint32_t> unsure_disks;
    // Unsure disks that a listing has settled (no unit names them): each is
    // given back as the mount found it (give_back_disks) before it is
    // offered again.
    std::set<std::uint32_t> give_back;
    // Disks this run took offline and has not brought online again: a mount
    // that finds one of them offline knows the offline is its own, not the
    // disk's.
    std::set<std::uint32_t> taken_offline;
};

// A shadow action that runs on a worker.
enum class ShadowAction : std::uint8_t {
    Refresh,
    Install,
    Uninstall,
    Mount,
};

struct ShadowUnmountRequest {
    std::uint32_t unit = 0;
    std::string source;  // the mount's image path, "\\.\PhysicalDriveN"
};

struct ShadowMountRequest {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::uint32_t disk_number = 0;
    // Why the disk could not be switched read-only before its mount: the
    // mount is refused.
    std::optional<std::string> unprotected;
};

// Why `disk_number` may no longer hold the device of `key` (the check Block
// uses); nullopt when it still does. Called on the worker.
using DiskHoldsOther = std::function<std::optional<std::string>(const DeviceKey& key, std::uint32_t disk_number)>;
// Sets the read-only attribute of a disk about to come online when its
// protection asks for it; an error keeps the disk offline.
using ProtectBeforeOnline = std::function<Result<void>(std::uint32_t disk_number)>;

// The action finished on its worker, with the state it left.
struct ShadowActionDone {
    ShadowAction action = ShadowAction::Refresh;
    ShadowState state;
    std::vector<ShadowMountRequest> mounts;  // a Mount's requests
};

// Runs `action` on the calling thread (the worker's) over `state`.
void run_shadow_action(ShadowAction action, ShadowState& state, shadow_mount::ShadowMachine& m,
                       const std::vector<ShadowMountRequest>& mounts, const DiskHoldsOther& disk_holds_other);

// Why a disk with a serial no longer holds the device of `key`, by a fresh
// serial query: "could not confirm the device on disk {}: {}" or
// "disk {} now holds another device: {}"; nullopt when it does, and for a
// key without a serial.
std::optional<std::string> serial_names_other(platform::DeviceIo& io, const DeviceKey& key, std::uint32_t disk_number);

// The driver's status read again and, with a usable driver, the mounts.
void refresh_shadow_state(ShadowState& state, shadow_mount::ShadowMachine& m);
void install_shadow_driver(ShadowState& state, shadow_mount::ShadowMachine& m);

// The folder for the diff files of copy-on-write mounts: shadow-diffs in the
// data folder, under the program-data folder that Windows names.
platform::Path shadow_diff_folder(const shadow_mount::ShadowMachine& m);

// Stops and removes the program's own driver, then reads the state again;
// refused while virtual disks are listed.
void uninstall_shadow_driver(ShadowState& state, shadow_mount::ShadowMachine& m);

// Removes the virtual disks in order and gives each source disk back as the
// mount found it once no unit of it (one per partition) is left: a disk that
// was offline before stays offline; any
// other is brought online, after `protect` (which sets it read-only when it
// must be). Then lists the mounts again. A source whose virtual disk could
// not be removed, or that could not be protected, stays offline, so that
// Windows does not mount the evidence writable. A failure outlives the
// listing that would clear the message.
void unmount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                          const std::vector<ShadowUnmountRequest>& requests, const ProtectBeforeOnline& protect);

// Gives the disks of `state.give_back` back as their mount found them: one
// that was offline before stays offline; any other is brought online after
// `protect`. One that cannot be protected or brought online stays offline
// and says why; either way it is offered for a mount again.
void give_back_disks(ShadowState& state, shadow_mount::ShadowMachine& m, const ProtectBeforeOnline& protect);

// Mounts the disks read-only in order, each only while its number still
// holds the requested device and no virtual disk of it may exist. After an
// attach whose outcome is unsure the mounts are listed again.
void mount_shadow_disks(ShadowState& state, shadow_mount::ShadowMachine& m,
                        const std::vector<ShadowMountRequest>& requests, const DiskHoldsOther& disk_holds_other);

// Whether a virtual disk of `disk_number` is listed or may exist, or the
// disk waits to be given back.
bool shadow_source_in_use(const ShadowState& state, std::uint32_t disk_number);

}  // namespace mwb::app
