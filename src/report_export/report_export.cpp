#include "report_export/report_export.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "audit_log/audit_entry.hpp"
#include "audit_log/log_lines.hpp"
#include "audit_log/verify_chain.hpp"
#include "common/json_writer.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "crypto/crypto.hpp"
#include "report_export/pdf_document.hpp"
#include "report_export/pdf_layout.hpp"

namespace mwb::report {
namespace {

using platform::OpenMode;
using platform::Path;

constexpr std::size_t write_buffer_size = 8192;
constexpr std::size_t label_limit = 200;

Error not_utf8() { return Error::invalid_data("stream did not contain valid UTF-8"); }
Error log_changed() { return Error::other("the audit log changed while the report was written; export again"); }

// Collects writes and hands them to the file in pieces of 8192 bytes.
class BufferedWriter {
public:
    explicit BufferedWriter(platform::File& file) : file_(file) { buffer_.reserve(write_buffer_size); }

    Result<void> write(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), write_buffer_size - buffer_.size());
            buffer_.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (buffer_.size() == write_buffer_size) {
                if (auto ok = flush(); !ok) return ok;
            }
        }
        return {};
    }
    Result<void> flush() {
        auto written = platform::write_all(file_, buffer_);
        buffer_.clear();
        return written;
    }

private:
    platform::File& file_;
    std::string buffer_;
};

// What one pass over the log learns before anything is written.
struct LogSurvey {
    std::string sha256;
    std::uint64_t entries = 0;
    std::string last_hash;
    std::uint64_t last_sequence = 0;
};

// Calls `each` for every line of the log that reads as an entry, in file
// order, and returns the SHA-256 of the bytes read. Blank lines and lines
// that do not read are passed over; a line that is not UTF-8 is an error.
// A missing log has no entries and the digest of nothing.
Result<std::string> read_entries(platform::FileSystem& files, const Path& path,
                                 const std::function<Result<void>(const audit::AuditEntry&)>& each) {
    crypto::Sha256 digest;
    auto file = files.open(path, OpenMode::Read);
    if (!file) {
        if (file.error().kind() == ErrorKind::NotFound) return crypto::to_hex(digest.finish());
        return fail(file.error());
    }
    audit::LogLineReader lines(**file, &digest);
    for (;;) {
        auto line = lines.next();
        if (!line) return fail(line.error());
        if (!*line) break;
        if (!utf8::is_valid(**line)) return fail(not_utf8());
        if (audit::is_blank_line(**line)) continue;
        auto entry = audit::parse_audit_entry(**line);
        if (!entry) continue;
        if (auto ok = each(*entry); !ok) return fail(ok.error());
    }
    return crypto::to_hex(digest.finish());
}

Result<LogSurvey> survey_log(platform::FileSystem& files, const Path& path) {
    LogSurvey survey;
    auto sha = read_entries(files, path, [&](const audit::AuditEntry& e) -> Result<void> {
        ++survey.entries;
        survey.last_hash = e.hash;
        survey.last_sequence = e.sequence;
        return {};
    });
    if (!sha) return fail(sha.error());
    survey.sha256 = std::move(*sha);
    return survey;
}

// A later pass over the log, which must read what the survey read.
Result<void> replay_entries(platform::FileSystem& files, const Path& path, const LogSurvey& survey,
                            const std::function<Result<void>(const audit::AuditEntry&)>& each) {
    std::uint64_t seen = 0;
    auto sha = read_entries(files, path, [&](const audit::AuditEntry& e) -> Result<void> {
        if (++seen > survey.entries) return fail(log_changed());
        return each(e);
    });
    if (!sha) return fail(sha.error());
    if (*sha != survey.sha256 || seen != survey.entries) return fail(log_changed());
    return {};
}

// The text as one JSON string; the texts given here are valid UTF-8 already.
std::string json_string(std::string_view text) {
    std::string out;
    json::Writer writer(out, false, 0, json::InvalidUtf8::Replace);
    writer.value(text);
    return out;
}

struct ReportHead {
    std::uint64_t now_ms = 0;
    std::string case_label;
    std::string operator_label;
    std::string audit_log_path;
    std::string signing_public_key;
    bool chain_intact = true;
    std::optional<std::uint64_t> chain_break_at;
};

Result<void> write_json_report(platform::FileSystem& files, const Path& json_path, const Path& log_path,
                               const ReportHead& head, const LogSurvey& survey) {
    auto file = files.open(json_path, OpenMode::WriteTruncate);
    if (!file) return fail(file.error());
    BufferedWriter out(**file);
    std::string text =
        "{\n  \"version\": 1,\n  \"generated_at_unix_ms\": " + std::to_string(head.now_ms) +
        ",\n  \"case_label\": " + json_string(head.case_label) +
        ",\n  \"operator_label\": " + json_string(head.operator_label) +
        ",\n  \"audit_log_path\": " + json_string(head.audit_log_path) +
        ",\n  \"audit_log_sha256\": " + json_string(survey.sha256) +
        ",\n  \"audit_signing_public_key\": " + json_string(head.signing_public_key) +
        ",\n  \"chain_intact\": " + (head.chain_intact ? "true" : "false") + ",\n  \"chain_break_at\": " +
        (head.chain_break_at ? std::to_string(*head.chain_break_at) : std::string("null")) + ",\n  \"entries\": [";
    if (auto ok = out.write(text); !ok) return ok;
    bool first = true;
    auto entries = replay_entries(files, log_path, survey, [&](const audit::AuditEntry& e) -> Result<void> {
        auto pretty = e.serialize_pretty(2);
        if (!pretty) return fail(pretty.error());
        if (auto ok = out.write(first ? "\n    " : ",\n    "); !ok) return ok;
        first = false;
        return out.write(*pretty);
    });
    if (!entries) return entries;
    if (auto ok = out.write(first ? "]\n}" : "\n  ]\n}"); !ok) return ok;
    if (auto ok = out.flush(); !ok) return ok;
    return (*file)->flush();
}

