#pragma once
// The simulated machine's registry: the values of keys under
// HKEY_LOCAL_MACHINE. Key paths and value names compare without regard to the
// case of ASCII letters, as on Windows. A key exists when it was created or
// when a key below it exists.
//
// Effects recorded:
//   registry create HKLM\<key>
//   registry set HKLM\<key>\<name> = REG_DWORD <decimal> | type <n> <hex bytes>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "platform/registry.hpp"

namespace mwb::sim {

class Machine;

class RegistryHive final : public platform::Registry {
public:
    explicit RegistryHive(Machine& machine) : machine_(machine) {}

    // State, set without recording effects.
    void set(std::string_view key, std::string_view name, platform::RegistryValue value);
    std::optional<platform::RegistryValue> get(std::string_view key, std::string_view name) const;
    bool has_key(std::string_view key) const;
    // Makes every later write under `key` fail with the Windows error `code`.
    void refuse_writes(std::string_view key, std::uint32_t code);

    // Scenario section "registry": a list of
    //   {"key": …, "name": …, "dword": n} | {"key", "name", "sz": "text"} |
    //   {"key", "name", "type": n, "hex": "…"}
    Result<void> load(const json::Value& section);

    // The port.
    Result<platform::RegistryValue> read_machine_value(std::string_view key, std::string_view name) override;
    Result<void> write_machine_value(std::string_view key, std::string_view name,
                                     const platform::RegistryValue& value) override;

private:
    bool has_key_locked(const std::string& folded) const;

    Machine& machine_;
    mutable std::mutex mutex_;
    std::set<std::string> keys_;                                                    // folded key paths
    std::map<std::string, std::map<std::string, platform::RegistryValue>> values_;  // folded key → folded name
    std::map<std::string, std::uint32_t> refused_;                                  // folded key → error code
};

}  // namespace mwb::sim
