#include "app/report_form.hpp"

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "crypto/crypto.hpp"
#include "report_export/report_export.hpp"

namespace mwb::app {
namespace {

std::string trimmed(const std::string& text) {
    const std::string valid = utf8::decode_lossy(text);
    return std::string(unicode::trim_white_space(valid));
}

}  // namespace

void take_folder_pick(ReportForm& form, const FolderChoice& pick) {
    if (!pick) {
        form.report_status = "Folder picker failed: " + pick.error();
        return;
    }
    if (*pick) form.report_folder = **pick;
}

void export_report(ReportForm& form, const std::optional<audit::AuditLog>& audit_log, platform::FileSystem& files,
                   const platform::Clock& clock) {
    if (!audit_log) {
        form.report_status = "Audit log unavailable - cannot export.";
        return;
    }
    const std::string folder = trimmed(form.report_folder);
    if (folder.empty()) {
        form.report_status = "Set an output folder first.";
        return;
    }
    const platform::Path folder_path = platform::path_from_utf8(folder);
    if (!files.is_directory(folder_path)) {
        form.report_status = "Output folder does not exist: " + folder;
        return;
    }
    const report::ReportRequest request{folder_path, trimmed(form.case_label), trimmed(form.operator_label)};
    const report::ReportSource source{audit_log->path(), crypto::to_hex(audit_log->verifying_key())};
    auto outcome = report::export_forensic_report(files, clock, source, request);
    if (!outcome) {
        form.report_status = "Export failed: " + outcome.error().message();
        return;
    }
    form.report_status = "Exported " + std::to_string(outcome->entry_count) +
                         " entries. PDF: " + platform::path_to_utf8(outcome->pdf_path);
}

}  // namespace mwb::app
