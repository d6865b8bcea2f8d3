#pragma once
// The forensic report: the whole audit log turned into two files in a folder
// the examiner picks, a JSON report that carries every entry unchanged and a
// PDF report for reading and printing, with the chain verdict of the log and
// the installation's audit verifying key, so a verifier can check every
// entry's signature from the report alone.
//
// The log is streamed (read in passes through an 8192-byte buffer), never
// held whole: a digest pass that also counts the entries, the chain
// verification, then one pass for each report file. Each file pass checks
// that it read the bytes the digest names. The JSON report is complete and on
// the disk before the PDF is begun. The log is never changed.
//
// GUI thread only, synchronous.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace mwb::report {

struct ReportRequest {
    platform::Path output_dir;
    std::string case_label;      // may be empty
    std::string operator_label;  // may be empty
};

struct ReportOutcome {
    // Zero-based line of the first chain break; absent when the chain is
    // intact or the break cannot be located.
    std::optional<std::uint64_t> chain_break_at;
    platform::Path pdf_path;
    platform::Path json_path;
    std::uint64_t entry_count = 0;  // lines that read as entries
    bool chain_intact = true;
};

// The log the report is made from and the key its entries are signed with.
struct ReportSource {
    platform::Path audit_log_path;
    std::string signing_public_key;  // 64 lowercase hex digits
};

// Writes marrowby-did-ezodizo-report-{now_ms}.json and .pdf into
// `request.output_dir` (replacing files of those names). Errors: "output
// folder does not exist or is not a directory: {}", the operating system's
// error for a log or report file that cannot be opened, read, written or
// flushed, "stream did not contain valid UTF-8" for a log that is not text,
// "the audit log changed while the report was written; export again", and
// the PDF writer's own error. A failure before the JSON report writes
// nothing; a later one leaves the complete JSON report.
Result<ReportOutcome> export_forensic_report(platform::FileSystem& files, const platform::Clock& clock,
                                             const ReportSource& source, const ReportRequest& request);

// The label trimmed, cut to 200 characters (then "...(truncated)" added)
// and stripped of control characters; `fallback` when it trims to nothing.
std::string label_or_default(std::string_view label, std::string_view fallback);
// `text` without characters below U+0020 and from U+007F to U+009F.
std::string strip_control_chars(std::string_view text);

std::string report_sha256_hex(std::string_view bytes);
std::string digest_to_hex(const std::array<std::uint8_t, 32>& digest);

// "marrowby-did-ezodizo-report-{now_ms}"
std::string report_file_stem(std::uint64_t now_ms);

}  // namespace mwb::report
