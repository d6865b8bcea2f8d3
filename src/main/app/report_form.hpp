#pragma once
// The REPORT view's state and its actions: the form's texts and message line
// (living for the run, starting empty), the folder dialog's answer, and the
// export of the forensic report, which runs on a worker thread of its own
// with a progress bar and Cancel while the window goes on; the frame takes
// in its outcome.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/threads.hpp"
#include "audit_log/audit_log.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace mwb::app {

// How the message line is drawn: plain, a verdict that passed (the success
// colour) or one that failed (the danger colour).
enum class ReportTone {
    Plain,
    Pass,
    Fail,
};

// An export running on its worker; asked to stop when dropped.
class ReportJob;

struct ReportForm {
    ReportForm();
    ReportForm(ReportForm&&) noexcept;
    ReportForm& operator=(ReportForm&&) noexcept;
    ~ReportForm();

    std::string report_folder;  // as typed or as picked
    std::string case_label;
    std::string operator_label;
    // The view's one message line, replaced by each export attempt.
    std::optional<std::string> report_status;
    ReportTone report_tone = ReportTone::Plain;
    std::unique_ptr<ReportJob> job;  // while an export runs
};

// The folder dialog's answer: the chosen folder, none on cancel, or why the
// dialog could not be shown.
using FolderChoice = std::expected<std::optional<std::string>, std::string>;

// A chosen folder replaces the folder text; a cancel changes nothing; a
// dialog that could not be shown sets "Folder picker failed: {}".
void take_folder_pick(ReportForm& form, const FolderChoice& pick);

// Checks, in this order, that no export runs already, that the audit log is
// open ("Audit log unavailable - cannot export."), that the trimmed folder
// text is not empty ("Set an output folder first.") and names an existing
// folder ("Output folder does not exist: {}"), then starts the export of the
// whole log with the trimmed labels into it on a worker ("Exporting the
// report..."). The verifying keys are those the log's data folder keeps.
// The worker starts through `threads`; `wake` is called from it when it ends.
void export_report(ReportForm& form, const std::optional<audit::AuditLog>& audit_log, platform::FileSystem& files,
                   const platform::Clock& clock, ThreadStarter& threads, std::function<void()> wake = {});

// Asks a running export to stop.
void cancel_report_export(ReportForm& form);

// The running export's progress from 0 to 1; absent when none runs.
std::optional<float> report_export_progress(const ReportForm& form);

// Takes in an export that ended: "PASS - {n} entries: every hash link and
// signature from sequence 1 to {last} verified; last hash {hash}. PDF: {}"
// (the success colour), "FAIL - {break}. {n} entries exported. PDF: {}"
// (the danger colour), either followed by " (the folder already held a file
// named {stem}, left as it was; the report took the next free name)" when
// its first name was taken, "Export cancelled - no report was written." or
// "Export failed: {}" (the danger colour, as every failed check of
// export_report and take_folder_pick). True when an export ended in this
// call.
bool take_report_export(ReportForm& form);

}  // namespace mwb::app
