/*
 * Fixes how much of a growing audit log a report covers, then reads exactly that part again and
 * checks it is unchanged. survey_log_prefix reads the log once and records the covered length, the
 * line count and a SHA-256 digest in a LogPrefix. Later passes hand that LogPrefix to PrefixFile,
 * which stops reading at the recorded length and hashes what it reads. check_unchanged drains any
 * unread part and compares both length and digest. read_prefix_entries passes entries to a
 * callback through a PrefixFile and only returns success if check_unchanged passes afterwards.
 */
#include "report_export/log_prefix.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "audit_log/log_lines.hpp"
#include "base/utf8.hpp"
#include "base/hex.hpp"

namespace mwb::report {
namespace {

constexpr std::size_t read_piece = 8192;
constexpr auto unfinished_line_step = std::chrono::milliseconds(5);

// Whether a last line without its line feed is an entry written whole.
bool reads_as_entry(std::string_view line) {
    // A carriage return is dropped first, so a CRLF entry whose line feed has not yet been written
    // still counts as whole.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return utf8::is_valid(line) && audit::parse_audit_entry(line).has_value();
}

}  // namespace

Error log_changed_error() { return Error::other("the audit log changed while the report was written; export again"); }

Result<LogPrefix> survey_log_prefix(platform::FileSystem& files, const platform::Path& path) {
    crypto::Sha256 digest;
    LogPrefix prefix;
    auto file = files.open(path, platform::OpenMode::Read);
    if (!file) {
        if (file.error().kind() != ErrorKind::NotFound) return fail(file.error());
        prefix.sha256 = hex::encode(digest.finish());
        return prefix;
    }
    std::string tail;  // the bytes after the last line feed read
    char buffer[read_piece];
    auto waited = std::chrono::milliseconds(0);
    for (;;) {
        auto n = (*file)->read(buffer, sizeof buffer);
        if (!n) return fail(n.error());
        std::string_view chunk(buffer, *n);
        // The carried tail and everything up to the last line feed form whole lines. For example,
        // with tail "ab" and chunk "c\nd\ne", lf is 3: "abc\nd\n" is hashed, length grows by 6 and
        // lines by 2, and "e" becomes the new tail.
        if (const std::size_t lf = chunk.rfind('\n'); lf != std::string_view::npos) {
            // Whole lines: they belong to the prefix.
            digest.update(tail);
            digest.update(chunk.substr(0, lf + 1));
            prefix.length += tail.size() + lf + 1;
            prefix.lines += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.begin() + lf + 1, '\n'));
            tail.assign(chunk.substr(lf + 1));
            continue;
        }
        tail.append(chunk);
        // Bytes without a line feed only lengthen the tail. Only a zero-byte read marks the
        // current end of the file.
        if (*n > 0) continue;
        // The end of the file as it stands now.
        if (tail.empty() || reads_as_entry(tail) || waited >= unfinished_line_wait) break;
        std::this_thread::sleep_for(unfinished_line_step);
        waited += unfinished_line_step;
    }
    digest.update(tail);
    prefix.length += tail.size();
    // A last line without a line feed still counts as a line.
    if (!tail.empty()) ++prefix.lines;
    prefix.sha256 = hex::encode(digest.finish());
    return prefix;
}

Result<std::unique_ptr<PrefixFile>> PrefixFile::open(platform::FileSystem& files, const platform::Path& path,
                                                     const LogPrefix& prefix) {
    auto file = files.open(path, platform::OpenMode::Read);
    if (!file) {
        if (file.error().kind() != ErrorKind::NotFound) return fail(file.error());
        // With no file, the first read sets ended_early_. An empty prefix is the exception,
        // because read returns before it checks file_, so it passes the check.
        return std::unique_ptr<PrefixFile>(new PrefixFile(nullptr, prefix));
    }
    return std::unique_ptr<PrefixFile>(new PrefixFile(std::move(*file), prefix));
}

Result<std::size_t> PrefixFile::read(char* buffer, std::size_t size) {
    const std::uint64_t left = prefix_.length - read_;
    if (left == 0 || ended_early_) return std::size_t{0};
    if (!file_) {
        ended_early_ = true;
        return std::size_t{0};
    }
    // The request is capped at the bytes still left, so nothing appended beyond the prefix is
    // read.
    auto n = file_->read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)));
    if (!n) return n;
    if (*n == 0) ended_early_ = true;  // the log is shorter than the prefix
    digest_.update(std::string_view(buffer, *n));
    read_ += *n;
    return n;
}

Result<std::size_t> PrefixFile::write(const char*, std::size_t) {
    return fail(Error::other("the audit log is read only here"));
}
Result<std::uint64_t> PrefixFile::size() { return prefix_.length; }
Result<void> PrefixFile::seek(std::uint64_t) { return fail(Error::other("the audit log is read in order here")); }
Result<void> PrefixFile::flush() { return {}; }
Result<void> PrefixFile::truncate(std::uint64_t) { return fail(Error::other("the audit log is read only here")); }

Result<void> PrefixFile::check_unchanged() {
    char buffer[read_piece];
    for (;;) {
        auto n = read(buffer, sizeof buffer);
        if (!n) return fail(n.error());
        if (*n == 0) break;
    }
    // Comparing read_ catches a short log even if a read error did not show it, and the digest is
    // finished only after every byte has been read.
    if (ended_early_ || read_ != prefix_.length || hex::encode(digest_.finish()) != prefix_.sha256) {
        return fail(log_changed_error());
    }
    return {};
}

Result<void> read_prefix_entries(platform::FileSystem& files, const platform::Path& path, const LogPrefix& prefix,
                                 const EachEntry& each) {
    auto file = PrefixFile::open(files, path, prefix);
    if (!file) return fail(file.error());
    audit::LogLineReader lines(**file);
    for (;;) {
        auto line = lines.next();
        if (!line) return fail(line.error());
        if (!*line) break;
        // Skipped lines still advance lines_read, so the index always matches the physical line.
        const std::uint64_t index = lines.lines_read() - 1;
        // A line that is not UTF-8 is no entry: the verdict names it.
        if (!utf8::is_valid(**line) || audit::is_blank_line(**line)) continue;
        auto entry = audit::parse_audit_entry(**line);
        if (!entry) continue;
        if (auto ok = each(*entry, index); !ok) return ok;
    }
    return (*file)->check_unchanged();
}

}  // namespace mwb::report
