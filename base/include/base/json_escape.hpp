#pragma once
// JSON strings as the system writes them (RFC 8259): `"` and `\` escaped with
// a backslash; \b \t \n \f \r; every other character below U+0020 as \u00
// and two lowercase hexadecimal digits; everything else, DEL, the solidus and
// non-ASCII included, as its own UTF-8 bytes. The audit log's lines, the
// stores, the report and the feature request all escape so.

#include <string>
#include <string_view>

namespace mwb::json {

// Appends `text` escaped, without the quotes around it. `text` must be valid
// UTF-8 (utf8::is_valid); its bytes are copied as they stand.
void append_escaped(std::string& out, std::string_view text);

// `text` escaped, without the quotes, every ill-formed UTF-8 sequence first
// replaced by U+FFFD.
std::string escaped(std::string_view text);

}  // namespace mwb::json
