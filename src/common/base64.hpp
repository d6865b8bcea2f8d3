#pragma once
// Base64 (RFC 4648, the standard alphabet with "=" padding), for text that
// crosses from a child program in a form no byte of its own can break.

#include <optional>
#include <string>
#include <string_view>

namespace mwb::base64 {

std::string encode(std::string_view bytes);
// Strict: the length a multiple of four, the standard alphabet only, "="
// only as the padding at the end, and no bits left over in the last group;
// nullopt for anything else.
std::optional<std::string> decode(std::string_view text);

}  // namespace mwb::base64
