#pragma once
// The PDF report's pages: a title page with the report's metadata and the
// audit log's identity, a page with the chain verdict, and the action
// timeline, with a footer on every page ("Page k of N" among all pages, the
// document's one numbering). Entries are given one at a time, so the
// timeline of a log of any length is drawn without holding the log, and
// while the verdict is still being settled: the title and verdict pages,
// which need it, are put before the timeline at the end. No text runs past
// the right margin: long values and field lines are wrapped. In a report
// that failed, every entry at or after the break is marked UNVERIFIED beside
// its number, and every page that holds such an entry says so at its top.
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
// The header of a timeline page that holds entries the verdict could not
// vouch for: "Entries on this page follow the break at sequence {n}: they are
// not verified."
std::string unverified_page_header(std::uint64_t break_sequence);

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

// Draws the report into a document: the constructor starts the timeline,
// add_entry() draws each timeline entry in file order, finish() draws the
// empty timeline of a log without entries, then the title and verdict pages
// before the timeline and the footers of every page.
class ReportLayout {
public:
    ReportLayout(PdfDocument& doc, std::string audit_log_path);
    // One timeline entry; `break_sequence` is set for an entry at or after
    // the chain's break (the sequence the break is named by), which is then
    // drawn as not verified.
    void add_entry(const audit::AuditEntry& entry, std::optional<std::uint64_t> break_sequence = std::nullopt);
    void finish(const ReportFacts& facts);

private:
    void new_page();
    void title(std::string_view text);
    void section_head(std::string_view text);
    void paragraph(std::string_view text);
    void label_value(std::string_view label, std::string_view value, PdfFont font = PdfFont::Regular);
    // The lines of a 9 pt text drawn from `x_mm`: at most `max_chars`
    // characters each and none past the right margin.
    std::vector<std::string> fit_lines(std::string_view text, std::size_t max_chars, float x_mm, PdfFont font);
    void entry_head(const audit::AuditEntry& entry, std::optional<std::uint64_t> break_sequence);
    // Says at the top of the current page that it holds unverified entries.
    void mark_page(std::uint64_t break_sequence);
    // A new page when a field line does not fit on this one.
    void field_line_room(std::optional<std::uint64_t> break_sequence);
    void front_pages(const ReportFacts& facts);
    // The footer's lines that every page shows alike; the page's number
    // follows at the end.
    void footer();

    PdfDocument& doc_;
    const PdfText footer_tool_;
    const PdfText footer_log_;
    float y_ = 0.0f;
    std::uint64_t drawn_entries_ = 0;
    // Pages are put before the timeline while the front pages are drawn.
    bool inserting_ = false;
    std::size_t insert_at_ = 0;
    // The current page says at its top that it holds unverified entries.
    bool page_marked_ = false;
};

}  // namespace mwb::report
