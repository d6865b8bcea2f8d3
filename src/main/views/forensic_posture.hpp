#pragma once
// The forensic posture window's model: the application's open flag (the
// window shows while it is set) and the texts the window states. Three of
// them depend on what this build carries and on what this run could switch
// on (PostureFacts), so that none promises more than the program does.

#include <array>
#include <cstddef>
#include <string_view>

namespace mwb::app::views {

struct PostureGuarantee {
    std::string_view title;
    std::string_view body;
};

inline constexpr std::string_view forensic_window_title = "Why Marrowby USB Write Blocker is a forensic tool";

inline constexpr std::string_view posture_intro =
    "Marrowby USB Write Blocker is engineered for evidence-grade work. Every guarantee below is testable + "
    "reproducible.";

// What the program can do in this build and run.
struct PostureFacts {
    bool counters_polled = false;  // the disk I/O counters were on at start, so blocked disks' are read
    bool driver_bundled = false;   // the build carries the real driver files, not the stand-ins
};

// The guarantees of a build with the real driver files in a run that polls
// the counters. Each states only what the system does: removals and the
// HISTORY changes without an event kind are not audited, the counters are
// read once per frame, no update check ever starts by itself, and nothing in
// the build signs the program file.
inline constexpr std::array<PostureGuarantee, 11> posture_guarantees = {{
    {"Storage-stack-level write block",
     "Per-physical-disk read-only attribute set via Windows IOCTL_DISK_SET_DISK_ATTRIBUTES. Writes refused by the "
     "storage class driver before reaching the disk's spindle / NAND. Same architectural slot as hardware write "
     "blockers."},
    {"Race-window timing recorded",
     "Every block records the millisecond of PnP arrival, IOCTL attempt, and IOCTL completion. Court trail proves how "
     "fast we beat Windows' mount manager - measurable, not asserted."},
    {"Hash-chained audit log",
     "Every action (arrival, block, unblock, panic, whitelist, a HISTORY policy set to RO or RW) appends a "
     "sha256-chained line to %PROGRAMDATA%\\Marrowby\\did-ezodizo\\audit.jsonl. Not audited: a HISTORY policy "
     "set to ASK or BLOCK, and FORGET. A single-byte tamper invalidates every entry from that point "
     "forward + verify_chain() pinpoints the break."},
    {"ed25519-signed entries",
     "Each chain entry's hash is signed with ed25519. The exported report checks every signature under the key in "
     "force at its sequence, lists every verifying key with the sequences it signed, and signs its own verdict, so "
     "verifiers can validate the chain without trusting the tool that produced it. Record the key's fingerprint "
     "below out of band."},
    {"Bundled signed kernel driver",
     "Shadow Mode uses ImDisk virtual-disk driver (BSD/public-domain license, used by VeraCrypt + OSFMount). Bundled "
     "into the .exe; we own the install + uninstall path; service registered under our own MarrowbyShadow name to "
     "never collide with operator's existing ImDisk Toolkit installs."},
    {"Live pristine indicator",
     "Polls IOCTL_DISK_GET_PERFORMANCE on blocked disks every frame (at least every 500ms). The "
     "green-pulse-while-zero-bytes-written indicator makes write protection visually verifiable, not just asserted."},
    {"BadUSB / Rubber Ducky defense",
     "HID Guard quarantines unknown keyboards / mice on arrival until operator approves. Persistent allow / deny lists "
     "keyed by hardware ID. Off by default so the tool never disables the operator's existing input devices."},
    {"First-refresh baseline",
     "On launch, the first USB topology scan records the devices already plugged in (mouse, keyboard, audio): "
     "they are not quarantined while they stay attached. A device unplugged and plugged in again is judged as a "
     "new one, on any port."},
    {"No telemetry, no phone-home",
     "Update checks are explicit operator action only. The single outbound request sends nothing but the product id "
     "+ current version in the User-Agent. No machine info, no usage data, ever."},
    {"Single-binary distribution",
     "Everything ships in one .exe. ImDisk driver embedded in the .exe; no third-party install required. Operator "
     "can carry the tool on a USB stick to any Windows machine."},
    {"Source-disk offline + restore workflow",
     "Shadow Mode automatically offlines the source disk before mounting the virtual copy (avoids "
     "partition-signature collisions that hide the filesystem in Explorer) and brings it back on unmount. "
     "Reversible."},
}};

// In place of the guarantee at the same index when a fact does not hold.
inline constexpr std::size_t posture_driver_index = 4;
inline constexpr std::size_t posture_pristine_index = 5;
inline constexpr std::size_t posture_single_binary_index = 9;

inline constexpr PostureGuarantee posture_no_driver = {
    "No kernel driver in this build",
    "Shadow Mode uses ImDisk virtual-disk driver (BSD/public-domain license, used by VeraCrypt + OSFMount). This "
    "build carries stand-in files in place of the driver, so it installs no driver on Windows and Shadow Mode "
    "cannot mount there. A release build bundles the signed driver and registers it under our own MarrowbyShadow "
    "service name."};

inline constexpr PostureGuarantee posture_counters_off = {
    "Live pristine indicator",
    "Not in this run: the disk I/O counters were off when it started, so IOCTL_DISK_GET_PERFORMANCE is not read and "
    "no blocked disk shows a pristine indicator. Write protection is not visually verified until the program runs "
    "with the counters on."};

inline constexpr PostureGuarantee posture_single_binary_no_driver = {
    "Single-binary distribution",
    "Everything ships in one .exe. This build embeds no ImDisk driver (stand-in files only), so Shadow Mode needs a "
    "release build. Operator can carry the tool on a USB stick to any Windows machine."};

// The guarantees as this build and run hold them.
constexpr std::array<PostureGuarantee, 11> posture_guarantees_for(const PostureFacts& facts) {
    std::array<PostureGuarantee, 11> items = posture_guarantees;
    if (!facts.driver_bundled) {
        items[posture_driver_index] = posture_no_driver;
        items[posture_single_binary_index] = posture_single_binary_no_driver;
    }
    if (!facts.counters_polled) items[posture_pristine_index] = posture_counters_off;
    return items;
}

inline constexpr std::string_view posture_key_caption = "AUDIT SIGNING KEY FINGERPRINT (SHA-256 OF THE PUBLIC KEY)";
inline constexpr std::string_view posture_no_key = "(audit log unavailable - no signing key installed)";

inline constexpr std::string_view posture_limitations =
    "Honest disclosure for marketing-language discipline: the IOCTL block + audit chain is a procedural aid + timed "
    "evidence, not a NIST-CFTT certified write blocker. NIST validation is a future milestone. Hardware bridges "
    "(Tableau, Wiebetech, CRU) have NIST test reports; we don't yet. The protection IS real - the certification "
    "paperwork is in flight.";

inline constexpr std::string_view posture_reproducibility =
    "Source code reproducibility: every release is built from a public commit hash. Match the .exe's "
    "version-resource against the GitHub tag to verify the binary you're running matches the source you can read.";

}  // namespace mwb::app::views
