#include "report_export/report_export.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "audit_log/audit_entry.hpp"
#include "audit_log/log_lines.hpp"
#include "audit_log/verify_chain.hpp"
#include "common/json_writer.hpp"
#include "common/unicode.hpp"
#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "report_export/log_prefix.hpp"
#include "report_export/pdf_document.hpp"
#include "report_export/pdf_layout.hpp"
#include "base/hex.hpp"

namespace mwb::report {
namespace {

using platform::Path;

constexpr std::size_t write_buffer_size = 8192;
constexpr std::size_t label_limit = 200;

Error cancelled() { return Error::other("the export was cancelled"); }

// The export's share of the work done, in thousandths: the survey, the
// verdict and the timeline drawn beside it (most of it), then saving. A
// request to stop comes from the caller (cancel) or from the export itself,
// when one of its parts failed and the others may as well end.
class Progress {
public:
    explicit Progress(ExportProgress* shared) : shared_(shared) {}
    bool cancelled() const { return shared_ && shared_->cancel.load(std::memory_order_relaxed); }
    bool stopping() const { return cancelled() || stop_.load(std::memory_order_relaxed); }
    void stop() { stop_.store(true, std::memory_order_relaxed); }
    const std::atomic<bool>* cancel_flag() const { return shared_ ? &shared_->cancel : nullptr; }
    bool followed() const { return shared_ != nullptr; }
    // Notes the time since `start` in the phase `member` picks, when asked to.
    void took(std::chrono::nanoseconds ExportPhases::*member, std::chrono::steady_clock::time_point start) const {
        if (shared_ && shared_->phases) shared_->phases->*member = std::chrono::steady_clock::now() - start;
    }
    // `done` of `total` within the stage from `from` to `to` permille.
    void at(std::uint32_t from, std::uint32_t to, std::uint64_t done, std::uint64_t total) const {
        if (!shared_) return;
        const std::uint64_t part = total == 0 ? 0 : std::min<std::uint64_t>(done, total) * (to - from) / total;
        shared_->permille.store(from + static_cast<std::uint32_t>(part), std::memory_order_relaxed);
    }

private:
    ExportProgress* shared_;
    std::atomic<bool> stop_{false};
};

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

// Follows the verdict while it walks the prefix, for the timeline drawn
// beside it: which lines it has passed, and, once it has ended, where the
// chain broke.
class VerdictWatch {
public:
    enum class Seen : std::uint8_t {
        Verified,
        Unverified,
        Stopped,
    };

    std::atomic<std::uint64_t> lines{0};  // physical lines the walk has passed

    void end(const audit::ChainVerdict& verdict) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        intact_ = verdict.intact();
        break_index_ = verdict.break_index.value_or(0);
        changed_.notify_all();
    }
    // The export ends early: nobody waits for the verdict any more.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    // Waits until the walk has passed the line `index` or has ended, and
    // tells what the verdict says of it.
    Seen wait_for(std::uint64_t index) {
        if (lines.load(std::memory_order_acquire) > index) return Seen::Verified;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopped_) return Seen::Stopped;
            if (ended_) return intact_ || index < break_index_ ? Seen::Verified : Seen::Unverified;
            if (lines.load(std::memory_order_acquire) > index) return Seen::Verified;
            // The walk counts its lines without waking anyone: look again soon.
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool stopped_ = false;
    bool intact_ = true;
    std::uint64_t break_index_ = 0;
};

// What a pass over the prefix found: the entries that read, and the last.
struct EntryCount {
    std::uint64_t entries = 0;
    std::uint64_t last_sequence = 0;
    std::string last_hash;

    void add(const audit::AuditEntry& e) {
        ++entries;
        last_sequence = e.sequence;
        last_hash = e.hash;
    }
    bool operator==(const EntryCount&) const = default;
};

// The timeline of the PDF, drawn entry by entry behind the verdict, so that
// every entry at or after the break is drawn as not verified.
struct TimelinePass {
    EntryCount count;
    // The sequence of the first entry at or after the break.
    std::optional<std::uint64_t> break_sequence;
    std::atomic<std::uint64_t> lines{0};  // physical lines drawn so far
    Result<void> result;

