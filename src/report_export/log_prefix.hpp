#pragma once
// The audit log as a report covers it: the program goes on appending while a
// report is made, so the report's first pass (the survey) fixes how many of
// the log's bytes it covers, and every later pass reads exactly those bytes
// and checks that they are still the same. Entries appended meanwhile lie
// beyond them and are not part of the report; a change inside them fails
// the report.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audit_log/audit_entry.hpp"
#include "base/result.hpp"
#include "crypto/crypto.hpp"
#include "platform/files.hpp"

namespace mwb::report {

// The first bytes of the log that a report covers.
struct LogPrefix {
    std::uint64_t length = 0;
    std::string sha256;       // of those bytes, 64 lowercase hex digits
    std::uint64_t lines = 0;  // physical lines, the last one with or without its line feed
};

// "the audit log changed while the report was written; export again"
Error log_changed_error();

// How long the survey waits for the end of a last line that is still being
// written, in all.
inline constexpr std::chrono::milliseconds unfinished_line_wait{50};

// Reads the log to its end as it stands and fixes the prefix there: every
// line that ends in a line feed, and a last line without one when it reads
// as an entry (its line feed follows with the next append). A last line
// that does not read is waited for (it may be an append under way) and,
// once `unfinished_line_wait` has passed, taken as it is. A missing log is
// an empty prefix.
Result<LogPrefix> survey_log_prefix(platform::FileSystem& files, const platform::Path& path);

// A file that reads the prefix of the log and nothing after it, keeping the
// digest of what it read.
class PrefixFile final : public platform::File {
public:
    // Opens the log for a pass over `prefix`; a missing log is an empty file
    // (and a change when the prefix is not empty).
    static Result<std::unique_ptr<PrefixFile>> open(platform::FileSystem& files, const platform::Path& path,
                                                    const LogPrefix& prefix);

    Result<std::size_t> read(char* buffer, std::size_t size) override;
    Result<std::size_t> write(const char* data, std::size_t size) override;
    Result<std::uint64_t> size() override;
    Result<void> seek(std::uint64_t offset) override;
    Result<void> flush() override;
    Result<void> truncate(std::uint64_t length) override;

    // Reads what is left of the prefix, then tells whether the bytes read
    // were the prefix's: as many, with its digest. Fails with
    // log_changed_error() otherwise, or with a read error.
    Result<void> check_unchanged();

private:
    PrefixFile(std::unique_ptr<platform::File> file, LogPrefix prefix)
        : file_(std::move(file)), prefix_(std::move(prefix)) {}

    std::unique_ptr<platform::File> file_;  // none for a missing log
    LogPrefix prefix_;
    std::uint64_t read_ = 0;
    bool ended_early_ = false;
    crypto::Sha256 digest_;
};

// One entry of the prefix and the zero-based index of its physical line.
using EachEntry = std::function<Result<void>(const audit::AuditEntry&, std::uint64_t line)>;

// Calls `each` for every line of the prefix that reads as an entry, in file
// order; blank lines, lines that are not UTF-8 and lines that do not read are
// passed over. Ends with check_unchanged().
Result<void> read_prefix_entries(platform::FileSystem& files, const platform::Path& path, const LogPrefix& prefix,
                                 const EachEntry& each);

}  // namespace mwb::report
