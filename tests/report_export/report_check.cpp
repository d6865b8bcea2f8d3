/*
 * Checks an exported audit report on its own and returns a one-line summary of what it proved. It
 * parses strict JSON and verifies the report statement's signature under the key whose fingerprint
 * the caller expects. It checks that the top-level copies agree with the statement and rebuilds
 * each entry as its compact log line, so the length and SHA-256 of those lines can be compared
 * with the statement's. It then walks the hash chain and signatures to find runs of keys, and
 * matches those runs against the key listing and the verdict. Internal helpers throw `Refusal` at
 * the first failure, and `check_report` turns that into an error after starting libsodium.
 */
#include "report_check.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "common/json.hpp"

namespace mwb::report_check {
namespace {

using Value = json::Value;

// The first reason a report does not check out.
struct Refusal {
    // The message that `check_report` returns as an invalid-data error.
    std::string what;
};
// Unwinds out of any depth of `check` so that each helper can stop at the first fault without
// threading errors back up.
[[noreturn]] void refuse(std::string what) { throw Refusal{std::move(what)}; }

// True only for exactly `digits` characters from 0-9 and a-f; uppercase is rejected, so callers
// compare hex strings byte for byte.
bool is_lower_hex(std::string_view text, std::size_t digits) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Lowercase hex, two digits per byte, high nibble first: for example the byte 0x3c gives "3c".
std::string hex_of(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Expects text that has already passed `is_lower_hex` with an even digit count. The nibble lambda
// does no checking, and an odd trailing digit would be dropped by `size() / 2`.
std::vector<unsigned char> bytes_of(std::string_view lower_hex) {
    std::vector<unsigned char> out(lower_hex.size() / 2);
    auto nibble = [](char c) { return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'a' + 10); };
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<unsigned char>(nibble(lower_hex[2 * i]) << 4 | nibble(lower_hex[2 * i + 1]));
    }
    return out;
}

// Digest as 64 lowercase hex digits, the same form the report stores hashes in, so the two can be
// compared as strings.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_of(digest, sizeof digest);
}

// SHA-256 of the 32 key bytes, in groups of four digits.
std::string fingerprint_of(const std::vector<unsigned char>& key) {
    // The 64 hex digits are split into 16 groups joined by single spaces, for example "ab12cd34…"
    // becomes "ab12 cd34 …", so the result has 79 characters.
    const std::string hex = sha256_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        if (i > 0) out += ' ';
        out.append(hex, i, 4);
    }
    return out;
}

// A signature must be 128 hex digits (64 bytes) or it fails without calling libsodium. `key` must
// hold 32 bytes; every caller builds it from 64 hex digits.
bool verifies(const std::vector<unsigned char>& key, std::string_view signature_hex, std::string_view message) {
    if (!is_lower_hex(signature_hex, 128)) return false;
    const auto sig = bytes_of(signature_hex);
    return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data()) == 0;
}

// ---- The compact form: no white space, integers in plain decimal, strings
// with only these escapes: \" \\ \b \t \n \f \r, and \u00xx (lowercase) for
// the other characters below U+0020.