    void run(platform::FileSystem& files, const Path& log_path, const LogPrefix& prefix, ReportLayout& layout,
             VerdictWatch& watch, const Progress& progress) {
        result = read_prefix_entries(
            files, log_path, prefix, [&](const audit::AuditEntry& e, std::uint64_t line) -> Result<void> {
                const VerdictWatch::Seen seen = watch.wait_for(line);
                if (seen == VerdictWatch::Seen::Stopped || progress.stopping()) return fail(cancelled());
                if (seen == VerdictWatch::Seen::Unverified && !break_sequence) break_sequence = e.sequence;
                layout.add_entry(e, seen == VerdictWatch::Seen::Unverified ? break_sequence : std::nullopt);
                count.add(e);
                lines.store(line + 1, std::memory_order_relaxed);
                return {};
            });
    }
};

// The text as one JSON string; the texts given here are valid UTF-8 already.
std::string json_string(std::string_view text) {
    std::string out;
    json::Writer writer(out, false, 0, json::InvalidUtf8::Replace);
    writer.value(text);
    return out;
}

std::string optional_number(const std::optional<std::uint64_t>& n) {
    return n ? std::to_string(*n) : std::string("null");
}

// A verifying key as the report lists it.
struct ListedKey {
    crypto::Ed25519PublicKey key{};
    std::optional<std::uint64_t> retired_at_unix_ms;
    std::optional<audit::SignedRange> range;
};

struct ReportHead {
    std::uint64_t now_ms = 0;
    std::string case_label;
    std::string operator_label;
    std::string audit_log_path;
    std::string signing_public_key;
    std::string signing_key_fingerprint;
    std::vector<ListedKey> keys;
    bool chain_intact = true;
    std::optional<std::uint64_t> chain_break_at;
    std::optional<std::string> chain_break;
    LogPrefix prefix;
};

std::string keys_json(const std::vector<ListedKey>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ListedKey& k = keys[i];
        out += i == 0 ? "\n    {" : ",\n    {";
        out += "\n      \"public_key\": " + json_string(hex::encode(k.key));
        out += ",\n      \"fingerprint\": " + json_string(crypto::key_fingerprint(k.key));
        out += ",\n      \"retired_at_unix_ms\": " + optional_number(k.retired_at_unix_ms);
        out += ",\n      \"first_sequence\": " +
               optional_number(k.range ? std::optional(k.range->first_sequence) : std::nullopt);
        out += ",\n      \"last_sequence\": " +
               optional_number(k.range ? std::optional(k.range->last_sequence) : std::nullopt);
        out += "\n    }";
    }
    out += keys.empty() ? "]" : "\n  ]";
    return out;
}

// The statement of a report whose pass over the prefix found `count`.
ReportStatement make_statement(const ReportHead& head, const EntryCount& count) {
    ReportStatement statement;
    statement.audit_log_sha256 = head.prefix.sha256;
    statement.audit_log_byte_length = head.prefix.length;
    statement.entry_count = count.entries;
    if (count.entries > 0) {
        statement.last_sequence = count.last_sequence;
        statement.last_entry_hash = count.last_hash;
    }
    statement.case_label = head.case_label;
    statement.operator_label = head.operator_label;
    statement.generated_at_unix_ms = head.now_ms;
    statement.pass = head.chain_intact;
    statement.chain_break_at = head.chain_break_at;
    statement.chain_break = head.chain_break;
    return statement;
}

Result<std::string> sign_statement(const crypto::Ed25519Key& key, const ReportStatement& statement) {
    auto signature = key.sign(statement_bytes(statement));
    if (!signature) return fail(signature.error());
    return hex::encode(*signature);
}

