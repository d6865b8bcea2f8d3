#pragma once
// The REPORT view: one card in which the examiner types an output folder, a
// case label and an operator name, may pick the folder with the system's
// folder dialog, and exports the forensic report (JSON and PDF) of the whole
// audit log. The view draws the form from its model and hands back the
// edits of its three fields and the clicks of its two buttons; the dialog
// and the export are the frame's and the application's.

#include <optional>
#include <string>

#include "ui_kit/theme.hpp"

namespace mwb::app::views {

// The message line's colour: plain text, a verdict that passed, one that failed.
enum class ReportStatusTone {
    Plain,
    Success,
    Danger,
};

struct ReportViewModel {
    std::string report_folder;
    std::string case_label;
    std::string operator_label;
    // The view's one message line: the last export's outcome or error.
    std::optional<std::string> report_status;
    ReportStatusTone status_tone = ReportStatusTone::Plain;
    // While an export runs: how far it got, from 0 to 1. The export button
    // then gives way to a progress bar and CANCEL.
    std::optional<float> export_progress;
};

struct ReportViewClicks {
    // A field's new text, when the examiner changed it in this frame.
    std::optional<std::string> report_folder;
    std::optional<std::string> case_label;
    std::optional<std::string> operator_label;
    bool browse = false;
    bool export_report = false;
    bool cancel_export = false;
};

// The card's paragraph.
inline constexpr const char* report_paragraph =
    "Walks the hash-chained audit log and writes a PDF + JSON report of every recorded action. Verifies every hash "
    "link and every entry's ed25519 signature, lists the verifying keys, and signs its statement of the verdict.";

// The folder dialog's title.
inline constexpr const char* report_folder_picker_title = "Pick output folder for forensic report";

// Draws the card at the cursor across the available width.
ReportViewClicks report_view(const ui_kit::Palette& palette, const ReportViewModel& model);

}  // namespace mwb::app::views