void put_string(std::string& out, std::string_view text) {
    // The compact form keeps bytes at or above 0x20 as they are, including multi-byte UTF-8. Only
    // the quote, the backslash and control characters are escaped.
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    char esc[7];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// ---- Reading the report: every member the README names, of its type, and
// nothing else.

enum class Type {
    Text,
    Bool,
    U16,
    U32,
    U64,
    I64
};

// Words used in refusal messages after "is not".
const char* type_text(Type t) {
    switch (t) {
        case Type::Text:
            return "a string";
        case Type::Bool:
            return "true or false";
        case Type::U16:
            return "an integer from 0 to 65535";
        case Type::U32:
            return "an integer from 0 to 4294967295";
        case Type::U64:
            return "an integer from 0 to 18446744073709551615";
        case Type::I64:
            return "a signed 64-bit integer";
    }
    return "";
}

// Range checks read the value as unsigned, so they run only after `is_number_unsigned` has held.
bool has_type(const Value& v, Type t) {
    switch (t) {
        case Type::Text:
            return v.is_string();
        case Type::Bool:
            return v.is_boolean();
        case Type::U16:
            return v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535;
        case Type::U32:
            return v.is_number_unsigned() && v.get<std::uint64_t>() <= 4294967295u;
        case Type::U64:
            return v.is_number_unsigned();
        case Type::I64:
            // `I64` takes an unsigned value up to the int64 maximum, or any integer the parser did
            // not mark unsigned (a negative one). A larger unsigned value is refused.
            return (v.is_number_unsigned() &&
                    v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) ||
                   (v.is_number_integer() && !v.is_number_unsigned());
    }
    return false;
}

// The members of one object, taken by name; `done` refuses any left over.
class Members {
public:
    // Holds a reference to `v`, which must outlive this object. The object check comes first so
    // that `find` and `items` run only on objects.
    Members(const Value& v, std::string where) : v_(v), where_(std::move(where)) {
        if (!v.is_object()) refuse(where_ + " is not an object");
    }
    // Every name read, whatever its type, is recorded so that `done` accepts it.
    const Value& any(const std::string& name) {
        auto it = v_.find(name);
        if (it == v_.end()) refuse(where_ + " has no member " + name);
        taken_.insert(name);
        return *it;
    }
    // With `nullable`, a JSON null passes in place of the type; callers then test `is_null` before
    // reading.
    const Value& typed(const std::string& name, Type t, bool nullable = false) {
        const Value& v = any(name);
        if (!(has_type(v, t) || (nullable && v.is_null()))) {
            refuse(where_ + "'s " + name + " is not " + type_text(t) + (nullable ? " or null" : ""));
        }
        return v;
    }
    std::string text(const std::string& name) { return typed(name, Type::Text).get<std::string>(); }
    std::uint64_t u64(const std::string& name) { return typed(name, Type::U64).get<std::uint64_t>(); }
    std::optional<std::uint64_t> u64_or_null(const std::string& name) {
        const Value& v = typed(name, Type::U64, true);
        return v.is_null() ? std::nullopt : std::optional(v.get<std::uint64_t>());
    }
    std::optional<std::string> text_or_null(const std::string& name) {
        const Value& v = typed(name, Type::Text, true);
        return v.is_null() ? std::nullopt : std::optional(v.get<std::string>());
    }
    // Marks the member taken through `text` before checking the digits, so a malformed value is
    // refused here rather than reported as an extra member.
    std::string hex(const std::string& name, std::size_t digits) {
        std::string t = text(name);
        if (!is_lower_hex(t, digits)) {
            refuse(where_ + "'s " + name + " is not " + std::to_string(digits) + " lowercase hexadecimal digits");
        }
        return t;
    }
    // Call only after every expected member has been read: any member not yet passed to `any` or
    // `typed` is refused as one a report does not have.
    void done() const {
        for (const auto& member : v_.items()) {
            if (!taken_.count(member.key())) {
                refuse(where_ + " holds the member " + member.key() + ", which a report does not have");
            }
        }
    }

private:
    // A reference into the parsed document, not a copy.
    const Value& v_;
    std::string where_;
    // Names read so far; a repeated read inserts nothing new.
    std::set<std::string> taken_;
};

// The event variants: each kind and its fields, in the order of the
// compact form. A field marked optional may be null.
struct Field {
    const char* name;
    Type type;
    bool optional = false;
};
struct Variant {
    const char* kind;
    std::vector<Field> fields;
};
// The field order here is the order written into the compact event, so it decides the hash input.
// Reordering a field changes every recomputed hash.
const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = {
        {"session_start", {{"product_id", Type::Text}, {"version", Type::Text}}},
        {"armed_state_changed", {{"armed", Type::Bool}}},
        {"device_arrived",
         {{"device_key", Type::Text},
          {"disk_number", Type::U32, true},
          {"device_path", Type::Text},
          {"vid", Type::U16, true},
          {"pid", Type::U16, true},
          {"model", Type::Text},
          {"serial", Type::Text}}},
        {"device_blocked",
         {{"device_key", Type::Text},
          {"disk_number", Type::U32},
          {"arrived_at_unix_ms", Type::I64},
          {"attempted_at_unix_ms", Type::I64},
          {"completed_at_unix_ms", Type::I64},
          {"race_window_ms", Type::I64},
          {"persistent", Type::Bool}}},
        {"device_unblocked", {{"device_key", Type::Text}, {"disk_number", Type::U32}, {"reason", Type::Text}}},
        {"block_failed", {{"device_key", Type::Text}, {"disk_number", Type::U32}, {"error", Type::Text}}},
        {"device_removed", {{"device_key", Type::Text}, {"disk_number", Type::U32, true}}},
        {"device_whitelisted", {{"device_key", Type::Text}, {"read_write", Type::Bool}}},
        {"panic_lockdown_enabled", {{"source", Type::Text}}},
        {"panic_lockdown_disabled", {{"source", Type::Text}}},
        {"session_end", {}},
    };
    // Built once on first use and shared by every `read_entry` call.
    return all;
}

