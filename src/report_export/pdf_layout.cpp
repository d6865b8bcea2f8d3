/*
 * Lays out the report as PDF pages on a PdfDocument: the constructor starts the action timeline,
 * add_entry draws audit entries one after another, and finish inserts the metadata and
 * chain-verdict pages in front of the timeline, then numbers every page. ReportLayout keeps a
 * running baseline y_ in millimetres that each drawing step lowers; before drawing, a step
 * compares y_ minus the room it needs with bottom_limit and calls new_page if that room is not
 * left. new_page appends a page, or inserts one at insert_at_ while front_pages runs, then resets
 * y_ and draws the footer. Free helpers turn audit events into labels and field lines, wrap text
 * by a caller-supplied fits test on code points, and format timestamps and ids.
 */
#include "report_export/pdf_layout.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <utility>

#include "common/time.hpp"
#include "common/unicode.hpp"
#include "base/utf8.hpp"

namespace mwb::report {
namespace {

// Page geometry, in millimetres.
constexpr float left_x = 17.638899f;
constexpr float indent_x = 23.638899f;
constexpr float value_x = 72.638901f;
constexpr float page_number_x = 168.261230f;
constexpr float top_y = 261.761292f;
constexpr float bottom_limit = 26.813900f;

// Line advances.
constexpr float title_step = 7.644448f;
// A section head needs this much room below y_ before it is drawn, half a millimetre more than it
// moves the baseline down.
constexpr float section_need = 5.880558f;
constexpr float section_step = 5.380558f;
constexpr float paragraph_step = 4.575002f;
constexpr float row_step = 4.375002f;
constexpr float row_gap = 0.5f;  // after a row's value: 4.875002 in all
// Room asked for before an entry starts, so its head is not left alone at a page's foot: four row
// steps, 4 × 4.375002 = 17.500008.
constexpr float entry_need = 17.500008f;

// Colours: greys, and the danger colour for what is not verified.
constexpr PdfColour grey_strong = pdf_grey(0.05f);  // titles, entry heads, row values
constexpr PdfColour grey_body = pdf_grey(0.1f);     // section heads, paragraphs, field lines
constexpr PdfColour grey_faint = pdf_grey(0.45f);   // row labels, footer
// The bytes 0xE5, 0x48 and 0x4D scaled into PdfColour's 0 to 1 range.
constexpr PdfColour danger = {0xE5 / 255.0f, 0x48 / 255.0f, 0x4D / 255.0f};

// The top margin's line of a page that holds unverified entries: above the
// page's first line, so a page need not know in advance that it will say it.
constexpr float page_header_y = 270.0f;

// Caps in code points; fit_lines also measures each line against right_x, and whichever limit is
// tighter ends the line.
constexpr std::size_t paragraph_width = 95;
constexpr std::size_t value_width = 70;
// No text runs past the right margin, as wide as the left one.
constexpr float right_x = 215.9f - left_x;

// The keys under which the USB topology's Enable and Disable of a device
// node are audited; a disk's key never starts so.
constexpr std::string_view enable_key_prefix = "enable:";
constexpr std::string_view disable_key_prefix = "disable:";
// The key under which a whitelist that could not be saved (and so never
// applied) is audited: the failure, not the policy.
constexpr std::string_view whitelist_failed_key_prefix = "whitelist-failed:";

// The texts below are drawn through paragraph(), which wraps them, so they are written without
// line breaks.
constexpr std::string_view about_text =
    "This report enumerates every operator-relevant action recorded by the Marrowby USB Write Blocker for the "
    "audit log named above. Entries are drawn directly from the hash-chained log on disk; no events are added, "
    "removed, or reordered. The chain-integrity statement on the following page documents whether the source log "
    "verifies end-to-end at report generation time. All timestamps are UTC, expressed with millisecond precision.";
constexpr std::string_view coverage_text =
    "The report covers the audit log as it stood when the export began: its first bytes, counted and hashed above, "
    "up to the last sequence covered. Entries the program wrote while the report was made are not part of it.";
// The "{}" is not a format string: front_pages replaces it with the last sequence number by a
// plain find and replace.
constexpr std::string_view pass_what =
    "Every entry from sequence 1 to sequence {} was checked: each line is, byte for byte, an entry as the program "
    "writes it, each sequence number "
    "follows the one before, each prev_hash is the hash of the entry before, each recomputed SHA-256 matches the "
    "stored hash, and each Ed25519 signature verifies under the verifying key in force at its sequence (the keys "
    "are listed on page 1).";
constexpr std::string_view pass_end =
    "The log ends at the last sequence and chain head hash below. This check cannot tell whether entries were "
    "removed from the end of the log: compare the last sequence and the chain head hash with those of earlier "
    "reports; a log cut short names a lower sequence or another hash.";
constexpr std::string_view empty_text = "The audit log holds no entries: there was nothing to check.";
constexpr std::string_view fail_text =
    "The audit log on disk does not verify end-to-end. The first break, its line index and what broke are shown "
    "below; entries before it were checked as for a pass (hash links, sequence numbers, recomputed hashes and "
    "signatures). Operators should treat all entries from that point onward as unverified.";
constexpr std::string_view statement_text =
    "The JSON report ends with a statement of this verdict (the SHA-256 and byte length of the part of the log it "
    "covers, the entry count, the last entry's hash, the labels, the time and the verdict) signed with the "
    "installation's key of the fingerprint below.";

// Bytes that are not UTF-8 are first replaced through decode_lossy, so utf8::next walks valid
// text; the loop stops when next returns no code point.
std::u32string code_points(std::string_view text) {
    const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
    std::u32string out;
    std::size_t pos = 0;
    while (auto cp = utf8::next(valid, pos)) out += *cp;
    return out;
}

// The inverse of code_points, used to hand wrapped pieces back as UTF-8.
std::string to_utf8(std::u32string_view cps) {
    std::string out;
    for (char32_t cp : cps) utf8::append(out, cp);
    return out;
}

// Four lowercase hex digits with a 0x prefix, e.g. 255 gives "0x00ff"; the longest result,
// "0xffff", needs 7 bytes of the 8 with the terminator.
std::string hex_id(std::optional<std::uint16_t> id) {
    if (!id) return "(unknown)";
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(*id));
    return text;
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

// Each '\n' ends a piece; within a piece, words split at white space are joined by single spaces
// while fits accepts the longer line. Runs of spaces collapse to one, lines with no words are
// dropped, and an empty text gives no lines.
std::vector<std::string> wrap_lines(std::string_view text, const std::function<bool(std::u32string_view)>& fits) {
    std::vector<std::string> lines;
    const std::u32string all = code_points(text);
    std::size_t piece_start = 0;
    while (piece_start <= all.size()) {
        std::size_t piece_end = all.find(U'\n', piece_start);
        if (piece_end == std::u32string::npos) piece_end = all.size();
        const std::u32string_view piece = std::u32string_view(all).substr(piece_start, piece_end - piece_start);
        std::u32string line;
        std::size_t i = 0;
        while (i < piece.size()) {
            while (i < piece.size() && unicode::is_white_space(piece[i])) ++i;
            std::size_t start = i;
            while (i < piece.size() && !unicode::is_white_space(piece[i])) ++i;
            // Only trailing white space was left in the piece.
            if (i == start) break;
            std::u32string_view word = piece.substr(start, i - start);
            // The first word of a line skips this test and goes through the cut check below, so
            // fits is asked about it alone.
            if (!line.empty() && fits(line + U' ' + std::u32string(word))) {
                line += U' ';
                line += word;
                continue;
            }
            if (!line.empty()) lines.push_back(to_utf8(line));
            line.clear();
            // A word that does not fit on a line of its own is cut into the
            // longest pieces that do (one character at least).
            while (!fits(word)) {
                // good is a prefix length that is taken (it fits, or is the one-character
                // minimum); bad is a length known not to fit, at first the whole word.
                std::size_t good = 1;
                std::size_t bad = word.size();
                // Doubling first: a 20-character word that fits up to 11 passes 2, 4 and 8 and
                // fails at 16, so good is 8 and bad is 16.
                for (std::size_t step = 2; step < bad; step *= 2) {
                    if (!fits(word.substr(0, step))) {
                        bad = step;
                        break;
                    }
                    good = step;
                }
                // Bisection between them: for that word, 12 fails, 10 fits, 11 fits, and the gap
                // of 1 ends the search with 11.
                while (bad - good > 1) {
                    const std::size_t mid = good + (bad - good) / 2;
                    (fits(word.substr(0, mid)) ? good : bad) = mid;
                }
                // At least one character is taken on each pass, so the loop always shortens the
                // word.
                lines.push_back(to_utf8(word.substr(0, good)));
                word.remove_prefix(good);
            }
            // The remainder, which fits, opens the next line, where later words may join it.
            line = word;
        }
        if (!line.empty()) lines.push_back(to_utf8(line));
        // Moves past the '\n'; after the last piece this goes one past the size and ends the outer
        // loop.
        piece_start = piece_end + 1;
    }
    return lines;
}

// Width counts code points, not bytes or measured width; width 0 gives no lines at all.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
    if (width == 0) return {};
    return wrap_lines(text, [width](std::u32string_view line) { return line.size() <= width; });
}

std::string format_utc_ms(std::int64_t unix_ms) {
    // Negative times are shown as their raw number, because the divisions below would give
    // negative fields for them.
    if (unix_ms < 0) return "(pre-1970 ts " + std::to_string(unix_ms) + ")";
    // Each field is a quotient and remainder of the milliseconds: 90061001 gives 1 ms, 1 s, 1 min,
    // 1 h and day 1, so 01:01:01.001 on the day after the epoch.
    const std::int64_t ms = unix_ms % 1000;
    const std::int64_t seconds = unix_ms / 1000 % 60;
    const std::int64_t minutes = unix_ms / 60000 % 60;
    const std::int64_t hours = unix_ms / 3600000 % 24;
    const std::int64_t days = unix_ms / 86400000;
    const CivilDate date = civil_from_days(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(date.year), static_cast<long long>(date.month),
                  static_cast<long long>(date.day), static_cast<long long>(hours), static_cast<long long>(minutes),
                  static_cast<long long>(seconds), static_cast<long long>(ms));
    return text;
}

std::string u32_or_unknown(std::optional<std::uint32_t> value) {
    return value ? std::to_string(*value) : std::string("(unknown)");
}

// Counts code points, so no multi-byte character is cut: past 90, the first and last 43 are kept
// around " ... ", 91 characters in all.
std::string footer_path(std::string_view path) {
    const std::u32string cps = code_points(path);
    if (cps.size() <= 90) return to_utf8(cps);
    const std::u32string_view view(cps);
    return to_utf8(view.substr(0, 43)) + " ... " + to_utf8(view.substr(cps.size() - 43));
}

std::string_view kind_label(const audit::AuditEvent& event) {
    // A DeviceWhitelisted record also carries enable, disable and failed-whitelist audits, told
    // apart only by the key's prefix.
    if (const auto* w = std::get_if<audit::DeviceWhitelisted>(&event.value())) {
        if (w->device_key.starts_with(enable_key_prefix)) return "DEVICE ENABLED";
        if (w->device_key.starts_with(disable_key_prefix)) return "DEVICE DISABLED";
        if (w->device_key.starts_with(whitelist_failed_key_prefix)) return "WHITELIST FAILED";
    }
    static constexpr std::string_view labels[] = {
        "SESSION START",           "ARMED STATE CHANGED", "DEVICE ARRIVED",
        "DEVICE BLOCKED",          "DEVICE UNBLOCKED",    "BLOCK FAILED",
        "DEVICE REMOVED",          "DEVICE WHITELISTED",  "PANIC LOCKDOWN ENABLED",
        "PANIC LOCKDOWN DISABLED", "SESSION END"};
    // The assert checks only the count, so the labels must stay in the variant's order of
    // alternatives for the index lookup to name the right kind.
    static_assert(std::size(labels) == std::variant_size_v<audit::AuditEvent::Variant>);
    return labels[event.value().index()];
}

std::vector<std::string> timeline_field_lines(const audit::AuditEvent& event) {
    using namespace audit;
    // std::visit needs an operator() for every alternative of the event variant, so a new event
    // kind fails to compile until it is added here.
    struct Lines {
        std::vector<std::string> operator()(const SessionStart& e) const {
            return {"product_id: " + e.product_id, "version: " + e.version};
        }
        std::vector<std::string> operator()(const ArmedStateChanged& e) const {
            return {std::string("new state: ") + (e.armed ? "ARMED" : "DISARMED")};
        }
        std::vector<std::string> operator()(const DeviceArrived& e) const {
            return {"device_key: " + e.device_key,
                    "disk_number: " + u32_or_unknown(e.disk_number),
                    "device_path: " + e.device_path,
                    "vid: " + hex_id(e.vid),
                    "pid: " + hex_id(e.pid),
                    "model: " + e.model,
                    "serial: " + e.serial};
        }
        std::vector<std::string> operator()(const DeviceBlocked& e) const {
            // The padded labels line up the timestamps; add_entry draws a line that fits
            // unchanged, so the spaces survive, while a wrapped line collapses them.
            return {"device_key: " + e.device_key,
                    "disk_number: " + std::to_string(e.disk_number),
                    "arrived_at:   " + format_utc_ms(e.arrived_at_unix_ms),
                    "attempted_at: " + format_utc_ms(e.attempted_at_unix_ms),
                    "completed_at: " + format_utc_ms(e.completed_at_unix_ms),
                    "race_window:  " + std::to_string(e.race_window_ms) + " ms (arrival to block completion)",
                    "persistent: " + bool_text(e.persistent)};
        }
        std::vector<std::string> operator()(const DeviceUnblocked& e) const {
            return {"device_key: " + e.device_key, "disk_number: " + std::to_string(e.disk_number),
                    "reason: " + e.reason};
        }
        std::vector<std::string> operator()(const BlockFailed& e) const {
            return {"device_key: " + e.device_key, "disk_number: " + std::to_string(e.disk_number),
                    "error: " + e.error};
        }
        std::vector<std::string> operator()(const DeviceRemoved& e) const {
            return {"device_key: " + e.device_key, "disk_number: " + u32_or_unknown(e.disk_number)};
        }
        std::vector<std::string> operator()(const DeviceWhitelisted& e) const {
            // An enabled or disabled device node grants no access of its own.
            if (e.device_key.starts_with(enable_key_prefix) || e.device_key.starts_with(disable_key_prefix)) {
                return {"device_key: " + e.device_key};
            }
            if (e.device_key.starts_with(whitelist_failed_key_prefix)) {
                return {"device_key: " + e.device_key,
                        std::string("access asked, not granted: ") + (e.read_write ? "read-write" : "read-only")};
            }
            return {"device_key: " + e.device_key,
                    std::string("access: ") + (e.read_write ? "read-write" : "read-only")};
        }
        std::vector<std::string> operator()(const PanicLockdownEnabled& e) const { return {"source: " + e.source}; }
        std::vector<std::string> operator()(const PanicLockdownDisabled& e) const { return {"source: " + e.source}; }
        std::vector<std::string> operator()(const SessionEnd&) const { return {}; }
    };
    // What a device or the system wrote is printed escaped, as the window
    // shows it: no line feed splits a line, no bidi control reorders it.
    std::vector<std::string> lines = std::visit(Lines{}, event.value());
    // Escaping runs after the line is built, so labels and values alike pass through it.
    for (std::string& line : lines) line = unicode::escape_controls(line);
    return lines;
}

std::string unverified_page_header(std::uint64_t break_sequence) {
    return "Entries on this page follow the break at sequence " + std::to_string(break_sequence) +
           ": they are not verified.";
}

// --- the pages ----------------------------------------------------------------

ReportLayout::ReportLayout(PdfDocument& doc, std::string audit_log_path)
    : doc_(doc),
      footer_tool_(doc.prepare(PdfFont::Regular,
                               "Generated by Marrowby USB Write Blocker v" + std::string(report_tool_version))),
      footer_log_(doc.prepare(PdfFont::Regular, "Audit log: " + footer_path(audit_log_path))) {
    // The footer texts were prepared in the initialiser list, so they exist when this first
    // new_page draws them.
    new_page();
    title("Action timeline");
    y_ -= 3.0f;
}

void ReportLayout::finish(const ReportFacts& facts) {
    // Only the timeline's own entries count here; the placeholder is drawn on the timeline page
    // before the front pages go in.
    if (drawn_entries_ == 0) paragraph("(no entries recorded in this audit log)");
    front_pages(facts);
    // Every physical page carries the footer, numbered among all of them:
    // its number is known only now.
    const std::size_t total = doc_.page_count();
    const std::string of_total = " of " + std::to_string(total);
    // Runs after front_pages, so the count includes the inserted pages and the numbering starts at
    // the report's first page.
    for (std::size_t page = 0; page < total; ++page) {
        doc_.go_to_page(page);
        doc_.text(PdfFont::Regular, 8.0f, grey_faint, page_number_x, 13.201395f,
                  "Page " + std::to_string(page + 1) + of_total);
    }
}

// While inserting_ is set, new_page inserts at insert_at_ and then increments it, so these pages,
// including any that overflow, land in order before the timeline.
void ReportLayout::front_pages(const ReportFacts& facts) {
    inserting_ = true;
    insert_at_ = 0;
    // Page 1: metadata and the audit log's identity.
    new_page();
    title("Marrowby Zavurovir USB Write Blocker - Forensic Action Report");
    y_ -= 4.0f;
    section_head("Report metadata");
    label_value("Case label", facts.case_label);
    label_value("Operator", facts.operator_label);
    label_value("Report generated (UTC)", format_utc_ms(static_cast<std::int64_t>(facts.generated_at_unix_ms)));
    label_value("Tool version", report_tool_version);
    y_ -= 3.0f;
    section_head("Audit log source");
    label_value("Path", facts.audit_log_path);
    label_value("SHA-256", facts.audit_log_sha256, PdfFont::Mono);
    label_value("Bytes covered", std::to_string(facts.audit_log_byte_length));
    label_value("Ed25519 public key", facts.signing_public_key, PdfFont::Mono);
    label_value("Key fingerprint", facts.signing_key_fingerprint, PdfFont::Mono);
    label_value("Entries included", std::to_string(facts.entry_count));
    label_value("Last sequence covered",
                facts.entry_count == 0 ? std::string("(none)") : std::to_string(facts.last_sequence));
    paragraph(coverage_text);
    y_ -= 3.0f;
    section_head("Verifying keys");
    for (std::size_t i = 0; i < facts.verifying_keys.size(); ++i) {
        const auto& k = facts.verifying_keys[i];
        label_value("Key " + std::to_string(i + 1), k.hex, PdfFont::Mono);
        label_value("Fingerprint", k.fingerprint, PdfFont::Mono);
        label_value("Signs", k.signs);
    }
    y_ -= 3.0f;
    section_head("About this report");
    paragraph(about_text);

    // Page 2: the chain verdict.
    new_page();
    title("Chain integrity");
    y_ -= 4.0f;
    if (facts.chain_intact) {
        section_head("Verification result: PASS");
        if (facts.entry_count == 0) {
            paragraph(empty_text);
        } else {
            std::string what(pass_what);
            // The text holds one "{}", replaced here with the last sequence number.
            what.replace(what.find("{}"), 2, std::to_string(facts.last_sequence));
            paragraph(what);
            paragraph(pass_end);
        }
        label_value("Entries verified", std::to_string(facts.entry_count));
        // A pass means every entry's signature verified, so the entry count is the signature count
        // too.
        label_value("Signatures verified", std::to_string(facts.entry_count));
        if (facts.entry_count == 0) {
            label_value("Chain head hash", "(empty chain - no entries on disk)");
        } else {
            label_value("Last sequence", std::to_string(facts.last_sequence));
            label_value("Chain head hash", facts.chain_head_hash, PdfFont::Mono);
        }
    } else {
        section_head("Verification result: FAIL");
        paragraph(fail_text);
        // When the break line is not known the row still shows 0, with a note saying so.
        label_value("First break at line (zero-based)", facts.chain_break_at
                                                            ? std::to_string(*facts.chain_break_at)
                                                            : std::string("0 (exact break line unknown)"));
        if (facts.chain_break) label_value("Break", *facts.chain_break);
        label_value("Entries listed below despite break", std::to_string(facts.entry_count));
        if (facts.entry_count > 0) {
            label_value("Last sequence in the log", std::to_string(facts.last_sequence));
            label_value("Last entry hash", facts.chain_head_hash, PdfFont::Mono);
        }
    }
    y_ -= 3.0f;
    section_head("Signed statement");
    paragraph(statement_text);
    label_value("Key fingerprint", facts.signing_key_fingerprint, PdfFont::Mono);
    label_value("Signature", facts.statement_signature, PdfFont::Mono);
    // Cleared so that any later new_page appends again.
    inserting_ = false;
}

// Resets page_marked_ so a page holding unverified entries gets its own header once.
void ReportLayout::new_page() {
    if (inserting_) {
        doc_.insert_page(insert_at_++);
    } else {
        doc_.add_page();
    }
    y_ = top_y;
    // y_ is set before footer(), which draws at fixed heights and does not use it.
    page_marked_ = false;
    footer();
}

void ReportLayout::title(std::string_view text) {
    doc_.text(PdfFont::Bold, 16.0f, grey_strong, left_x, y_, text);
    y_ -= title_step;
}

void ReportLayout::section_head(std::string_view text) {
    // The check comes before drawing, so a head is never drawn below bottom_limit.
    if (y_ - section_need < bottom_limit) new_page();
    doc_.text(PdfFont::Bold, 11.0f, grey_body, left_x, y_, text);
    y_ -= section_step;
}

// A line fits when it stays within max_chars code points and, measured at 9 pt in `font` from
// x_mm, ends at or before right_x; each test prepares the candidate text anew.
std::vector<std::string> ReportLayout::fit_lines(std::string_view text, std::size_t max_chars, float x_mm,
                                                 PdfFont font) {
    return wrap_lines(text, [&](std::u32string_view line) {
        return line.size() <= max_chars && x_mm + doc_.text_width(font, 9.0f, to_utf8(line)) <= right_x;
    });
}

void ReportLayout::paragraph(std::string_view text) {
    for (const std::string& line : fit_lines(text, paragraph_width, left_x, PdfFont::Regular)) {
        if (y_ - paragraph_step < bottom_limit) new_page();
        doc_.text(PdfFont::Regular, 9.0f, grey_body, left_x, y_, line);
        y_ -= paragraph_step;
    }
    // Adds a gap of 1.5 mm after the paragraph's last line.
    y_ -= 1.5f;
}

void ReportLayout::label_value(std::string_view label, std::string_view value, PdfFont font) {
    const std::vector<std::string> lines = fit_lines(value, value_width, value_x, font);
    // The whole block is kept together when it can be: 3 value lines need 3 × 4.375002 + 1 =
    // 14.125006 mm, and an empty value counts as one line.
    const float needed = static_cast<float>(std::max<std::size_t>(lines.size(), 1)) * row_step + 1.0f;
    if (y_ - needed < bottom_limit) new_page();
    // The label is not wrapped and stands on the baseline of the value's first line.
    doc_.text(PdfFont::Regular, 9.0f, grey_faint, left_x, y_, std::string(label) + ":");
    if (lines.empty()) {
        // An empty value moves down one row step, without row_gap.
        y_ -= row_step;
        return;
    }
    doc_.text(font, 9.0f, grey_strong, value_x, y_, lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        y_ -= row_step;
        // A value longer than a page is continued line by line, each further line checked on its
        // own.
        if (y_ - row_step < bottom_limit) new_page();
        doc_.text(font, 9.0f, grey_strong, value_x, y_, lines[i]);
    }
    y_ -= row_step + row_gap;
}

void ReportLayout::footer() {
    // The footer texts were encoded once in the constructor and are only drawn here, on every
    // page.
    doc_.draw(footer_tool_, 8.0f, grey_faint, left_x, 13.201395f);
    doc_.draw(footer_log_, 7.5f, grey_faint, left_x, 9.701395f);
}

void ReportLayout::mark_page(std::uint64_t break_sequence) {
    // Drawn at most once per page, at page_header_y above the first line, so it can be added
    // whenever the first unverified entry shows up.
    if (page_marked_) return;
    doc_.text(PdfFont::Bold, 9.0f, danger, left_x, page_header_y, unverified_page_header(break_sequence));
    page_marked_ = true;
}

void ReportLayout::entry_head(const audit::AuditEntry& entry, std::optional<std::uint64_t> break_sequence) {
    std::string number = "#";
    number += std::to_string(entry.sequence);
    const std::string rest =
        "  " + format_utc_ms(entry.timestamp_unix_ms) + "  " + std::string(kind_label(entry.event));
    // A verified entry's head is one text run; the marked form below is drawn in three runs.
    if (!break_sequence) {
        doc_.text(PdfFont::Bold, 9.0f, grey_strong, left_x, y_, number + rest);
        return;
    }
    mark_page(*break_sequence);
    // "#n UNVERIFIED  time  kind": the mark stands beside the number.
    float x = left_x;
    // Each run starts where the last one ends, measured by width(), so the danger-coloured mark
    // sits between number and time.
    const PdfText number_text = doc_.prepare(PdfFont::Bold, number + " ");
    doc_.draw(number_text, 9.0f, grey_strong, x, y_);
    x += doc_.width(number_text, 9.0f);
    const PdfText mark = doc_.prepare(PdfFont::Bold, "UNVERIFIED");
    doc_.draw(mark, 9.0f, danger, x, y_);
    x += doc_.width(mark, 9.0f);
    doc_.text(PdfFont::Bold, 9.0f, grey_strong, x, y_, rest);
}

// Field lines of an unverified entry that spill onto a new page mark that page too; entry_head
// marks only the page where the entry starts.
void ReportLayout::field_line_room(std::optional<std::uint64_t> break_sequence) {
    if (y_ - row_step >= bottom_limit) return;
    new_page();
    // The rest of an unverified entry is just as unverified.
    if (break_sequence) mark_page(*break_sequence);
}

void ReportLayout::add_entry(const audit::AuditEntry& entry, std::optional<std::uint64_t> break_sequence) {
    // Counted before drawing, so finish knows whether any entry was drawn.
    ++drawn_entries_;
    // The check runs before the 1.5 mm gap, which belongs to entry_need's room.
    if (y_ - entry_need < bottom_limit) new_page();
    y_ -= 1.5f;
    entry_head(entry, break_sequence);
    y_ -= row_step;
    for (const std::string& field : timeline_field_lines(entry.event)) {
        // A line that fits is drawn as it stands (its spaces kept); a longer
        // one is wrapped, its further lines at the same indent.
        const PdfText whole = doc_.prepare(PdfFont::Regular, field);
        // The width check runs on the prepared text so that a line that fits is drawn without a
        // second encoding and keeps its spaces.
        if (indent_x + doc_.width(whole, 9.0f) <= right_x) {
            field_line_room(break_sequence);
            doc_.draw(whole, 9.0f, grey_body, indent_x, y_);
            y_ -= row_step;
            continue;
        }
        // npos leaves only the measured width as the limit, so a long field breaks at the right
        // margin rather than after a set number of characters.
        for (const std::string& line : fit_lines(field, std::string::npos, indent_x, PdfFont::Regular)) {
            field_line_room(break_sequence);
            doc_.text(PdfFont::Regular, 9.0f, grey_body, indent_x, y_, line);
            y_ -= row_step;
        }
    }
}

}  // namespace mwb::report
