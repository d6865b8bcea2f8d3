#pragma once
// The REPORT view: one card in which the examiner types an output folder, a
// case label and an operator name, may pick the folder with the system's
// folder dialog, and exports the forensic report (JSON and PDF) of the whole
// audit log. The view edits the form's texts in place and hands back the two
// buttons' clicks; the export and the dialog are the application's actions.
//
// GUI thread only, between NewFrame and Render.

#include <optional>
#include <string>

#include "app/report_form.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::app::views {

struct ReportModel {
    // The view's one message line: the last export's outcome or error.
    std::optional<std::string> report_status;
};

struct ReportClicks {
    bool browse = false;
    bool export_report = false;
};

// The card's paragraph.
inline constexpr const char* report_paragraph =
    "Walks the hash-chained audit log and writes a PDF + JSON report of every recorded action. Verifies the chain "
    "integrity and includes the ed25519 public key, so each entry's signature can be verified downstream.";

// The folder picker's title.
inline constexpr const char* report_folder_picker_title = "Pick output folder for forensic report";

// Draws the card at the cursor across the available width.
ReportClicks report_view(const ui_kit::Palette& palette, ReportForm& form, const ReportModel& model);

}  // namespace mwb::app::views
