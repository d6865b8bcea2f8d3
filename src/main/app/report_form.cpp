/*
 * Runs the REPORT view's export. export_report checks the form on the GUI thread, builds the
 * request and the audit log's signing and verifying keys, and starts a ReportJob. The job's worker
 * runs the export with a clock fixed at the start time and a progress record it shares with the
 * window, then sends its one result over a channel and calls `wake`. Each frame,
 * take_report_export polls that channel; once the result is there it drops the job and turns the
 * outcome into the message line and its tone. Cancel only raises a flag in the shared progress,
 * and dropping the job raises it too.
 */
#include "app/report_form.hpp"

#include <utility>

#include "audit_log/signing_key.hpp"
#include "base/channel.hpp"
#include "common/unicode.hpp"
#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "report_export/report_export.hpp"

namespace mwb::app {
namespace {

// Invalid UTF-8 is replaced before trimming, so trimming always sees valid text; the folder and
// both labels pass through here.
std::string trimmed(const std::string& text) {
    const std::string valid = utf8::decode_lossy(text);
    return std::string(unicode::trim_white_space(valid));
}

// The export's time, read once on the GUI thread: the worker reads no clock.
class FixedClock final : public platform::Clock {
public:
    // Built from the one clock.now() that export_report reads, so every time the export asks for
    // is that same moment.
    explicit FixedClock(SystemTime at) : at_(at) {}
    SystemTime now() const override { return at_; }

private:
    SystemTime at_;
};

// A failure of the export or of its checks: its text in the danger colour.
void report_failure(ReportForm& form, std::string text) {
    // Every caller returns right after, so a failed check never touches a running job.
    form.report_status = std::move(text);
    form.report_tone = ReportTone::Fail;
}

}  // namespace

// Owns one export on its worker: the receiving end of the result channel and a shared pointer to
// the clock and progress the worker uses.
class ReportJob {
public:
    ReportJob(platform::FileSystem& files, SystemTime now, report::ReportSource source, report::ReportRequest request,
              ThreadStarter& threads, std::function<void()> wake)
        : shared_(std::make_shared<Shared>(now)) {
        auto [tx, rx] = Channel<Result<report::ReportOutcome>>::make();
        result_.emplace(std::move(rx));
        // The lambda holds its own shared_ptr to Shared, so the clock and progress stay alive
        // until the worker returns even after the job is destroyed; `files` is captured by
        // reference and must outlive the worker.
        threads.start(
            ThreadRole::ReportExportWorker, [&files, shared = shared_, source = std::move(source),
                                             request = std::move(request), tx = std::move(tx), wake = std::move(wake)] {
                // The result is sent before `wake`, so the frame that wakes finds it through
                // take().
                tx.send(report::export_forensic_report(files, shared->clock, source, request, &shared->progress));
                if (wake) wake();
            });
    }
    ReportJob(const ReportJob&) = delete;
    ReportJob& operator=(const ReportJob&) = delete;
    // The worker is asked to stop; it ends on its own.
    ~ReportJob() { cancel(); }

