#pragma once
// UTF-16 conversion for the Win32 side. Portable code never holds UTF-16 text;
// the Win32 layer converts at the boundary with these functions.

#include <optional>
#include <string>
#include <string_view>

namespace mwb::utf16 {

// UTF-8 (assumed valid; ill-formed parts become U+FFFD) to UTF-16.
std::u16string from_utf8(std::string_view utf8);

// Strict: nullopt when `text` holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::u16string_view text);

// Lossy: unpaired surrogates become U+FFFD.
std::string to_utf8_lossy(std::u16string_view text);

// The code units as little-endian bytes (UTF-16LE), and back; an odd number
// of bytes gives nullopt.
std::string to_le_bytes(std::u16string_view text);
std::optional<std::u16string> from_le_bytes(std::string_view bytes);

}  // namespace mwb::utf16
