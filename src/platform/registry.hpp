#pragma once
// Registry port: values of keys under HKEY_LOCAL_MACHINE, as raw type codes
// and data bytes. What a value means is read above the seam.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mwb::platform {

// Windows' registry value types (the REG_* codes).
inline constexpr std::uint32_t reg_sz = 1;
inline constexpr std::uint32_t reg_binary = 3;
inline constexpr std::uint32_t reg_dword = 4;
inline constexpr std::uint32_t reg_dword_big_endian = 5;
inline constexpr std::uint32_t reg_qword = 11;

struct RegistryValue {
    std::uint32_t type = 0;
    std::string data;  // the value's bytes as stored

    bool operator==(const RegistryValue&) const = default;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Opens `key` under HKEY_LOCAL_MACHINE for reading (KEY_READ), reads the
    // value `name` whole and closes the key. A missing key or value is the OS
    // error "file not found" (kind NotFound).
    virtual Result<RegistryValue> read_machine_value(std::string_view key, std::string_view name) = 0;

    // Opens `key` under HKEY_LOCAL_MACHINE with KEY_ALL_ACCESS, creating it
    // (non-volatile) when missing, sets the value `name` and closes the key.
    virtual Result<void> write_machine_value(std::string_view key, std::string_view name,
                                             const RegistryValue& value) = 0;
};

}  // namespace mwb::platform