// Unsigned is tested before signed, so a non-negative integer is printed through `uint64_t`.
// Anything that is not null, a boolean or an integer is read as a string; callers type-check
// values before they reach here.
void put_value(std::string& out, const Value& v) {
    if (v.is_null()) {
        out += "null";
    } else if (v.is_boolean()) {
        out += v.get<bool>() ? "true" : "false";
    } else if (v.is_number_unsigned()) {
        out += std::to_string(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        out += std::to_string(v.get<std::int64_t>());
    } else {
        put_string(out, v.get<std::string>());
    }
}

// One entry rebuilt in compact form, plus the pieces `walk` needs.
struct Entry {
    // Must equal the entry's position plus one for the chain to hold.
    std::uint64_t sequence = 0;
    std::string prev_hash;
    std::string hash;
    std::string signature;
    // Lets `walk` switch keys at this entry.
    bool session_start = false;
    // Everything up to and including `prev_hash`, closed with a brace. Its SHA-256 must equal
    // `hash`.
    std::string hash_input;  // the compact hash input
    // `hash_input` without its closing brace, then `hash` and `signature`.
    std::string line;        // the compact log line, without its line feed
};

// The JSON member order of the input does not matter, because both strings are rebuilt in a fixed
// order. For example, sequence 3 gives
// `{"sequence":3,"timestamp_unix_ms":…,"event":{"kind":…},"prev_hash":"…"}`.
Entry read_entry(const Value& v, std::size_t index) {
    const std::string where = "entry " + std::to_string(index);
    Members m(v, where);
    Entry e;
    e.sequence = m.u64("sequence");
    // Kept as the parsed value so that `put_value` prints it in the same decimal form it was read
    // in.
    const Value& time = m.typed("timestamp_unix_ms", Type::I64);
    Members ev(m.any("event"), where + "'s event");
    const std::string kind = ev.text("kind");
    // Linear search by kind name; an unknown kind is refused.
    auto variant = std::find_if(variants().begin(), variants().end(), [&](const Variant& x) { return kind == x.kind; });
    if (variant == variants().end()) refuse(where + "'s event has the kind \"" + kind + "\", which no event has");
    std::string event = "{\"kind\":";
    put_string(event, kind);
    // Each field of the variant is read in table order and must be present. Optional fields may be
    // null, and null is written as null.
    for (const Field& f : variant->fields) {
        event += ",\"";
        event += f.name;
        event += "\":";
        put_value(event, ev.typed(f.name, f.type, f.optional));
    }
    event += '}';
    // Runs after all fields are read, so a member of another variant, or an unknown one, is
    // refused.
    ev.done();
    e.prev_hash = m.text("prev_hash");
    e.hash = m.text("hash");
    e.signature = m.text("signature");
    m.done();
    // Stored for `walk`, which lets a new key take over only at a session start.
    e.session_start = kind == "session_start";

    e.hash_input = "{\"sequence\":" + std::to_string(e.sequence) + ",\"timestamp_unix_ms\":";
    put_value(e.hash_input, time);
    e.hash_input += ",\"event\":" + event + ",\"prev_hash\":";
    put_string(e.hash_input, e.prev_hash);
    e.line = e.hash_input + ",\"hash\":";
    put_string(e.line, e.hash);
    e.line += ",\"signature\":";
    put_string(e.line, e.signature);
    e.line += '}';
    e.hash_input += '}';
    return e;
}

// One item of audit_verifying_keys.
struct Listing {
    std::string key_hex;
    std::vector<unsigned char> key;
    std::optional<std::uint64_t> retired_at;
    std::optional<std::uint64_t> first, last;
};

// Reads one key listing and requires its fingerprint to be the grouped SHA-256 of the key, as
// `fingerprint_of` writes it.
Listing read_listing(const Value& v, std::size_t index) {
    const std::string where = "audit_verifying_keys item " + std::to_string(index);
    Members m(v, where);
    Listing l;
    l.key_hex = m.hex("public_key", 64);
    l.key = bytes_of(l.key_hex);
    const std::string fingerprint = m.text("fingerprint");
    if (fingerprint != fingerprint_of(l.key)) {
        refuse(where + "'s fingerprint \"" + fingerprint + "\" is not the SHA-256 of its public_key (" +
               fingerprint_of(l.key) + ")");
    }
    l.retired_at = m.u64_or_null("retired_at_unix_ms");
    l.first = m.u64_or_null("first_sequence");
    l.last = m.u64_or_null("last_sequence");
    m.done();
    // `first_sequence` and `last_sequence` must be both null or both set with first ≤ last. For
    // example, 4 and 4 passes, while 5 and 4, or 4 and null, are refused.
    if (l.first.has_value() != l.last.has_value() || (l.first && *l.first > *l.last)) {
        refuse(where +
               " has no range of sequences: first_sequence and last_sequence must both be null, or the "
               "first no greater than the last");
    }
    return l;
}

// A run of entries under one key, as the walk finds it.
struct Range {
    // An index into the deduplicated `keys` passed to `walk`, which follow first-listing order.
    std::size_t key;  // into the distinct keys
    std::uint64_t first, last;
};

struct Walk {
    std::vector<Range> ranges;
    // The position in `entries` where the first break was found. The message names the same number
    // as "line i".
    std::optional<std::size_t> break_index;  // of the entry
    std::string break_message;
};

// Every hash link from sequence 1, and every signature under the key in
// force: the first entry's key is whichever known key verifies it; at a
// session start whichever known key verifies it takes over; otherwise the
// key in force must verify it.
Walk walk(const std::vector<Entry>& entries, const std::vector<std::vector<unsigned char>>& keys) {
    Walk w;
    // The first entry's `prev_hash` must be 64 '0' characters.
    std::string expected_prev(64, '0');
    // Becomes empty after an entry with the largest uint64 sequence, so any entry after it fails
    // the sequence check.
    std::optional<std::uint64_t> expected_sequence = 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const std::string line = "line " + std::to_string(i) + " ";
        // Records the break in `w` and returns a copy, so the ranges found before the break are
        // kept.
        auto stop = [&](std::string what) {
            w.break_index = i;
            w.break_message = line + what;
            return w;
        };
        if (e.prev_hash != expected_prev) {
            return stop("prev_hash mismatch: expected " + expected_prev + ", got " + e.prev_hash);
        }
        // Sequences must run 1, 2, 3, … with no gap, so the entry at index i has sequence i+1.
        if (!expected_sequence || e.sequence != *expected_sequence) {
            // When no sequence can follow, the message names 2^64, the value after the uint64
            // maximum.
            return stop("sequence mismatch: expected " +
                        (expected_sequence ? std::to_string(*expected_sequence) : "18446744073709551616") + ", got " +
                        std::to_string(e.sequence));
        }
        const std::string recomputed = sha256_hex(e.hash_input);
        if (recomputed != e.hash) return stop("hash mismatch: stored " + e.hash + ", recomputed " + recomputed);
        std::optional<std::size_t> in_force;
        if (!w.ranges.empty()) in_force = w.ranges.back().key;
        // Each entry's signature is made over its hash as hex text, not over the hash input. The
        // key in force is tried first, and while it verifies, the current run just grows.
        if (in_force && verifies(keys[*in_force], e.signature, e.hash)) {
            w.ranges.back().last = e.sequence;
        } else if (!in_force || e.session_start) {
            std::optional<std::size_t> signer;
            // Keys are tried in listing order and the first that verifies wins, so two runs in a
            // row may share a key if a session start re-verifies under the same one.
            for (std::size_t k = 0; k < keys.size() && !signer; ++k) {
                if (verifies(keys[k], e.signature, e.hash)) signer = k;
            }
            if (!signer) {
                return stop("unknown signing key: sequence " + std::to_string(e.sequence) +
                            " verifies under no known verifying key");
            }
            w.ranges.push_back(Range{*signer, e.sequence, e.sequence});
        } else {
            return stop("signature mismatch: sequence " + std::to_string(e.sequence) +
                        " does not verify under the verifying key in force (" + hex_of(keys[*in_force].data(), 32) +
                        ")");
        }
        // The next entry must link to this entry's stored hash, which has just been shown to match
        // the recomputed one.
        expected_prev = e.hash;
        expected_sequence = e.sequence == std::numeric_limits<std::uint64_t>::max()
                                ? std::nullopt
                                : std::optional<std::uint64_t>(e.sequence + 1);
    }
    return w;
}

