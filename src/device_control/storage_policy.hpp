#pragma once
// Two switches of Windows' storage stack in the registry under
// HKEY_LOCAL_MACHINE: the panic lockdown (the system-wide write-protect policy
// for storage devices) and the partition manager's I/O counters.
//
// Reading a switch follows one rule: it is on exactly when its value reads as
// the number 1, from a REG_DWORD or REG_DWORD_BIG_ENDIAN of exactly four bytes;
// every failure, type or other number reads as off, and no error is reported.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "platform/registry.hpp"

namespace mwb {

inline constexpr std::string_view storage_device_policies_key =
    "SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies";
inline constexpr std::string_view write_protect_value = "WriteProtect";
inline constexpr std::string_view partmgr_parameters_key = "SYSTEM\\CurrentControlSet\\Services\\PartMgr\\Parameters";
inline constexpr std::string_view enable_counter_for_ioctl_value = "EnableCounterForIoctl";

// The number a policy value holds: a four-byte REG_DWORD (little-endian) or
// REG_DWORD_BIG_ENDIAN; nullopt for anything else.
std::optional<std::uint32_t> policy_number(const platform::RegistryValue& value);
// True exactly when the value reads as 1.
bool read_policy_flag(platform::Registry& registry, std::string_view key, std::string_view name);

// The panic lockdown as found at start.
bool read_lockdown_policy(platform::Registry& registry);
// Writes WriteProtect = 1 (on) or 0 (off), creating the key when missing; the
// value is never deleted.
Result<void> write_lockdown_policy(platform::Registry& registry, bool enable);

bool ioctl_counters_enabled(platform::Registry& registry);
// Writes EnableCounterForIoctl = 1, creating the key when missing.
Result<void> enable_ioctl_counters(platform::Registry& registry);

// The start-up rule: switches the counters on when they are off (ignoring a
// failure) and returns whether this run may poll them, which is only when
// they were already on.
bool prepare_ioctl_counters(platform::Registry& registry);

}  // namespace mwb
