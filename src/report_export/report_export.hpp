#pragma once
// The forensic report: the whole audit log turned into two files in a folder
// the examiner picks, a JSON report that carries every entry unchanged and a
// PDF report for reading and printing, with the chain verdict of the log
// (every hash link and every entry's signature under the verifying key in
// force at its sequence) and every verifying key with the sequences it
// signed, so a verifier can check every entry from the report alone. The
// JSON report ends with a statement of what was checked, signed with the
// installation's key.
//
// The report covers the log as it stood when the export began: a survey
// fixes the prefix of the log the report covers (its byte length and
// SHA-256), and every later pass reads exactly those bytes and checks that
// they did not change; entries the program appends meanwhile are not part of
// the report. The log is streamed (read in passes through an 8192-byte
// buffer), never held whole. After the survey, the chain verification runs
// on the calling thread with one helper for each core, while the PDF's
// timeline is drawn on a thread of its own behind it, each entry once the
// verification has passed it (an entry at or after a break is drawn as not
// verified). Once the verdict is known the JSON report, whose head names it,
// is written on another thread while the PDF's title and verdict pages are
// put before the timeline and the PDF is saved. Both files are written under
// temporary names ("{name}.partial") and take the report's names only when
// complete: the JSON report is complete and on the disk before either takes
// its name. The log is never changed.
//
// Synchronous; it may run on a worker thread, which can follow its progress
// and cancel it. The file system is used from several threads at once.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "audit_log/signing_key.hpp"
#include "base/result.hpp"
#include "crypto/crypto.hpp"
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
    // The break's own message ("line {} signature mismatch: ..."), when the
    // chain is not intact.
    std::optional<std::string> chain_break;
    // The last entry read: the chain's end that the report names.
    std::uint64_t last_sequence = 0;
    std::string last_entry_hash;
    // How many of the log's first bytes the report covers.
    std::uint64_t audit_log_byte_length = 0;
    // The stem of the report's first choice of name when something in the
    // folder had it already (left as it was; the report took the next free
    // time stamp).
    std::optional<std::string> taken_name;
};

// The log the report is made from and the keys of the installation.
struct ReportSource {
    platform::Path audit_log_path;
    // The installation's key: the verifying key in force now, and the key
    // that signs the report's statement.
    std::shared_ptr<const crypto::Ed25519Key> signing_key;
    // Every known verifying key, each once (audit::load_verifying_keys), the
    // installed one among them; empty stands for the installed key alone.
    std::vector<audit::VerifyingKey> verifying_keys;
};

// How long the parts of an export took (for the benchmarks): the survey; the
// verdict; the timeline, drawn beside the verdict, until its last entry;
// the title and verdict pages and the footers; saving the PDF; the JSON
// report, written beside the PDF's end; and the whole export.
struct ExportPhases {
    std::chrono::nanoseconds survey{0};
    std::chrono::nanoseconds verdict{0};
    std::chrono::nanoseconds timeline{0};
    std::chrono::nanoseconds front_pages{0};
    std::chrono::nanoseconds pdf_save{0};
    std::chrono::nanoseconds json{0};
    std::chrono::nanoseconds total{0};
};

// Followed by a worker's caller: how far the export got, in thousandths, and
// a request to stop; and, when given, where the time went.
struct ExportProgress {
    std::atomic<std::uint32_t> permille{0};
    std::atomic<bool> cancel{false};
    ExportPhases* phases = nullptr;
};

// Writes marrowby-did-ezodizo-report-{ms}.json and .pdf into
// `request.output_dir`, `ms` being the time of the export or, when anything
// in the folder has one of the four names of that time (a report and its
// temporary file, a link), the next time stamp whose names are all free;
// nothing in the folder is replaced, and nothing is written, renamed or
// removed through a link. Errors: "output folder does not exist or is not a
// directory: {}", "the report folder {} is a link, not a folder", "every
// report name from {} to {} is taken in the folder", a report name made by
// someone else or a temporary file removed while the report was written,
// the operating system's
// error for a log or report file that cannot be opened, read, written or
// flushed (a log line that is not UTF-8 is no error: it is the chain's
// break, named in a FAIL report), "the audit log changed while the report was written; export again" (a
// change inside the bytes the report covers), "the export was cancelled",
// and the PDF writer's own error. A change of the log or a cancel leaves no
// file of the report's names; a failure of the PDF alone leaves the complete
// JSON report.
Result<ReportOutcome> export_forensic_report(platform::FileSystem& files, const platform::Clock& clock,
                                             const ReportSource& source, const ReportRequest& request,
                                             ExportProgress* progress = nullptr);

// The statement the report signs, in the compact form of an audit line: the
// object {"audit_log_sha256","audit_log_byte_length","entry_count",
// "last_sequence","last_entry_hash","case_label","operator_label",
// "generated_at_unix_ms","verdict","chain_break_at","chain_break"} with these
// members in this order.
struct ReportStatement {
    std::string audit_log_sha256;  // of the log's first audit_log_byte_length bytes
    std::uint64_t audit_log_byte_length = 0;
    std::uint64_t entry_count = 0;
    std::optional<std::uint64_t> last_sequence;  // absent for a log without entries
    std::optional<std::string> last_entry_hash;
    std::string case_label;
    std::string operator_label;
    std::uint64_t generated_at_unix_ms = 0;
    bool pass = true;  // "PASS" or "FAIL"
    std::optional<std::uint64_t> chain_break_at;
    std::optional<std::string> chain_break;
};
// The bytes that are signed: the statement as one compact JSON object.
std::string statement_bytes(const ReportStatement& statement);
// The same members, one a line at `depth` + 1 (the report's pretty form).
std::string statement_pretty(const ReportStatement& statement, int depth);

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
