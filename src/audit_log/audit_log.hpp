#pragma once
// The open audit log of the running program: audit.jsonl in the data folder,
// held open for appending, with the state of its hash chain and the key that
// signs every entry. Opening reads the file back from its end and resumes the
// chain from its last entry; nothing before it is read or checked. A last
// line cut short by a power cut or a kill (no line feed after it, and the
// complete line before it reads) is moved into a file of its own and the
// chain resumes from the line before; any other last line that does not read
// (one that ends in a line feed, whatever blanks follow it), or a last entry
// whose sequence has no successor, quarantines the whole file and a fresh
// chain begins. Every append numbers,
// stamps, hashes, signs and writes one line and forces it to disk; an append
// that fails part way cuts the file back, so no torn line stays inside the
// log.
//
// One thread at a time: the program opens the log on its store loader's
// thread and hands it to the GUI thread, which alone appends, one call at a
// time; one program per data folder (the caller holds the instance lock).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audit_log/audit_entry.hpp"
#include "base/result.hpp"
#include "crypto/crypto.hpp"
#include "platform/secrets.hpp"
#include "records/store_file.hpp"

namespace mwb::audit {

inline constexpr std::string_view audit_log_file_name = "audit.jsonl";
inline constexpr std::string_view audit_recovery_log_name = "audit-recovery.log";

// The signing key changed at this opening.
struct SigningKeyChange {
    // No key was kept, so a new one was made (while the log held entries or
    // audit-signing.pub named another key); else audit-signing.pub held
    // another key than the kept one.
    bool new_key = false;
    // Where the verifying key found in audit-signing.pub was moved; absent
    // when there was none.
    std::optional<platform::Path> retired_verifying_key;
    // The first sequence that the installed key signs.
    std::uint64_t first_sequence = 0;
};

// A torn last line moved out of the log at this opening.
struct TornTail {
    // "audit.jsonl.torn-tail-{unix ms}" beside the log.
    platform::Path moved_to;
    // How many bytes were moved.
    std::uint64_t bytes = 0;
};

// "{log name}.torn-tail-{unix ms}"
std::string torn_tail_name(std::string_view log_name, std::uint64_t unix_ms);
class AuditLog {
public:
    // Opens or creates the log in the data folder and installs this
    // installation's signing key (created on first use). The caller shows a
    // failure as "audit log unavailable: {}" and runs without a log. The
    // context's clock must outlive the log, which stamps entries with it.
    static Result<AuditLog> open(const records::StoreContext& ctx, platform::Secrets& secrets);

    AuditLog(AuditLog&&) noexcept = default;
    AuditLog& operator=(AuditLog&&) noexcept = default;

    // Replaces the signing key by the one derived from `seed`; the key before
    // is wiped. `open` has installed the installation's key already: this is
    // for tools and tests that sign with a known seed.
    AuditLog& with_signing_key(std::span<const std::uint8_t, 32> seed);

    // Appends one entry for `event` and returns it. A write that fails part
    // way cuts the file back to its length before the append and leaves the
    // chain where it was. An entry whose text reached the file but whose line
    // feed did not advances the chain (the line feed goes before the next
    // entry); so does a line written whole whose flush failed (the flush
    // error is still returned). `at_unix_ms` stamps an event that was made
    // before the log was open with the time it was made; by default the
    // entry is stamped now.
    Result<AuditEntry> append(AuditEvent event, std::optional<std::uint64_t> at_unix_ms = std::nullopt);

    // Full path of audit.jsonl, for the report export.
    const platform::Path& path() const { return path_; }
    // The chain's last entry: its sequence (0 for a fresh chain) and hash.
    std::uint64_t seq() const { return seq_; }
    const std::string& prev_hash() const { return prev_hash_; }
    // The verifying key of the installed signing key.
    const crypto::Ed25519PublicKey& verifying_key() const { return key_->public_key(); }
    // A copy of the signing key, for a worker that signs on its own thread.
    crypto::Ed25519Key clone_signing_key() const { return key_->clone(); }
    // Where `open` moved a log whose last line did not read, or whose last
    // entry has the largest sequence, which has no successor (a fresh chain
    // then began); absent otherwise.
    const std::optional<platform::Path>& quarantined_to() const { return quarantined_to_; }
    // The log was moved aside because its last sequence has no successor.
    bool quarantined_for_no_successor() const { return quarantined_for_no_successor_; }
    // The torn last line that `open` moved out of the log (the chain resumed
    // from the line before); absent otherwise.
    const std::optional<TornTail>& torn_tail() const { return torn_tail_; }
    // The signing key change that `open` made; absent when the key and its
    // published verifying key were kept.
    const std::optional<SigningKeyChange>& key_change() const { return key_change_; }

private:
    AuditLog(platform::Path path, crypto::Ed25519Key key, const platform::Clock& clock)
        : path_(std::move(path)), key_(std::move(key)), clock_(&clock) {}

    platform::Path path_;
    std::optional<crypto::Ed25519Key> key_;
    std::string prev_hash_{genesis_prev_hash};
    std::uint64_t seq_ = 0;
    std::unique_ptr<platform::File> file_;
    const platform::Clock* clock_;
    std::optional<platform::Path> quarantined_to_;
    bool quarantined_for_no_successor_ = false;
    std::optional<TornTail> torn_tail_;
    std::optional<SigningKeyChange> key_change_;
    // The file does not end with a line feed: the next line begins with one.
    bool needs_line_break_ = false;
};

}  // namespace mwb::audit