    void cancel() { shared_->progress.cancel = true; }
    // Progress is kept in thousandths: 250 permille gives 0.25.
    float progress() const { return static_cast<float>(shared_->progress.permille.load()) / 1000.0f; }
    // Never blocks: nullopt while the worker still runs.
    std::optional<Result<report::ReportOutcome>> take() { return result_->try_recv(); }

private:
    // What the worker shares with the window: its clock and its progress.
    struct Shared {
        explicit Shared(SystemTime now) : clock(now) {}
        FixedClock clock;
        report::ExportProgress progress;
    };
    std::shared_ptr<Shared> shared_;
    std::optional<Channel<Result<report::ReportOutcome>>::Receiver> result_;
};

// Defaulted here, where ReportJob is a complete type, so the unique_ptr in the form can destroy
// it.
ReportForm::ReportForm() = default;
ReportForm::ReportForm(ReportForm&&) noexcept = default;
ReportForm& ReportForm::operator=(ReportForm&&) noexcept = default;
ReportForm::~ReportForm() = default;

void take_folder_pick(ReportForm& form, const FolderChoice& pick) {
    if (!pick) {
        report_failure(form, "Folder picker failed: " + pick.error());
        return;
    }
    // An engaged choice holding nullopt is a cancelled dialog and leaves the typed folder as it
    // was.
    if (*pick) form.report_folder = **pick;
}

void export_report(ReportForm& form, const std::optional<audit::AuditLog>& audit_log, platform::FileSystem& files,
                   const platform::Clock& clock, ThreadStarter& threads, std::function<void()> wake) {
    // A second export while one runs is ignored, and the message line stays as it is.
    if (form.job) return;
    if (!audit_log) return report_failure(form, "Audit log unavailable - cannot export.");
    const std::string folder = trimmed(form.report_folder);
    if (folder.empty()) return report_failure(form, "Set an output folder first.");
    const platform::Path folder_path = platform::path_from_utf8(folder);
    if (!files.is_directory(folder_path)) return report_failure(form, "Output folder does not exist: " + folder);
    // Resetting the tone keeps an earlier PASS or FAIL colour off the "Exporting" line.
    form.report_tone = ReportTone::Plain;
    report::ReportRequest request{folder_path, trimmed(form.case_label), trimmed(form.operator_label)};
    // The cloned signing key is shared by the worker's source, and its public key is passed to the
    // load of the verifying keys kept beside the log.
    auto key = std::make_shared<const crypto::Ed25519Key>(audit_log->clone_signing_key());
    report::ReportSource source{audit_log->path(), key,
                                audit::load_verifying_keys(files, audit_log->path().parent_path(), key->public_key())};
    form.report_status = "Exporting the report...";
    form.job = std::make_unique<ReportJob>(files, clock.now(), std::move(source), std::move(request), threads,
                                           std::move(wake));
}

void cancel_report_export(ReportForm& form) {
    if (form.job) form.job->cancel();
}

std::optional<float> report_export_progress(const ReportForm& form) {
    if (!form.job) return std::nullopt;
    return form.job->progress();
}

bool take_report_export(ReportForm& form) {
    if (!form.job) return false;
    auto ended = form.job->take();
    if (!ended) return false;
    // The job is dropped first, so a new export can start after this call whatever the outcome.
    form.job.reset();
    auto& outcome = *ended;
    if (!outcome) {
        // A cancel is recognised only by this exact error text and shown in the plain tone, not as
        // a failure.
        if (outcome.error().message() == "the export was cancelled") {
            form.report_tone = ReportTone::Plain;
            form.report_status = "Export cancelled - no report was written.";
        } else {
            report_failure(form, "Export failed: " + outcome.error().message());
        }
        return true;
    }
    const std::string pdf = platform::path_to_utf8(outcome->pdf_path);
    const std::string n = std::to_string(outcome->entry_count);
    if (outcome->chain_intact) {
        form.report_tone = ReportTone::Pass;
        // With entry_count 3 and last_sequence 3 this reads "PASS - 3 entries: every hash link and
        // signature from sequence 1 to 3 verified; ..."; zero entries get the shorter line.
        form.report_status = outcome->entry_count == 0
                                 ? "PASS - the audit log holds no entries. PDF: " + pdf
                                 : "PASS - " + n + " entries: every hash link and signature from sequence 1 to " +
                                       std::to_string(outcome->last_sequence) + " verified; last hash " +
                                       outcome->last_entry_hash + ". PDF: " + pdf;
    } else {
        form.report_tone = ReportTone::Fail;
        // Without a named break point, the generic "the chain does not verify" stands in its
        // place.
        form.report_status = "FAIL - " + outcome->chain_break.value_or("the chain does not verify") + ". " + n +
                             " entries exported. PDF: " + pdf;
    }
    // Appended to either verdict; report_status was set just above.
    if (outcome->taken_name) {
        *form.report_status += " (the folder already held a file named " + *outcome->taken_name +
                               ", left as it was; the report took the next free name)";
    }
    return true;
}

}  // namespace mwb::app