Result<void> write_pdf_report(platform::FileSystem& files, const Path& pdf_path, const Path& log_path,
                              const ReportHead& head, const LogSurvey& survey) {
    auto doc = PdfDocument::create(report_document_title);
    if (!doc) return fail(doc.error());
    ReportFacts facts;
    facts.case_label = head.case_label;
    facts.operator_label = head.operator_label;
    facts.generated_at_unix_ms = head.now_ms;
    facts.audit_log_path = head.audit_log_path;
    facts.audit_log_sha256 = survey.sha256;
    facts.signing_public_key = head.signing_public_key;
    facts.entry_count = survey.entries;
    facts.chain_intact = head.chain_intact;
    facts.chain_break_at = head.chain_break_at;
    facts.chain_head_hash = survey.last_hash;
    facts.last_sequence = survey.last_sequence;
    ReportLayout layout(*doc, std::move(facts));
    auto entries = replay_entries(files, log_path, survey, [&](const audit::AuditEntry& e) -> Result<void> {
        layout.add_entry(e);
        return {};
    });
    if (!entries) return entries;
    layout.finish();

    auto file = files.open(pdf_path, OpenMode::WriteTruncate);
    if (!file) return fail(file.error());
    if (auto saved = doc->save(**file); !saved) return saved;
    return (*file)->flush();
}

}  // namespace

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        auto cp = utf8::next(text, pos);
        if (!cp) {  // not UTF-8: keep the byte; the writers replace it
            out += text[pos++];
            continue;
        }
        if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) continue;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string label_or_default(std::string_view label, std::string_view fallback) {
    const std::string valid = utf8::decode_lossy(label);
    const std::string_view trimmed = unicode::trim_white_space(valid);
    if (trimmed.empty()) return std::string(fallback);
    std::size_t pos = 0;
    std::size_t chars = 0;
    while (pos < trimmed.size() && chars < label_limit) {
        (void)utf8::next(trimmed, pos);
        ++chars;
    }
    std::string cut(trimmed.substr(0, pos));
    if (pos < trimmed.size()) cut += "...(truncated)";
    return strip_control_chars(cut);
}

std::string digest_to_hex(const std::array<std::uint8_t, 32>& digest) { return crypto::to_hex(digest); }

std::string report_sha256_hex(std::string_view bytes) { return digest_to_hex(crypto::sha256(bytes)); }

std::string report_file_stem(std::uint64_t now_ms) { return "marrowby-did-ezodizo-report-" + std::to_string(now_ms); }

Result<ReportOutcome> export_forensic_report(platform::FileSystem& files, const platform::Clock& clock,
                                             const ReportSource& source, const ReportRequest& request) {
    if (!files.is_directory(request.output_dir)) {
        return fail(Error::not_found("output folder does not exist or is not a directory: " +
                                     platform::path_to_utf8(request.output_dir)));
    }
    ReportHead head;
    head.now_ms = unix_millis(clock.now());
    const std::string stem = report_file_stem(head.now_ms);
    ReportOutcome outcome;
    outcome.pdf_path = request.output_dir / platform::path_from_utf8(stem + ".pdf");
    outcome.json_path = request.output_dir / platform::path_from_utf8(stem + ".json");
    head.case_label = label_or_default(request.case_label, "(no case label)");
    head.operator_label = label_or_default(request.operator_label, "(no operator label)");
    head.audit_log_path = utf8::decode_lossy(platform::path_to_utf8(source.audit_log_path));
    head.signing_public_key = source.signing_public_key;

    auto survey = survey_log(files, source.audit_log_path);
    if (!survey) return fail(survey.error());
    outcome.entry_count = survey->entries;

    // The verdict is the chain verification's; where it fails, the break
    // search of the same walk names the line.
    outcome.chain_intact = audit::verify_chain(files, source.audit_log_path).has_value();
    if (!outcome.chain_intact) outcome.chain_break_at = audit::find_chain_break(files, source.audit_log_path);
    head.chain_intact = outcome.chain_intact;
    head.chain_break_at = outcome.chain_break_at;

    if (auto ok = write_json_report(files, outcome.json_path, source.audit_log_path, head, *survey); !ok) {
        return fail(ok.error());
    }
    if (auto ok = write_pdf_report(files, outcome.pdf_path, source.audit_log_path, head, *survey); !ok) {
        return fail(ok.error());
    }
    return outcome;
}

}  // namespace mwb::report
