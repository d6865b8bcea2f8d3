#pragma once
// Reads an audit log one line at a time through a fixed 8192-byte buffer, so
// a log of any length is walked in memory bounded by its longest line. The
// chain verification, its break search and the report's passes share it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crypto/crypto.hpp"
#include "platform/files.hpp"

namespace mwb::audit {

class LogLineReader {
public:
    static constexpr std::size_t buffer_size = 8192;

    // Reads `file` from its current position. When `digest` is given, every
    // byte read is fed to it, line feeds included.
    explicit LogLineReader(platform::File& file, crypto::Sha256* digest = nullptr) : file_(file), digest_(digest) {}
    LogLineReader(const LogLineReader&) = delete;
    LogLineReader& operator=(const LogLineReader&) = delete;

    // The next line without its line feed and one carriage return before it;
    // nullopt at the end of the file. A last line without a line feed counts.
    // The text stays valid until the next call. A read failure is returned.
    Result<std::optional<std::string_view>> next();

    // How many lines next() has returned.
    std::uint64_t lines_read() const { return lines_; }

private:
    std::string_view take(std::string_view line);

    platform::File& file_;
    crypto::Sha256* digest_;
    char buffer_[buffer_size];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::string pending_;  // the start of a line that the buffer cut
    std::uint64_t lines_ = 0;
    bool at_end_ = false;
};

// A line that is empty after removing Unicode White_Space at both ends (the
// text must be valid UTF-8).
bool is_blank_line(std::string_view line);

}  // namespace mwb::audit
