#pragma once
// The Windows error codes the simulated machine answers with, rendered as the
// Win32 layer renders them: the system's message, then " (os error N)".

#include <cstdint>

#include "base/result.hpp"

namespace mwb::sim {

inline constexpr std::uint32_t error_invalid_function = 1;
inline constexpr std::uint32_t error_file_not_found = 2;
inline constexpr std::uint32_t error_path_not_found = 3;
inline constexpr std::uint32_t error_access_denied = 5;
inline constexpr std::uint32_t error_write_protect = 19;
inline constexpr std::uint32_t error_not_ready = 21;
inline constexpr std::uint32_t error_sharing_violation = 32;
inline constexpr std::uint32_t error_not_supported = 50;
inline constexpr std::uint32_t error_invalid_parameter = 87;
inline constexpr std::uint32_t error_insufficient_buffer = 122;
inline constexpr std::uint32_t error_device_not_connected = 1167;
inline constexpr std::uint32_t error_class_already_exists = 1410;

// Of the kind `platform::windows_error_kind` gives, as on Windows.
Error os_error(std::uint32_t code);

}  // namespace mwb::sim
