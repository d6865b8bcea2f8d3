#include "audit_log/audit_log.hpp"

#include <algorithm>
#include <limits>

#include "audit_log/log_tail.hpp"
#include "audit_log/signing_key.hpp"
#include "base/hex.hpp"

namespace mwb::audit {

using platform::OpenMode;

std::string torn_tail_name(std::string_view log_name, std::uint64_t unix_ms) {
    return std::string(log_name) + ".torn-tail-" + std::to_string(unix_ms);
}

namespace {

constexpr std::uint64_t max_sequence = std::numeric_limits<std::uint64_t>::max();

// Copies the bytes of `log` from `offset` to its end into a new file beside
// it and records the move in the recovery log; when the record cannot be
// written the copy is removed again and the log stays as it was. Cutting the
// log back is the caller's.
Result<TornTail> set_torn_tail_aside(const records::StoreContext& ctx, const platform::Path& path, platform::File& log,
                                     std::uint64_t offset) {
    auto sought = log.seek(offset);
    if (!sought) return fail(sought.error());
    auto bytes = platform::read_to_end(log);
    if (!bytes) return fail(bytes.error());

    std::uint64_t ms = unix_millis(ctx.clock.now());
    platform::Path aside =
        path.parent_path() / platform::path_from_utf8(torn_tail_name(platform::path_to_utf8(path.filename()), ms));
    platform::Path tmp = aside;
    tmp += ".tmp";
    (void)ctx.files.remove_file(tmp);  // normally there is none
    {
        auto copy = ctx.files.open(tmp, OpenMode::WriteTruncate);
        if (!copy) return fail(copy.error());
        auto written = platform::write_all(**copy, *bytes);
        if (written) written = (*copy)->flush();
        if (!written) {
            copy->reset();
            (void)ctx.files.remove_file(tmp);
            return fail(written.error());
        }
    }
    // Never replaces: an earlier tail of the same millisecond stays.
    auto renamed = ctx.files.rename_no_replace(tmp, aside);
    if (!renamed) {
        (void)ctx.files.remove_file(tmp);
        return fail(renamed.error());
    }
    std::string line = std::to_string(ms) + " torn-tail-moved original=" + platform::path_to_utf8(path) +
                       " moved_to=" + platform::path_to_utf8(aside) + "\n";
    auto logged = records::append_recovery_line(
        ctx.files, path.parent_path() / platform::path_from_utf8(audit_recovery_log_name), line);
    if (!logged) {
        (void)ctx.files.remove_file(aside);
        return fail(logged.error());
    }
    return TornTail{std::move(aside), bytes->size()};
}

}  // namespace

Result<AuditLog> AuditLog::open(const records::StoreContext& ctx, platform::Secrets& secrets) {
    auto path = records::data_file_path(ctx, audit_log_file_name);
    if (!path) return fail(path.error());
    auto trusted = records::check_owner(ctx.files, *path);
    if (!trusted) return fail(trusted.error());
    auto key = load_or_create_signing_key(ctx, secrets, path->parent_path());
    if (!key) return fail(key.error());
    AuditLog log(*path, std::move(key->key), ctx.clock);
    // Where the log is cut back to after its torn last line was set aside.
    std::optional<std::uint64_t> cut_to;

    if (auto reading = ctx.files.open(*path, OpenMode::Read)) {
        auto size = (*reading)->size();
        if (!size) return fail(size.error());
        if (*size > 0) {
            auto tail = detail::find_log_tail(**reading);
            if (!tail) return fail(tail.error());
            std::optional<AuditEntry> last;
            if (tail->last_line) {
                if (auto entry = parse_audit_entry(*tail->last_line)) last = std::move(*entry);
            }
            // A torn last line: no line feed after it, and what stands before
            // it reads (or nothing does). A line that ends in a line feed was
            // written whole: when it does not read, that is damage, whatever
            // blanks follow it.
            std::optional<AuditEntry> before_torn;
            bool torn = false;
            if (!last && tail->last_line && tail->last_line_unterminated) {
                if (!tail->last_complete_line) {
                    torn = true;
                } else if (auto entry = parse_audit_entry(*tail->last_complete_line)) {
                    before_torn = std::move(*entry);
                    torn = true;
                }
            }
            // The chain cannot go on after the largest sequence: such a log is
            // damage (no writer gets there) and goes aside like any other.
            const bool no_successor = (last && last->sequence == max_sequence) ||
                                      (torn && before_torn && before_torn->sequence == max_sequence);
            if (no_successor) {
                reading->reset();  // closed before a quarantine renames the file
                auto moved = records::quarantine_file(ctx, *path, "last-sequence", audit_recovery_log_name);
                if (!moved) return fail(moved.error());
                log.quarantined_to_ = std::move(*moved);
                log.quarantined_for_no_successor_ = true;
            } else if (last) {
                // Resumed as stored: nothing is recomputed or checked here.
                log.seq_ = last->sequence;
                log.prev_hash_ = std::move(last->hash);
                log.needs_line_break_ = tail->unterminated;
            } else if (torn) {
                auto moved = set_torn_tail_aside(ctx, *path, **reading, tail->complete_length);
                if (!moved) return fail(moved.error());
                log.torn_tail_ = std::move(*moved);
                cut_to = tail->complete_length;
                if (before_torn) {
                    log.seq_ = before_torn->sequence;
                    log.prev_hash_ = std::move(before_torn->hash);
                }
            } else if (tail->last_line) {
                reading->reset();  // closed before a quarantine renames the file
                auto moved = records::quarantine_file(ctx, *path, "tail", audit_recovery_log_name);
                if (!moved) return fail(moved.error());
                log.quarantined_to_ = std::move(*moved);
            } else {
                log.needs_line_break_ = tail->unterminated;  // only blank lines
            }
        }
    } else if (reading.error().kind() != ErrorKind::NotFound) {
        return fail(reading.error());
    }

    auto file = ctx.files.open(*path, OpenMode::ReadAppend);
    if (!file) return fail(file.error());
    if (cut_to) {
        auto cut = (*file)->truncate(*cut_to);
        if (cut) cut = (*file)->flush();
        if (!cut) return fail(cut.error());
    }
    log.file_ = std::move(*file);
    if (key->retired_verifying_key || (key->created && log.seq_ > 0)) {
        log.key_change_ = SigningKeyChange{key->created, std::move(key->retired_verifying_key), log.seq_ + 1};
    }
    return log;
}

AuditLog& AuditLog::with_signing_key(std::span<const std::uint8_t, 32> seed) {
    key_.reset();  // wipes the seed before
    key_.emplace(crypto::Ed25519Key::from_seed(seed));
    return *this;
}

Result<AuditEntry> AuditLog::append(AuditEvent event, std::optional<std::uint64_t> at_unix_ms) {
    std::uint64_t now = at_unix_ms.value_or(unix_millis(clock_->now()));
    auto timestamp = static_cast<std::int64_t>(
        std::min<std::uint64_t>(now, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    if (seq_ == max_sequence) {
        return fail(Error::invalid_data("audit sequence " + std::to_string(seq_) + " has no successor"));
    }
    std::uint64_t sequence = seq_ + 1;

    auto input = audit_hash_input(sequence, timestamp, event, prev_hash_);
    if (!input) return fail(input.error());
    std::string hash = crypto::sha256_hex(*input);
    auto signature = key_->sign(hash);
    if (!signature) return fail(signature.error());

    AuditEntry entry{sequence, timestamp, std::move(event), prev_hash_, std::move(hash), hex::encode(*signature)};
    auto text = entry.serialize_compact();
    if (!text) return fail(text.error());
    std::string line;
    line.reserve(text->size() + 2);
    if (needs_line_break_) line += '\n';
    line += *text;
    line += '\n';

    auto length_before = file_->size();
    if (!length_before) return fail(length_before.error());
    std::size_t written = 0;
    std::optional<Error> error;
    while (written < line.size()) {
        auto n = file_->write(line.data() + written, line.size() - written);
        if (n && *n > 0) {
            written += *n;
            continue;
        }
        error = n ? Error::other("failed to write whole buffer") : n.error();
        break;
    }
    if (error && written + 1 < line.size()) {
        // No torn line may stay inside the log: cut it back. Should that fail
        // too, the next entry at least starts on a line of its own.
        if (written > 0 && !file_->truncate(*length_before)) needs_line_break_ = true;
        return fail(*error);
    }
    // The entry is whole in the file (at most its line feed is missing, which
    // then goes before the next entry): the chain advances, so the next entry
    // never repeats this sequence, even when the flush fails.
    needs_line_break_ = written < line.size();
    seq_ = sequence;
    prev_hash_ = entry.hash;
    auto flushed = file_->flush();
    if (!flushed) return fail(flushed.error());
    return entry;
}

}  // namespace mwb::audit