// "line {n} is not UTF-8 at byte {k}" or "line {n} is not an entry as the
// program writes it".
bool is_line_break(std::string_view text) {
    auto digits = [&] {
        const std::size_t n = text.find_first_not_of("0123456789");
        // Requires at least one digit and some text after them; the lambda also strips the digits
        // from `text`.
        if (n == 0 || n == std::string_view::npos) return false;
        text.remove_prefix(n);
        return true;
    };
    if (!text.starts_with("line ")) return false;
    text.remove_prefix(5);
    if (!digits()) return false;
    if (text == " is not an entry as the program writes it") return true;
    constexpr std::string_view not_utf8 = " is not UTF-8 at byte ";
    if (!text.starts_with(not_utf8)) return false;
    text.remove_prefix(not_utf8.size());
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string check(std::string_view text, std::string_view expected_fingerprint) {
    // Strict parsing is the first gate; no member is read unless the text parses.
    auto parsed = json::parse_strict(text);
    if (!parsed) refuse("the report is not strict JSON: " + parsed.error().message());
    Members top(*parsed, "the report");

    // The statement and its signature under the expected key.
    Members st(top.any("report_statement"), "report_statement");
    const std::string st_sha = st.hex("audit_log_sha256", 64);
    const std::uint64_t st_length = st.u64("audit_log_byte_length");
    const std::uint64_t st_count = st.u64("entry_count");
    const auto st_last_sequence = st.u64_or_null("last_sequence");
    const auto st_last_hash = st.text_or_null("last_entry_hash");
    const std::string st_case = st.text("case_label");
    const std::string st_operator = st.text("operator_label");
    const std::uint64_t st_generated = st.u64("generated_at_unix_ms");
    const std::string verdict = st.text("verdict");
    const auto st_break_at = st.u64_or_null("chain_break_at");
    const auto st_break = st.text_or_null("chain_break");
    st.done();
    // Exactly "PASS" or "FAIL", case-sensitive.
    if (verdict != "PASS" && verdict != "FAIL") refuse("report_statement's verdict is neither \"PASS\" nor \"FAIL\"");
    const bool pass = verdict == "PASS";
    if (pass != (!st_break_at && !st_break)) {
        refuse("report_statement's verdict " + verdict + " does not go with its chain_break_at and chain_break");
    }
    // Its compact bytes: the members in this order.
    std::string statement = "{";
    for (const char* name :
         {"audit_log_sha256", "audit_log_byte_length", "entry_count", "last_sequence", "last_entry_hash", "case_label",
          "operator_label", "generated_at_unix_ms", "verdict", "chain_break_at", "chain_break"}) {
        // A comma before every member but the first; only the opening brace is in the string when
        // the first member is written.
        if (statement.size() > 1) statement += ',';
        put_string(statement, name);
        statement += ':';
        put_value(statement, st.any(name));
    }
    statement += '}';

    const std::string signer_hex = top.hex("audit_signing_public_key", 64);
    const auto signer = bytes_of(signer_hex);
    const std::string signer_fingerprint = fingerprint_of(signer);
    // The caller's 64 bare digits are grouped the same way as `fingerprint_of`, so the two strings
    // compare directly.
    std::string expected_grouped;
    for (std::size_t i = 0; i < expected_fingerprint.size(); i += 4) {
        if (i > 0) expected_grouped += ' ';
        expected_grouped += expected_fingerprint.substr(i, 4);
    }
    if (signer_fingerprint != expected_grouped) {
        refuse("the report is signed by the key with the fingerprint " + signer_fingerprint + ", not by the expected " +
               expected_grouped);
    }
    // Verified over the rebuilt compact statement, not over the input text.
    if (!verifies(signer, top.hex("report_signature", 128), statement)) {
        refuse("report_signature does not verify over report_statement under audit_signing_public_key");
    }

    // The fields outside the statement are the statement's.
    auto same = [](const std::string& name, bool equal) {
        if (!equal) refuse(name + " differs from report_statement's");
    };
    // The top-level copies below must equal the signed statement, because only the statement is
    // covered by the signature.
    if (top.typed("version", Type::U64) != 1) refuse("the report's version is not 1");
    same("generated_at_unix_ms", top.u64("generated_at_unix_ms") == st_generated);
    same("case_label", top.text("case_label") == st_case);
    same("operator_label", top.text("operator_label") == st_operator);
    (void)top.text("audit_log_path");
    same("audit_log_sha256", top.hex("audit_log_sha256", 64) == st_sha);
    same("audit_log_byte_length", top.u64("audit_log_byte_length") == st_length);
    same("chain_intact (as the verdict)", top.typed("chain_intact", Type::Bool).get<bool>() == pass);
    same("chain_break_at", top.u64_or_null("chain_break_at") == st_break_at);
    // A break at a line that is no entry: that line is not in the report, so
    // its entries cannot be written back as the log's bytes.
    if (st_break && is_line_break(*st_break)) {
        refuse("the statement's break is a line of the log that is not an entry (" + *st_break +
               "): the report alone cannot show that its entries are the log's; check audit_log_sha256 against the "
               "log itself");
    }

    // The entries: their count and last entry are the statement's, and
    // written back as log lines they are the log's bytes that it names.
    const Value& entry_values = top.any("entries");
    if (!entry_values.is_array()) refuse("entries is not an array");
    std::vector<Entry> entries;
    std::string log_bytes;
    // Each entry is rebuilt, and its line plus a line feed is appended, giving the log's bytes in
    // entry order.
    for (const Value& v : entry_values) {
        entries.push_back(read_entry(v, entries.size()));
        log_bytes += entries.back().line;
        log_bytes += '\n';
    }
    same("the number of entries", entries.size() == st_count);
    // With no entries, the statement's `last_sequence` and `last_entry_hash` must both be null.
    same("the last entry's sequence",
         (entries.empty() ? std::nullopt : std::optional(entries.back().sequence)) == st_last_sequence);
    same("the last entry's hash",
         (entries.empty() ? std::nullopt : std::optional(entries.back().hash)) == st_last_hash);
    // The key listing: one item for each run of entries that a key signed,
    // in log order, then each other key once with no range.
    const Value& listing_values = top.any("audit_verifying_keys");
    if (!listing_values.is_array()) refuse("audit_verifying_keys is not an array");
    std::vector<Listing> listings;
    for (const Value& v : listing_values) listings.push_back(read_listing(v, listings.size()));
    // Runs after every top-level member has been read, so an extra member anywhere at the top
    // level is refused here.
    top.done();
    std::vector<std::vector<unsigned char>> keys;
    std::map<std::string, std::optional<std::uint64_t>> retired_at;
    for (const Listing& l : listings) {
        // `retired_at_unix_ms` must be null exactly for the installed signing key and set for
        // every other key.
        if ((l.key_hex == signer_hex) != !l.retired_at) {
            refuse("audit_verifying_keys: retired_at_unix_ms must be null for the installed key " + signer_hex +
                   " and only for it (" + l.key_hex + ")");
        }
        auto known = retired_at.find(l.key_hex);
        // The first listing of a key adds it to `keys`. Later listings of the same key must give
        // the same retirement time.
        if (known == retired_at.end()) {
            retired_at.emplace(l.key_hex, l.retired_at);
            keys.push_back(l.key);
        } else if (known->second != l.retired_at) {
            refuse("audit_verifying_keys lists " + l.key_hex + " with two retirement times");
        }
    }
    if (!retired_at.count(signer_hex)) refuse("audit_verifying_keys does not list audit_signing_public_key");

    // The walk sees only listed keys, so an entry signed by an unlisted key stops the chain as an
    // unknown signing key.
    const Walk found = walk(entries, keys);
    if (pass && found.break_index) refuse("the report says PASS but " + found.break_message);
    std::vector<bool> has_range(keys.size(), false);
    for (std::size_t i = 0; i < listings.size(); ++i) {
        const Listing& l = listings[i];
        const std::string where = "audit_verifying_keys item " + std::to_string(i);
        // Listing i must be exactly run i of the walk: the same key and the same first and last
        // sequence.
        if (i < found.ranges.size()) {
            const Range& r = found.ranges[i];
            if (l.key != keys[r.key] || l.first != r.first || l.last != r.last) {
                refuse(where + " is not the key that signed sequences " + std::to_string(r.first) + " to " +
                       std::to_string(r.last) + " (" + hex_of(keys[r.key].data(), 32) + ")");
            }
            has_range[r.key] = true;
        } else if (l.first) {
            refuse(where + " names sequences that no run of its key's entries holds");
        }
    }
    // The loop above covered only as many runs as there are listings. A missing run is caught
    // here.
    if (listings.size() < found.ranges.size()) {
        refuse("audit_verifying_keys lists fewer ranges than the entries give (" + std::to_string(found.ranges.size()) +
               ")");
    }
    std::set<std::string> rangeless;
    // Listings after the runs must name keys that signed no run, each at most once. The key is
    // always found in `keys`, because every listed key was added there.
    for (std::size_t i = found.ranges.size(); i < listings.size(); ++i) {
        const Listing& l = listings[i];
        const auto k = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), l.key) - keys.begin());
        if (has_range[k] || !rangeless.insert(l.key_hex).second) {
            refuse("audit_verifying_keys lists " + l.key_hex + " once more with no range, though it is listed already");
        }
    }

    // The signatures and the keys are bound to the statement through the
    // log's bytes; with them the entries are the log's lines, one for one.
    // The last line may still lack its line feed (the next entry's write
    // brings it).
    if (!log_bytes.empty() && log_bytes.size() - 1 == st_length) log_bytes.pop_back();
    // Tying the rebuilt lines to the signed length and SHA-256 binds every entry, hash and
    // signature to the statement.
    if (log_bytes.size() != st_length || sha256_hex(log_bytes) != st_sha) {
        refuse(
            "the entries written back as log lines are not the bytes whose length and SHA-256 the statement names "
            "(the entries or their signatures were changed, or the log holds lines that are not entries: check "
            "audit_log_sha256 against the log itself)");
    }

    // Where the chain breaks is where the entries break it.
    if (!pass) {
        // A FAIL verdict must be matched by a break that the walk itself finds.
        if (!found.break_index) refuse("the report says FAIL but every entry verifies");
        // `chain_break_at` is compared with the entry's position in `entries`, not its sequence.
        same("chain_break_at (as the first break of the entries)", st_break_at == *found.break_index);
        same("chain_break (as the first break of the entries: " + found.break_message + ")",
             st_break == found.break_message);
    }

    // The summary opens with what every verdict shares, the signer and the matched log bytes; the
    // PASS or FAIL detail follows.
    std::string summary = "signed by the expected key " + signer_fingerprint + "; " + std::to_string(entries.size()) +
                          " entries, written back as log lines, are the " + std::to_string(log_bytes.size()) +
                          " bytes with the SHA-256 " + st_sha + "; ";
    if (pass) {
        return summary + "verdict PASS: every hash link from sequence 1" +
               (entries.empty() ? std::string() : " to " + std::to_string(entries.back().sequence)) +
               " and every signature under the key in force (" + std::to_string(found.ranges.size()) +
               (found.ranges.size() == 1 ? " range" : " ranges") + " of keys) verify";
    }
    return summary + "verdict FAIL at sequence " + std::to_string(entries[*found.break_index].sequence) +
           ", as the report says: " + found.break_message;
}

}  // namespace

// Accepts the fingerprint as shown, with spaces and any case. Spaces are removed and A-F
// lowercased, and any other character stays in and makes the 64-digit check fail.
std::optional<std::string> read_fingerprint(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') continue;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    if (!is_lower_hex(out, 64)) return std::nullopt;
    return out;
}

Result<std::string> check_report(std::string_view report_text, std::string_view expected_fingerprint) {
    // libsodium must be started before any hash or signature call in `check`.
    if (sodium_init() < 0) return fail(Error::other("libsodium could not start"));
    // The expected fingerprint must already be 64 bare lowercase digits, the form
    // `read_fingerprint` returns.
    if (!is_lower_hex(expected_fingerprint, 64)) {
        return fail(Error::invalid_data("the expected fingerprint is not 64 hexadecimal digits"));
    }
    // Only `Refusal` is caught and turned into invalid data. Every refusal in `check` carries its
    // reason this way.
    try {
        return check(report_text, expected_fingerprint);
    } catch (const Refusal& r) {
        return fail(Error::invalid_data(r.what));
    }
}

}  // namespace mwb::report_check
