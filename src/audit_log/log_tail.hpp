#pragma once
// Finds the last line of an audit log that is not blank, streaming the file
// through a fixed buffer, so a log of any length is opened in memory bounded
// by its longest line.

#include <cstddef>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/files.hpp"

namespace mwb::audit::detail {

struct LogTail {
    // The last line that is not blank (empty after removing Unicode
    // White_Space at both ends), without its line feed and one carriage
    // return before it; absent when every line is blank.
    std::optional<std::string> last_line;
    // The file's last byte is not a line feed (false for an empty file).
    bool unterminated = false;
    // Bytes up to and including the file's last line feed (0 when it has none).
    std::uint64_t complete_length = 0;
    // When the file is unterminated and its last line is not blank: the last
    // line before it that is not blank, read like `last_line`; absent when
    // there is none. An unterminated log resumes from here when its last line
    // was torn.
    std::optional<std::string> last_complete_line;
};

// Reads `file` from its current position to its end in chunks of
// `chunk_size` bytes. Lines are separated by line feeds; the last line needs
// none. A line that is not valid UTF-8 fails with "stream did not contain
// valid UTF-8" unless it is the last non-blank line, which is returned as it
// is (its reader then refuses it).
Result<LogTail> find_log_tail(platform::File& file, std::size_t chunk_size = 64 * 1024);

}  // namespace mwb::audit::detail
