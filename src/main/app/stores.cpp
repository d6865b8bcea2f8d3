#include "app/stores.hpp"

#include <utility>

namespace mwb::app {

std::string history_quarantine_text(std::string_view moved_to) {
    return "history.json did not parse and was moved to " + std::string(moved_to) +
           "; every device policy starts again from Ask";
}

std::string hid_policy_quarantine_text(std::string_view moved_to) {
    return "hid-policy.json did not parse and was moved to " + std::string(moved_to) +
           "; the HID guard starts again from Off with no approvals or denies";
}

std::string audit_quarantine_text(std::string_view moved_to) {
    return "audit.jsonl ended in a line that did not parse and was moved to " + std::string(moved_to) +
           "; a fresh chain begins";
}

std::optional<std::string> Stores::open_audit_log(platform::Secrets& secrets) {
    std::optional<std::string> notice;
    if (auto log = audit::AuditLog::open(context, secrets)) {
        audit_log.emplace(std::move(*log));
        if (const auto& moved = audit_log->quarantined_to()) {
            notice = audit_quarantine_text(platform::path_to_utf8(*moved));
        }
    } else {
        notice = "audit log unavailable: " + log.error().message();
    }
    return notice;
}

void Stores::load_records() {
    if (auto loaded = records::load_history(context)) {
        history.emplace(std::move(*loaded));
        if (history->quarantined_to) {
            history_status = history_quarantine_text(platform::path_to_utf8(*history->quarantined_to));
        }
    } else {
        history_status = "history unavailable: " + loaded.error().message();
    }
    if (auto loaded = records::load_hid_policy(context)) {
        hid_policy.emplace(std::move(*loaded));
        if (hid_policy->quarantined_to) {
            hid_status = hid_policy_quarantine_text(platform::path_to_utf8(*hid_policy->quarantined_to));
        }
    } else {
        hid_status = "hid guard unavailable: " + loaded.error().message();
    }
}

}  // namespace mwb::app
