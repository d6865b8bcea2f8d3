#pragma once
// Taking a physical disk offline and bringing it online through diskpart.exe,
// driven by a short script in the data folder's "tmp" folder; the disk's state is read
// back afterwards, since diskpart's `noerr` lets a failed step exit 0.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "shadow_mount/shadow_machine.hpp"

namespace mwb::shadow_mount {

// How long diskpart may take before it is ended: it waits on the Virtual Disk
// Service, which waits on the disk, and a misbehaving disk may never answer.
inline constexpr std::chrono::milliseconds diskpart_time_limit{120'000};

// Takes disk `disk_number` offline (`offline`) or online. Disk 0 is refused.
// The script file is created exclusively under a fresh name, held open
// against writers while diskpart runs, read back before it starts and
// removed afterwards. A diskpart still running after `diskpart_time_limit`
// is ended, with what it started, and the step fails.
Result<void> set_disk_online(ShadowMachine& m, std::uint32_t disk_number, bool offline);

// Whether the disk is offline, read from the storage stack.
Result<bool> disk_is_offline(ShadowMachine& m, std::uint32_t disk_number);
// The disk's attributes (GET_DISK_ATTRIBUTES), through a handle for queries.
Result<std::uint64_t> disk_attributes(ShadowMachine& m, std::uint32_t disk_number);

// The number after "physicaldrive" (any letter case) in `text`.
std::optional<std::uint32_t> parse_physical_drive_number(std::string_view text);

// The script's text: "select disk N", the action line, "exit".
std::string diskpart_script(std::uint32_t disk_number, bool offline);

}  // namespace mwb::shadow_mount
