#pragma once
// The forensic posture window's model: the application's open flag (the
// window shows while it is set) and the fixed texts the window states. The
// texts depend on nothing in the application's state.

#include <array>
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

// Each states only what the system does: removals are not audited, the
// counters are read once per frame, and no update check ever starts by itself.
inline constexpr std::array<PostureGuarantee, 11> posture_guarantees = {{
    {"Storage-stack-level write block",
     "Per-physical-disk read-only attribute set via Windows IOCTL_DISK_SET_DISK_ATTRIBUTES. Writes refused by the "
     "storage class driver before reaching the disk's spindle / NAND. Same architectural slot as hardware write "
     "blockers."},
    {"Race-window timing recorded",
     "Every block records the millisecond of PnP arrival, IOCTL attempt, and IOCTL completion. Court trail proves how "
     "fast we beat Windows' mount manager - measurable, not asserted."},
    {"Hash-chained audit log",
     "Every action (arrival, block, unblock, panic, whitelist) appends a sha256-chained line to "
     "%PROGRAMDATA%\\Marrowby\\did-ezodizo\\audit.jsonl. A single-byte tamper invalidates every entry from that point "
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
     "On launch, the first USB topology scan populates baseline silently - devices already plugged in (mouse, "
     "keyboard, audio) are NEVER quarantined. Suite-wide rule for periodic-poll arrival detectors."},
    {"No telemetry, no phone-home",
     "Update checks are explicit operator action only. The single outbound request sends nothing but the product id "
     "+ current version in the User-Agent. No machine info, no usage data, ever."},
    {"Single-binary distribution",
     "Everything ships in one signed .exe. ImDisk driver embedded in the .exe; no third-party install required. "
     "Operator can carry the tool on a USB stick to any Windows machine."},
    {"Source-disk offline + restore workflow",
     "Shadow Mode automatically offlines the source disk before mounting the virtual copy (avoids "
     "partition-signature collisions that hide the filesystem in Explorer) and brings it back on unmount. "
     "Reversible."},
}};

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
