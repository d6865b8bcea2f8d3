#pragma once
// The three stores of the data folder as the run holds them: the audit log,
// the device history and the HID guard policy, each absent while it cannot
// be used, with the status texts that say why or what was quarantined.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audit_log/audit_log.hpp"
#include "base/channel.hpp"
#include "records/hid_held.hpp"
#include "records/hid_policy.hpp"
#include "records/history.hpp"
#include "records/store_file.hpp"

namespace mwb::app {

std::string history_quarantine_text(std::string_view moved_to);
std::string hid_policy_quarantine_text(std::string_view moved_to);
std::string hid_held_quarantine_text(std::string_view moved_to);
// "audit.jsonl ended in a line that did not parse and was moved to {}; a
// fresh chain begins", or for a last entry whose sequence has no successor
// "audit.jsonl ended at sequence 18446744073709551615, which has no
// successor, and was moved to {}; a fresh chain begins"
std::string audit_quarantine_text(std::string_view moved_to, bool no_successor = false);
// "audit.jsonl ended in a torn line of {n} bytes, which was moved to {}; the
// chain goes on after sequence {}"
std::string audit_torn_tail_text(const audit::TornTail& tail, std::uint64_t resumed_at);
// A new signing key: "a new audit signing key signs from sequence {} on; the
// earlier verifying key was moved to {}" (or "... no earlier verifying key
// was found"); a kept key whose published verifying key was another:
// "audit-signing.pub held another verifying key, which was moved to {}".
std::string audit_key_change_text(const audit::SigningKeyChange& change);

// The audit entry of a level of the data folder that someone else had made
// and that the start took back. The log's format has no event of its own for
// it: it is a BlockFailed, the event of protection that failed, whose
// device_key names the folder ("data-folder:{level}", disk number 0: no
// disk) and whose error says what was found and done (taken_back_text).
audit::AuditEvent taken_back_event(const platform::TakenBack& taken);

// A store's status text. A failure (the store is unavailable, or a change to
// it was not saved) is drawn in the danger colour; a quarantine in the
// warning colour.
struct StoreStatus {
    std::string text;
    bool failure = false;
    bool operator==(const StoreStatus&) const = default;
    bool operator==(std::string_view other) const { return text == other; }
};

// The posture card's line for the data folder's levels taken back at the
// start (a warning: mended, but someone had made them first): "The data
// folder had been made by someone else: {taken_back_text}[; ...]". None
// when nothing was taken back.
std::optional<StoreStatus> data_folder_status(const std::vector<platform::TakenBack>& taken_back);

// An audit event made before the log was open, with the time it was made.
struct PendingAuditEvent {
    audit::AuditEvent event;
    std::uint64_t at_unix_ms = 0;
};

struct Stores {
    explicit Stores(records::StoreContext c) : context(c) {}

    records::StoreContext context;
    std::optional<audit::AuditLog> audit_log;
    std::optional<records::HistoryStore> history;
    std::optional<records::HidPolicyStore> hid_policy;
    // The devices the HID guard held when the last run ended; handed to the
    // guard once loaded (absent from then on, and while unavailable).
    std::optional<records::HidHeldStore> hid_held;
    std::optional<StoreStatus> history_status;
    std::optional<StoreStatus> hid_status;
    // What the start took back of the data folder, for the posture card.
    std::optional<StoreStatus> data_folder_status;

    // The store loader is still opening the audit log: events wait in
    // `pending_audit`, in the order they were made.
    bool audit_log_loading = false;
    // The store loader is still loading the history and the HID policy.
    bool records_loading = false;
    std::vector<PendingAuditEvent> pending_audit;
    bool loading() const { return audit_log_loading || records_loading; }

    // Opens the audit log; returns its failure text, or what the opening set
    // aside or changed (quarantine, torn last line, signing key), for the
    // notice line, if any.
    std::optional<std::string> open_audit_log(platform::Secrets& secrets);
    // Loads the history and the HID policy, with their status texts.
    void load_records();

    // The number of devices the history holds; 0 while it is unavailable.
    std::size_t history_count() const { return history ? history->records.size() : 0; }
};

// What the store loader sends, in this order: the audit log first, so the
// events waiting for it are written as soon as it is open, then the history
// and the HID policy.
struct AuditLogOpened {
    // Absent when the log could not be opened.
    std::optional<audit::AuditLog> log;
    // The notice line's text from Stores::open_audit_log.
    std::optional<std::string> notice;
};
struct RecordsLoaded {
    std::optional<records::HistoryStore> history;
    std::optional<records::HidPolicyStore> hid_policy;
    std::optional<StoreStatus> history_status;
    std::optional<StoreStatus> hid_status;
    std::optional<records::HidHeldStore> hid_held;
};
using StoreLoadMsg = std::variant<AuditLogOpened, RecordsLoaded>;

// The body of the store loader's thread: opens the audit log, sends it,
// loads the two stores and sends them, calling `wake` (when set) after each
// send. A send that fails (the window has closed) drops what was loaded.
void store_loader(records::StoreContext context, platform::Secrets& secrets, Channel<StoreLoadMsg>::Sender sender,
                  const std::function<void()>& wake);

}  // namespace mwb::app
