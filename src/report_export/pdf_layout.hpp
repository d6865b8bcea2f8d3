#pragma once
// The PDF report's pages: a title page with the report's metadata and the
// audit log's identity, a page with the chain verdict, and the action
// timeline, 60 entries to each of its sections, with a footer on every page
// ("Page k of N" among all pages). Entries are given one at a time, so the
// timeline of a log of any length is drawn without holding the log. No text
// runs past the right margin: long values and field lines are wrapped.
//
// Positions are millimetres from the page's bottom-left corner; y is the
// baseline of a text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit_log/audit_entry.hpp"
#include "report_export/pdf_document.hpp"

namespace mwb::report {

inline constexpr std::string_view report_tool_version = "1.1.0";
inline constexpr std::string_view report_document_title = "Marrowby USB Write Blocker Forensic Action Report";
inline constexpr std::uint64_t entries_per_timeline_page = 60;

// Lines of at most `width` characters (Unicode scalar values): words joined
// by single spaces, a word longer than the width cut into pieces of exactly
// the width; line feeds start a new piece and empty lines disappear.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);
// The same cut where `fits` says whether a line (or a piece of a long word)
// may stand; a word that does not fit alone is cut into the longest pieces
// that do, one character at least.
std::vector<std::string> wrap_lines(std::string_view text, const std::function<bool(std::u32string_view)>& fits);
// "1970-01-01T00:00:00.000Z"; a negative time gives "(pre-1970 ts {})".
std::string format_utc_ms(std::int64_t unix_ms);
// The number in decimal, or "(unknown)".
std::string u32_or_unknown(std::optional<std::uint32_t> value);
// The footer's form of the audit log path: whole up to 90 characters, else
// its first 43, " ... " and its last 43.
std::string footer_path(std::string_view path);
// "SESSION START", "DEVICE ARRIVED", ...
std::string_view kind_label(const audit::AuditEvent& event);
// The timeline's field lines of an event, in order.
std::vector<std::string> timeline_field_lines(const audit::AuditEvent& event);
// Logical timeline pages: the entries in chunks of 60, at least one.
std::uint64_t timeline_page_count(std::uint64_t entries);

// What the title and verdict pages show.
struct ReportFacts {
    std::string case_label;      // cleaned
    std::string operator_label;  // cleaned
    std::uint64_t generated_at_unix_ms = 0;
    std::string audit_log_path;
    std::string audit_log_sha256;  // of the bytes the report covers
    std::uint64_t audit_log_byte_length = 0;
    std::string signing_public_key;  // 64 hex digits of the audit verifying key
    std::string signing_key_fingerprint;
    // Every verifying key: its hex, its fingerprint and what it signs.
    struct Key {
        std::string hex;
        std::string fingerprint;
        std::string signs;
    };
    std::vector<Key> verifying_keys;
    std::uint64_t entry_count = 0;
    bool chain_intact = true;
    std::optional<std::uint64_t> chain_break_at;
    std::optional<std::string> chain_break;  // the break's message
    std::string statement_signature;         // 128 hex digits
    // The last entry's hash and sequence (for an intact chain with entries).
    std::string chain_head_hash;
    std::uint64_t last_sequence = 0;
};

// Draws the report into a document: the constructor draws the title and
// verdict pages, add_entry() each timeline entry in file order, finish() the
// empty timeline of a log without entries and the footers of every page.
class ReportLayout {
public:
    ReportLayout(PdfDocument& doc, ReportFacts facts);
    void add_entry(const audit::AuditEntry& entry);
    void finish();

private:
    void new_page();
    void title(std::string_view text);
    void section_head(std::string_view text);
    void paragraph(std::string_view text);
    void label_value(std::string_view label, std::string_view value, PdfFont font = PdfFont::Regular);
    // The lines of a 9 pt text drawn from `x_mm`: at most `max_chars`
    // characters each and none past the right margin.
    std::vector<std::string> fit_lines(std::string_view text, std::size_t max_chars, float x_mm, PdfFont font);
    void footer(std::size_t page, std::size_t total);
    void start_chunk();

    PdfDocument& doc_;
    ReportFacts facts_;
    float y_ = 0.0f;
    std::uint64_t timeline_pages_ = 1;
    std::uint64_t drawn_entries_ = 0;
    std::uint64_t chunk_ = 0;  // the logical timeline page being drawn, from 1
};

}  // namespace mwb::report