// Writes the JSON report from its own pass over the prefix and returns what
// that pass found.
Result<EntryCount> write_json_report(platform::FileSystem& files, platform::File& file, const Path& log_path,
                                     const ReportHead& head, const crypto::Ed25519Key& key, const Progress& progress) {
    BufferedWriter out(file);
    std::string text = "{\n  \"version\": 1,\n  \"generated_at_unix_ms\": " + std::to_string(head.now_ms) +
                       ",\n  \"case_label\": " + json_string(head.case_label) +
                       ",\n  \"operator_label\": " + json_string(head.operator_label) +
                       ",\n  \"audit_log_path\": " + json_string(head.audit_log_path) +
                       ",\n  \"audit_log_sha256\": " + json_string(head.prefix.sha256) +
                       ",\n  \"audit_log_byte_length\": " + std::to_string(head.prefix.length) +
                       ",\n  \"audit_signing_public_key\": " + json_string(head.signing_public_key) +
                       ",\n  \"audit_verifying_keys\": " + keys_json(head.keys) +
                       ",\n  \"chain_intact\": " + (head.chain_intact ? "true" : "false") +
                       ",\n  \"chain_break_at\": " + optional_number(head.chain_break_at) + ",\n  \"entries\": [";
    if (auto ok = out.write(text); !ok) return fail(ok.error());
    EntryCount count;
    auto entries = read_prefix_entries(files, log_path, head.prefix,
                                       [&](const audit::AuditEntry& e, std::uint64_t) -> Result<void> {
                                           if (count.entries % 1024 == 0 && progress.stopping())
                                               return fail(cancelled());
                                           auto pretty = e.serialize_pretty(2);
                                           if (!pretty) return fail(pretty.error());
                                           if (auto ok = out.write(count.entries == 0 ? "\n    " : ",\n    "); !ok)
                                               return ok;
                                           count.add(e);
                                           return out.write(*pretty);
                                       });
    if (!entries) return fail(entries.error());
    const ReportStatement statement = make_statement(head, count);
    auto signature = sign_statement(key, statement);
    if (!signature) return fail(signature.error());
    std::string tail = count.entries == 0 ? "]" : "\n  ]";
    tail += ",\n  \"report_statement\": " + statement_pretty(statement, 1);
    tail += ",\n  \"report_signature\": " + json_string(*signature) + "\n}";
    if (auto ok = out.write(tail); !ok) return fail(ok.error());
    if (auto ok = out.flush(); !ok) return fail(ok.error());
    if (auto ok = file.flush(); !ok) return fail(ok.error());
    return count;
}

ReportFacts pdf_facts(const ReportHead& head, const EntryCount& count, std::string statement_signature) {
    ReportFacts facts;
    facts.case_label = head.case_label;
    facts.operator_label = head.operator_label;
    facts.generated_at_unix_ms = head.now_ms;
    facts.audit_log_path = head.audit_log_path;
    facts.audit_log_sha256 = head.prefix.sha256;
    facts.audit_log_byte_length = head.prefix.length;
    facts.signing_public_key = head.signing_public_key;
    for (const ListedKey& k : head.keys) {
        const bool installed = !k.retired_at_unix_ms;
        std::string signs = k.range ? "sequences " + std::to_string(k.range->first_sequence) + " to " +
                                          std::to_string(k.range->last_sequence)
                                    : std::string("no entry of this log");
        if (installed) {
            signs += "; installed now";
        } else {
            signs += "; retired " + format_utc_ms(static_cast<std::int64_t>(*k.retired_at_unix_ms));
        }
        facts.verifying_keys.push_back({hex::encode(k.key), crypto::key_fingerprint(k.key), std::move(signs)});
    }
    facts.signing_key_fingerprint = head.signing_key_fingerprint;
    facts.entry_count = count.entries;
    facts.chain_intact = head.chain_intact;
    facts.chain_break_at = head.chain_break_at;
    facts.chain_break = head.chain_break;
    facts.chain_head_hash = count.last_hash;
    facts.last_sequence = count.last_sequence;
    facts.statement_signature = std::move(statement_signature);
    return facts;
}

