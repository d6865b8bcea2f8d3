/*
 * Tests the report export form against a simulated machine. The fixture sets a fixed clock, opens
 * a signed audit log holding two entries, creates an empty case folder, and keeps worker threads
 * that outlive the form. export_report either rejects the form with a failure message or starts a
 * job on a worker. run() polls take_report_export until the job ends, and the form's status and
 * tone then carry the verdict. The tests cover the order of checks, file names, default labels, a
 * tampered signature and the folder picker.
 */
#include "app/report_form.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "audit_log/audit_log.hpp"
#include "crypto/crypto.hpp"
#include "platform/sim/machine.hpp"
#include "records/store_file.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"
#include "base/hex.hpp"

namespace mwb::app::test {
namespace {

namespace fs = std::filesystem;

class ReportFormTest : public ::testing::Test {
protected:
    mwb::test::TempDir dir;
    sim::Machine machine{dir.path()};
    mwb::test::FaultyFiles files{machine.files()};
    records::StoreContext ctx{files, machine.folders(), machine.clock(), machine.file_entries()};
    std::optional<audit::AuditLog> log;
    KeptThreads threads;  // ended after the form, which stops its export
    ReportForm form;

    ReportFormTest() {
        // The clock value in milliseconds, 1760000000123, becomes part of each exported file's
        // name.
        machine.set_time(SystemTime(std::chrono::milliseconds(1760000000123)));
        auto opened = audit::AuditLog::open(ctx, machine.secrets());
        EXPECT_TRUE(opened);
        log.emplace(std::move(*opened));
        // These two entries are sequences 1 and 2 in the verdict texts below.
        EXPECT_TRUE(log->append(audit::SessionStart{"marrowby-did-ezodizo", "1.1.0"}));
        EXPECT_TRUE(log->append(audit::ArmedStateChanged{true}));
        fs::create_directories(cases());
    }
    fs::path cases() const { return dir.path() / "Cases" / "CASE 7"; }
    // Starts the export on its worker and takes in its end.
    void run() {
        export_report(form, log, files, machine.clock(), threads);
        EXPECT_TRUE(form.job);
        EXPECT_EQ(form.report_status, "Exporting the report...");
        // The export gets up to 2000 polls 5 ms apart, about 10 s; until take_report_export
        // returns true, progress must report a running job.
        for (int i = 0; i < 2000 && !take_report_export(form); ++i) {
            EXPECT_TRUE(report_export_progress(form));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(form.job) << "the export ended";
    }
    std::string pass_text(const fs::path& pdf) const {
        // The pass text ends with the log's last hash and the full path of the PDF.
        return "PASS - 2 entries: every hash link and signature from sequence 1 to 2 verified; last hash " +
               log->prev_hash() + ". PDF: " + pdf.string();
    }
};

TEST_F(ReportFormTest, ChecksComeFirstInTheirOrder) {
    mwb::test::spit(dir.path() / "a-file", "x");
    struct Case {
        std::string folder;
        bool log_open;
        std::string status;
    } cases_[] = {
        {"", false, "Audit log unavailable - cannot export."},
        {"", true, "Set an output folder first."},
        {" \t ", true, "Set an output folder first."},
        {" " + (dir.path() / "missing").string() + " ", true,
         "Output folder does not exist: " + (dir.path() / "missing").string()},
        {(dir.path() / "a-file").string(), true, "Output folder does not exist: " + (dir.path() / "a-file").string()},
    };
    // Each case resets the tone to Plain, so Fail proves that this call set it; only the first
    // failing check is reported.
    for (const Case& c : cases_) {
        std::optional<audit::AuditLog> none;
        form.report_folder = c.folder;
        form.report_tone = ReportTone::Plain;
        export_report(form, c.log_open ? log : none, files, machine.clock(), threads);
        EXPECT_EQ(form.report_status, c.status) << c.folder;
        EXPECT_EQ(form.report_tone, ReportTone::Fail) << c.folder;
    }
    // No rejected export wrote anything into the case folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(cases()), fs::directory_iterator()), 0);
}

TEST_F(ReportFormTest, ExportsIntoTheTrimmedFolderWithTheDefaultsAndTheKey) {
    // The padded folder is trimmed for the export, and the blank case label is replaced by its
    // default text.
    form.report_folder = "  " + cases().string() + " ";
    form.case_label = "   ";
    run();
    // The file name is the session id, then -report-, then the clock in milliseconds.
    const fs::path pdf = cases() / "marrowby-did-ezodizo-report-1760000000123.pdf";
    EXPECT_EQ(form.report_status, pass_text(pdf));
    EXPECT_EQ(form.report_tone, ReportTone::Pass);
    const std::string json = mwb::test::slurp(cases() / "marrowby-did-ezodizo-report-1760000000123.json");
    EXPECT_NE(json.find("\"case_label\": \"(no case label)\""), std::string::npos);
    EXPECT_NE(json.find("\"operator_label\": \"(no operator label)\""), std::string::npos);
    EXPECT_NE(json.find("\"audit_signing_public_key\": \"" + hex::encode(log->verifying_key()) + "\""),
              std::string::npos);
    // The verifying key is also written as hex into the data folder, and it matches the key named
    // in the JSON.
    EXPECT_EQ(mwb::test::slurp(dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo" / "audit-signing.pub"),
              hex::encode(log->verifying_key()))
        << "the key the installation publishes";
    EXPECT_EQ(form.report_folder, "  " + cases().string() + " ") << "the fields keep their texts";

    // The next export replaces the message line and names its own PDF.
    machine.advance(std::chrono::milliseconds(5));
    // Advancing the clock 5 ms makes the second export's name end in 128, that is 123 + 5.
    form.operator_label = "J. Examiner";
    run();
    EXPECT_EQ(form.report_status, pass_text(cases() / "marrowby-did-ezodizo-report-1760000000128.pdf"));

    // A write fault on the .json.partial file fails the third export, and the OS error text
    // appears in the status.
    files.add(mwb::test::Fault{mwb::test::FileOp::Write, ".json.partial"});
    run();
    EXPECT_EQ(form.report_status, "Export failed: Access is denied. (os error 5)");
    EXPECT_EQ(form.report_tone, ReportTone::Fail);
}

// A log whose last entry carries another entry's signature: the view says
// FAIL with the break's line, not how many entries were exported.
TEST_F(ReportFormTest, AFailedVerdictNamesTheBreak) {
    const fs::path audit = dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo" / "audit.jsonl";
    std::string text = mwb::test::slurp(audit);
    // Adding 13 skips the 13 characters of "signature":" to reach the value; the last entry's 128
    // characters are then overwritten with the first entry's.
    const std::size_t first_sig = text.find("\"signature\":\"") + 13;
    const std::size_t last_sig = text.rfind("\"signature\":\"") + 13;
    text.replace(last_sig, 128, text.substr(first_sig, 128));
    mwb::test::spit(audit, text);
    form.report_folder = cases().string();
    run();
    EXPECT_EQ(form.report_status,
              "FAIL - line 1 signature mismatch: sequence 2 does not verify under the verifying key in force (" +
                  hex::encode(log->verifying_key()) + "). 2 entries exported. PDF: " +
                  (cases() / "marrowby-did-ezodizo-report-1760000000123.pdf").string());
    EXPECT_EQ(form.report_tone, ReportTone::Fail);
}

TEST_F(ReportFormTest, FolderPickReplacesKeepsOrReports) {
    form.report_folder = "before";
    // An empty optional is a cancel: the folder and the status are left as they were.
    take_folder_pick(form, std::optional<std::string>{});
    EXPECT_EQ(form.report_folder, "before");
    EXPECT_EQ(form.report_status, std::nullopt) << "a cancel sets no message";
    take_folder_pick(form, std::optional<std::string>{"D:\\Evidence"});
    EXPECT_EQ(form.report_folder, "D:\\Evidence");
    // A picker error keeps the folder and shows the error with Fail tone.
    take_folder_pick(form,
                     std::unexpected(std::string("CoCreateInstance(FileOpenDialog) failed (HRESULT=0x80040154)")));
    EXPECT_EQ(form.report_folder, "D:\\Evidence");
    EXPECT_EQ(form.report_status, "Folder picker failed: CoCreateInstance(FileOpenDialog) failed (HRESULT=0x80040154)");
    EXPECT_EQ(form.report_tone, ReportTone::Fail);
}

}  // namespace
}  // namespace mwb::app::test
