/*
 * Makes the notice and status texts for the audit log, history and HID stores, and loads those
 * stores on the store loader's thread. store_loader builds a Stores, opens the audit log and sends
 * it with its notice, then loads the records and sends them. If a send fails, the loader stops and
 * drops what it loaded. open_audit_log joins every quarantine, torn tail and key change into one
 * notice. load_records fills each store or its status.
 */
#include "app/stores.hpp"

#include <utility>

namespace mwb::app {

std::string history_quarantine_text(std::string_view moved_to) {
    return "history.json did not parse and was moved to " + std::string(moved_to) +
           "; its stored policies are not applied: every device policy starts again from Ask";
}

std::string hid_policy_quarantine_text(std::string_view moved_to) {
    return "hid-policy.json did not parse and was moved to " + std::string(moved_to) +
           "; its stored policies are not applied: the HID guard starts again from Off with no approvals or denies";
}

std::string hid_held_quarantine_text(std::string_view moved_to) {
    return "hid-held.json did not parse and was moved to " + std::string(moved_to) +
           "; the devices the HID guard held when the last run ended are not enabled again: enable each from the list "
           "below";
}

// The flag picks the opening: true gives "audit.jsonl ended at sequence 18446744073709551615,
// which has no successor, and was moved to X; a fresh chain begins".
std::string audit_quarantine_text(std::string_view moved_to, bool no_successor) {
    const std::string how = no_successor ? "audit.jsonl ended at sequence 18446744073709551615, which has no "
                                           "successor, and was moved to "
                                         : "audit.jsonl ended in a line that did not parse and was moved to ";
    return how + std::string(moved_to) + "; a fresh chain begins";
}

std::string audit_torn_tail_text(const audit::TornTail& tail, std::uint64_t resumed_at) {
    return "audit.jsonl ended in a torn line of " + std::to_string(tail.bytes) + " bytes, which was moved to " +
           platform::path_to_utf8(tail.moved_to) + "; the chain goes on after sequence " + std::to_string(resumed_at);
}

std::string audit_key_change_text(const audit::SigningKeyChange& change) {
    // Without a new key, the change only set aside a differing published verifying key, so the
    // text names only where it went.
    if (!change.new_key) {
        return "audit-signing.pub held another verifying key, which was moved to " +
               platform::path_to_utf8(change.retired_verifying_key.value_or(platform::Path()));
    }
    std::string text = "a new audit signing key signs from sequence " + std::to_string(change.first_sequence) + " on; ";
    if (change.retired_verifying_key) {
        return text + "the earlier verifying key was moved to " + platform::path_to_utf8(*change.retired_verifying_key);
    }
    return text + "no earlier verifying key was found";
}

audit::AuditEvent taken_back_event(const platform::TakenBack& taken) {
    return audit::BlockFailed{"data-folder:" + platform::path_to_utf8(taken.level), 0,
                              platform::taken_back_text(taken)};
}

std::optional<StoreStatus> data_folder_status(const std::vector<platform::TakenBack>& taken_back) {
    if (taken_back.empty()) return std::nullopt;
    std::string text = "The data folder had been made by someone else: ";
    // Each level's text is joined with "; " and none comes before the first, so two levels give
    // "…: A; B". The status is not a failure, so it is drawn as a warning.
    for (std::size_t i = 0; i < taken_back.size(); ++i) {
        text += (i == 0 ? "" : "; ") + platform::taken_back_text(taken_back[i]);
    }
    return StoreStatus{std::move(text), false};
}

std::optional<std::string> Stores::open_audit_log(platform::Secrets& secrets) {
    std::optional<std::string> notice;
    // Later texts are added after earlier ones with "; ", so a quarantine, a torn tail and a key
    // change all reach the one notice, in that order.
    auto add = [&](std::string text) { notice = notice ? *notice + "; " + text : std::move(text); };
    if (auto log = audit::AuditLog::open(context, secrets)) {
        audit_log.emplace(std::move(*log));
        if (const auto& moved = audit_log->quarantined_to()) {
            add(audit_quarantine_text(platform::path_to_utf8(*moved), audit_log->quarantined_for_no_successor()));
        }
        // The log's current sequence is reported as the point after which the chain goes on.
        if (const auto& torn = audit_log->torn_tail()) add(audit_torn_tail_text(*torn, audit_log->seq()));
        if (const auto& change = audit_log->key_change()) add(audit_key_change_text(*change));
    } else {
        // A log that cannot be opened leaves audit_log empty, and the notice is only its error.
        notice = "audit log unavailable: " + log.error().message();
    }
    return notice;
}

void store_loader(records::StoreContext context, platform::Secrets& secrets, Channel<StoreLoadMsg>::Sender sender,
                  const std::function<void()>& wake) {
    Stores loaded(context);
    auto notice = loaded.open_audit_log(secrets);
    // The log is sent before the records load, so events waiting for it can be written meanwhile.
    // If this send fails, the loader returns and the records are never loaded.
    if (!sender.send(AuditLogOpened{std::move(loaded.audit_log), std::move(notice)})) return;
    if (wake) wake();
    loaded.load_records();
    if (!sender.send(RecordsLoaded{std::move(loaded.history), std::move(loaded.hid_policy),
                                   std::move(loaded.history_status), std::move(loaded.hid_status),
                                   std::move(loaded.hid_held)})) {
        return;
    }
    if (wake) wake();
}

void Stores::load_records() {
    if (auto loaded = records::load_history(context)) {
        history.emplace(std::move(*loaded));
        // Named at every start while the quarantined file is there: its
        // policies are not applied.
        if (const auto moved = history->quarantined_to ? history->quarantined_to
                                                       : records::newest_quarantine(context.files, history->path)) {
            history_status = StoreStatus{history_quarantine_text(platform::path_to_utf8(*moved))};
        }
    } else {
        // A store that cannot be loaded stays absent, and its status is marked as a failure.
        history_status = StoreStatus{"history unavailable: " + loaded.error().message(), true};
    }
    if (auto loaded = records::load_hid_policy(context)) {
        hid_policy.emplace(std::move(*loaded));
        if (const auto moved = hid_policy->quarantined_to
                                   ? hid_policy->quarantined_to
                                   : records::newest_quarantine(context.files, hid_policy->path)) {
            hid_status = StoreStatus{hid_policy_quarantine_text(platform::path_to_utf8(*moved))};
        }
    } else {
        hid_status = StoreStatus{"hid guard unavailable: " + loaded.error().message(), true};
    }
    if (auto loaded = records::load_hid_held(context)) {
        hid_held.emplace(std::move(*loaded));
        // The held list shares hid_status with the HID policy. Its quarantine text is shown only
        // when the policy set no status, so a policy problem hides it.
        if (hid_held->quarantined_to && !hid_status) {
            hid_status = StoreStatus{hid_held_quarantine_text(platform::path_to_utf8(*hid_held->quarantined_to))};
        }
    } else if (!hid_status) {
        hid_status = StoreStatus{"held device list unavailable: " + loaded.error().message(), true};
    }
}

}  // namespace mwb::app