// Reports the progress of the verdict and the timeline drawn beside it until
// stopped.
class ProgressReporter {
public:
    ProgressReporter(const Progress& progress, const VerdictWatch& watch, const TimelinePass& timeline,
                     std::uint64_t total_lines) {
        if (!progress.followed()) return;
        thread_ = std::thread([&progress, &watch, &timeline, total_lines, this] {
            std::unique_lock lock(mutex_);
            while (!done_) {
                // The slower of the two sets the pace.
                const std::uint64_t lines = std::min(watch.lines.load(std::memory_order_relaxed),
                                                     timeline.lines.load(std::memory_order_relaxed));
                progress.at(50, 900, lines, total_lines);
                wake_.wait_for(lock, std::chrono::milliseconds(50));
            }
        });
    }
    ~ProgressReporter() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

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

std::string digest_to_hex(const std::array<std::uint8_t, 32>& digest) { return hex::encode(digest); }

std::string report_sha256_hex(std::string_view bytes) { return digest_to_hex(crypto::sha256(bytes)); }

std::string report_file_stem(std::uint64_t now_ms) { return "marrowby-did-ezodizo-report-" + std::to_string(now_ms); }

namespace {

template <class T>
void member(json::Writer& w, std::string_view name, const std::optional<T>& value) {
    w.key(name);
    if (value) {
        w.value(*value);
    } else {
        w.null();
    }
}

void write_statement(json::Writer& w, const ReportStatement& st) {
    w.begin_object();
    w.key("audit_log_sha256");
    w.value(st.audit_log_sha256);
    w.key("audit_log_byte_length");
    w.value(st.audit_log_byte_length);
    w.key("entry_count");
    w.value(st.entry_count);
    member(w, "last_sequence", st.last_sequence);
    member(w, "last_entry_hash", st.last_entry_hash);
    w.key("case_label");
    w.value(st.case_label);
    w.key("operator_label");
    w.value(st.operator_label);
    w.key("generated_at_unix_ms");
    w.value(st.generated_at_unix_ms);
    w.key("verdict");
    w.value(st.pass ? "PASS" : "FAIL");
    member(w, "chain_break_at", st.chain_break_at);
    member(w, "chain_break", st.chain_break);
    w.end_object();
}

// How many names after the first the export tries when a name is taken.
constexpr std::uint64_t report_name_attempts = 100000;

// The report's two files while they are written: made new under their
// temporary names, and removed through their handles when the export does
// not complete.
struct ReportFiles {
    std::uint64_t ms = 0;
    std::unique_ptr<platform::NewFile> json;
    std::unique_ptr<platform::NewFile> pdf;
    ReportFiles() = default;
    ReportFiles(ReportFiles&&) = default;
    ReportFiles& operator=(ReportFiles&&) = default;
    ~ReportFiles() {
        if (json) (void)json->discard();
        if (pdf) (void)pdf->discard();
    }
};

std::string partial_name(std::string_view name) { return std::string(name) + ".partial"; }

// Makes the report's temporary files under the first time stamp from
// `from_ms` on whose four names are all free: nothing of the folder is ever
// replaced, nor followed.
Result<ReportFiles> make_report_files(platform::OutputFolder& folder, std::uint64_t from_ms) {
    for (std::uint64_t ms = from_ms; ms - from_ms < report_name_attempts; ++ms) {
        const std::string stem = report_file_stem(ms);
        bool free = true;
        for (const char* extension : {".json", ".pdf"}) {
            auto taken = folder.taken(stem + extension);
            if (!taken) return fail(taken.error());
            free = free && !*taken;
        }
        if (!free) continue;
        ReportFiles files;
        files.ms = ms;
        auto json = folder.create_new(partial_name(stem + ".json"));
        if (!json) {
            if (json.error().kind() == ErrorKind::AlreadyExists) continue;
            return fail(json.error());
        }
        files.json = std::move(*json);
        auto pdf = folder.create_new(partial_name(stem + ".pdf"));
        if (!pdf) {
            if (pdf.error().kind() == ErrorKind::AlreadyExists) continue;
            return fail(pdf.error());
        }
        files.pdf = std::move(*pdf);
        return files;
    }
    return fail(Error::other("every report name from " + report_file_stem(from_ms) + " to " +
                             report_file_stem(from_ms + report_name_attempts - 1) + " is taken in the folder"));
}

// Gives a complete report file its name; one that was taken meanwhile is
// left as it is and the file is removed.
Result<void> name_report_file(std::unique_ptr<platform::NewFile>& file, const Path& path) {
    const std::string name = platform::path_to_utf8(path.filename());
    auto named = file->name_as(name);
    if (!named) {
        if (named.error().kind() == ErrorKind::AlreadyExists) {
            return fail(Error::other(platform::path_to_utf8(path) +
                                     " was made by someone else while the report was written; it was left as it "
                                     "was and the report was not written; export again"));
        }
        if (named.error().kind() == ErrorKind::NotFound) {
            return fail(Error::other(partial_name(platform::path_to_utf8(path)) +
                                     " was removed or replaced while the report was written; export again"));
        }
        return named;
    }
    file.reset();  // named: closed, no longer removed
    return {};
}

}  // namespace

std::string statement_bytes(const ReportStatement& statement) {
    std::string out;
    json::Writer w(out, false, 0, json::InvalidUtf8::Replace);
    write_statement(w, statement);
    return out;
}

std::string statement_pretty(const ReportStatement& statement, int depth) {
    std::string out;
    json::Writer w(out, true, depth, json::InvalidUtf8::Replace);
    write_statement(w, statement);
    return out;
}

Result<ReportOutcome> export_forensic_report(platform::FileSystem& files, const platform::Clock& clock,
                                             const ReportSource& source, const ReportRequest& request,
                                             ExportProgress* progress_sink) {
    auto folder = files.hold_output_folder(request.output_dir);
    if (!folder) {
        const std::string shown = platform::path_to_utf8(request.output_dir);
        if (folder.error().kind() == ErrorKind::InvalidData) {
            return fail(Error::invalid_data("the report folder " + shown + " is a link, not a folder"));
        }
        if (folder.error().kind() == ErrorKind::NotFound) {
            return fail(Error::not_found("output folder does not exist or is not a directory: " + shown));
        }
        return fail(folder.error());
    }
    ReportHead head;
    const std::uint64_t clock_ms = unix_millis(clock.now());
    ReportOutcome outcome;
    head.case_label = label_or_default(request.case_label, "(no case label)");
    head.operator_label = label_or_default(request.operator_label, "(no operator label)");
    head.audit_log_path = utf8::decode_lossy(platform::path_to_utf8(source.audit_log_path));

    if (!source.signing_key) return fail(Error::other("no signing key for the report"));
    const crypto::Ed25519Key& signing_key = *source.signing_key;
    head.signing_public_key = hex::encode(signing_key.public_key());
    head.signing_key_fingerprint = crypto::key_fingerprint(signing_key.public_key());
    std::vector<audit::VerifyingKey> known = source.verifying_keys;
    if (known.empty()) known.push_back(audit::VerifyingKey{signing_key.public_key(), std::nullopt});
    std::vector<crypto::Ed25519PublicKey> keys;
    for (const auto& k : known) keys.push_back(k.key);

    // The names are settled first: a taken name is never replaced, the next
    // millisecond's are tried instead, and the report is stamped with the
    // one it is named by.
    auto report_files = make_report_files(**folder, clock_ms);
    if (!report_files) return fail(report_files.error());
    head.now_ms = report_files->ms;
    const std::string stem = report_file_stem(head.now_ms);
    outcome.pdf_path = request.output_dir / platform::path_from_utf8(stem + ".pdf");
    outcome.json_path = request.output_dir / platform::path_from_utf8(stem + ".json");
    if (head.now_ms != clock_ms) outcome.taken_name = report_file_stem(clock_ms);

    Progress progress(progress_sink);
    using Phase = std::chrono::steady_clock;
    const auto started = Phase::now();
    auto prefix = survey_log_prefix(files, source.audit_log_path);
    progress.took(&ExportPhases::survey, started);
    if (!prefix) return fail(prefix.error());
    head.prefix = std::move(*prefix);
    outcome.audit_log_byte_length = head.prefix.length;
    if (progress.cancelled()) return fail(cancelled());
    progress.at(0, 50, 1, 1);

    auto doc = PdfDocument::create(report_document_title);
    if (!doc) return fail(doc.error());

    // The timeline is drawn on a thread of its own while the verdict is
    // settled, each entry once the verdict has passed it.
    ReportLayout layout(*doc, head.audit_log_path);
    VerdictWatch watch;
    TimelinePass timeline;
    const auto drawing = Phase::now();
    std::thread timeline_thread([&] {
        timeline.run(files, source.audit_log_path, head.prefix, layout, watch, progress);
        progress.took(&ExportPhases::timeline, drawing);
    });
    ProgressReporter reporter(progress, watch, timeline, head.prefix.lines);
    // Ends the timeline's thread when the export ends before it.
    auto abandon = [&](Error e) -> Result<ReportOutcome> {
        progress.stop();
        watch.stop();
        if (timeline_thread.joinable()) timeline_thread.join();
        return fail(std::move(e));
    };

    // One walk settles the verdict and names the break's line: every hash
    // link and every signature under the key in force at its sequence.
    auto prefix_file = PrefixFile::open(files, source.audit_log_path, head.prefix);
    if (!prefix_file) return abandon(prefix_file.error());
    const audit::ChainVerdict verdict =
        audit::verify_signed_chain(**prefix_file, keys, {&watch.lines, progress.cancel_flag()});
    progress.took(&ExportPhases::verdict, drawing);
    if (verdict.cancelled) return abandon(cancelled());
    // The verdict is about the prefix only when it read the prefix's bytes.
    if (auto same = (*prefix_file)->check_unchanged(); !same) return abandon(same.error());
    prefix_file->reset();
    watch.end(verdict);
    outcome.chain_intact = verdict.intact();
    if (!outcome.chain_intact) {
        outcome.chain_break_at = verdict.break_index;
        outcome.chain_break = verdict.error->message();
    }
    head.chain_intact = outcome.chain_intact;
    head.chain_break_at = outcome.chain_break_at;
    head.chain_break = outcome.chain_break;
    // A key is listed once for each run of entries it signed, in log order,
    // then once more for each known key that signed none.
    for (const auto& r : verdict.ranges) {
        head.keys.push_back(ListedKey{known[r.key_index].key, known[r.key_index].retired_at_unix_ms, r});
    }
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (std::none_of(verdict.ranges.begin(), verdict.ranges.end(),
                         [&](const audit::SignedRange& r) { return r.key_index == i; })) {
            head.keys.push_back(ListedKey{known[i].key, known[i].retired_at_unix_ms, std::nullopt});
        }
    }

