#pragma once
// The REPORT view's state and its two actions: the form's texts and message
// line (living for the run, starting empty), the folder dialog's answer, and
// the export of the forensic report, which runs on the GUI thread and holds
// the window until both files are written.

#include <expected>
#include <optional>
#include <string>

#include "audit_log/audit_log.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace mwb::app {

struct ReportForm {
    std::string report_folder;  // as typed or as picked
    std::string case_label;
    std::string operator_label;
    // The view's one message line, replaced by each export attempt.
    std::optional<std::string> report_status;
};

// The folder dialog's answer: the chosen folder, none on cancel, or why the
// dialog could not be shown.
using FolderChoice = std::expected<std::optional<std::string>, std::string>;

// A chosen folder replaces the folder text; a cancel changes nothing; a
// dialog that could not be shown sets "Folder picker failed: {}".
void take_folder_pick(ReportForm& form, const FolderChoice& pick);

// Checks, in this order, that the audit log is open ("Audit log unavailable
// - cannot export."), that the trimmed folder text is not empty ("Set an
// output folder first.") and names an existing folder ("Output folder does
// not exist: {}"), then exports the whole log with the trimmed labels into
// it: "Exported {} entries. PDF: {}" or "Export failed: {}".
void export_report(ReportForm& form, const std::optional<audit::AuditLog>& audit_log, platform::FileSystem& files,
                   const platform::Clock& clock);

}  // namespace mwb::app
