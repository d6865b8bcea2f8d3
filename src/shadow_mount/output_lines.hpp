#pragma once
// The lines of a child program's output: split at line feeds, a carriage
// return before one dropped.

#include <string_view>
#include <vector>

namespace mwb::shadow_mount {

std::vector<std::string_view> output_lines(std::string_view text);

}  // namespace mwb::shadow_mount