    // Both files are written under temporary names; what is left of them
    // when the export does not complete is removed. The JSON report, whose
    // head names the verdict, is written beside the rest of the PDF.
    Result<EntryCount> json = fail(cancelled());
    std::thread json_thread([&, writing = Phase::now()] {
        json = write_json_report(files, *report_files->json, source.audit_log_path, head, signing_key, progress);
        progress.took(&ExportPhases::json, writing);
    });
    // Ends the export once the PDF is saved or could not be: `failed` is a
    // failure that leaves no report at all (the log's, or the statement's).
    auto finish = [&](std::optional<Error> failed, Result<void> pdf) -> Result<ReportOutcome> {
        if (failed) progress.stop();
        json_thread.join();
        reporter.stop();
        if (progress.cancelled()) return fail(cancelled());
        if (failed) return fail(std::move(*failed));
        if (!json) return fail(json.error());
        if (*json != timeline.count) return fail(log_changed_error());
        // The JSON report is complete and on the disk: it takes its name even
        // when the PDF could not be written.
        if (auto ok = name_report_file(report_files->json, outcome.json_path); !ok) return fail(ok.error());
        if (!pdf) return fail(pdf.error());
        if (auto ok = name_report_file(report_files->pdf, outcome.pdf_path); !ok) return fail(ok.error());
        progress.at(0, 1000, 1, 1);
        progress.took(&ExportPhases::total, started);
        return outcome;
    };

    timeline_thread.join();
    if (!timeline.result) return finish(timeline.result.error(), {});
    outcome.entry_count = timeline.count.entries;
    outcome.last_sequence = timeline.count.last_sequence;
    outcome.last_entry_hash = timeline.count.last_hash;

    // The verdict's pages, the statement and the footers come last.
    auto signature = sign_statement(signing_key, make_statement(head, timeline.count));
    if (!signature) return finish(signature.error(), {});
    const auto front = Phase::now();
    layout.finish(pdf_facts(head, timeline.count, std::move(*signature)));
    progress.took(&ExportPhases::front_pages, front);
    progress.at(0, 1000, 900, 1000);
    return finish(std::nullopt, [&, saving = Phase::now()]() -> Result<void> {
        if (auto saved = doc->save(*report_files->pdf); !saved) return saved;
        auto flushed = report_files->pdf->flush();
        progress.took(&ExportPhases::pdf_save, saving);
        return flushed;
    }());
}

}  // namespace mwb::report
