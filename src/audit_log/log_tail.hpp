#pragma once
// Finds the last line of an audit log that is not blank by reading the file
// back from its end, so opening a log takes the same time at any length and
// memory bounded by the lines it reads. Nothing before the last complete
// entry is read: damage further up is the chain verification's to find.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace mwb::audit::detail {

struct LogTail {
    // The last line that is not blank (empty after removing Unicode
    // White_Space at both ends; a line that is not valid UTF-8 is never
    // blank), without its line feed and one carriage return before it;
    // absent when every line is blank.
    std::optional<std::string> last_line;
    // `last_line` has no line feed after it: it is the file's last line and
    // was possibly cut short while being written.
    bool last_line_unterminated = false;
    // The file's last byte is not a line feed (false for an empty file).
    bool unterminated = false;
    // Bytes up to and including the file's last line feed (0 when it has none).
    std::uint64_t complete_length = 0;
    // When `last_line_unterminated`: the last non-blank line before it, read
    // like `last_line`; absent when there is none.
    std::optional<std::string> last_complete_line;
};

// Reads `file` back from its end in chunks of `chunk_size` bytes. Lines are
// separated by line feeds; the last line needs none.
Result<LogTail> find_log_tail(platform::File& file, std::size_t chunk_size = 64 * 1024);

}  // namespace mwb::audit::detail
