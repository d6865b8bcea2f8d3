// The report folder is the examiner's pick, which a standard user may be able
// to change: links planted at the report's coming names, a temporary file
// swapped or a final name made while the report is written, or the folder
// itself a link. Nothing outside the folder is written, moved or removed,
// nothing in it is replaced, and the export completes under free names or
// says why.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "report_export/report_export.hpp"
#include "report_fixture.hpp"

namespace mwb::report::test {
namespace {

using audit::SessionEnd;
using mwb::test::Fault;
using mwb::test::FileOp;
using mwb::test::slurp;
using mwb::test::spit;

constexpr std::uint64_t kNow = 1760000000123;

class ReportFolder : public ReportFixture {
protected:
    platform::Path outside() const { return dir.path() / "outside"; }
    ReportFolder() {
        std::filesystem::create_directories(outside());
        set_log(text_of(chain_of({SessionEnd{}})));
    }
    // A symbolic link at `name` in the report folder to a file outside it,
    // which holds its own name; false where the host cannot make links.
    bool plant(const std::string& name) {
        const platform::Path target = outside() / name;
        spit(target, name);
        std::error_code ec;
        std::filesystem::create_symlink(target, out_dir() / name, ec);
        return !ec;
    }
    // Every file outside the folder still holds its own name, and every
    // link planted in the folder still leads to it.
    void expect_outside_untouched() {
        std::size_t count = 0;
        for (const auto& e : std::filesystem::directory_iterator(outside())) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(slurp(e.path()), name);
            ++count;
            const platform::Path planted = out_dir() / name;
            EXPECT_TRUE(std::filesystem::is_symlink(planted)) << name;
            if (std::filesystem::is_symlink(planted)) {
                EXPECT_EQ(std::filesystem::read_symlink(planted), e.path());
            }
        }
        EXPECT_GT(count, 0u);
    }
    static std::string stem(std::uint64_t ms) { return report_file_stem(ms); }
};

TEST_F(ReportFolder, LinksAtTheComingNamesAreLeftAndTheNextFreeNameIsTaken) {
    // Each of the four names of a time stamp, taken in turn.
    const std::vector<std::string> planted = {stem(kNow) + ".json.partial", stem(kNow + 1) + ".pdf.partial",
                                              stem(kNow + 2) + ".json", stem(kNow + 3) + ".pdf"};
    for (const std::string& name : planted) {
        if (!plant(name)) GTEST_SKIP() << "the host makes no symbolic links here";
    }
    auto outcome = export_report();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->json_path, out_dir() / (stem(kNow + 4) + ".json"));
    EXPECT_EQ(outcome->pdf_path, out_dir() / (stem(kNow + 4) + ".pdf"));
    EXPECT_EQ(outcome->taken_name, stem(kNow));
    // The report is stamped with the time its name holds.
    EXPECT_NE(slurp(outcome->json_path).find("\"generated_at_unix_ms\": " + std::to_string(kNow + 4)),
              std::string::npos);
    expect_outside_untouched();
    std::vector<std::string> expected = planted;
    expected.push_back(stem(kNow + 4) + ".json");
    expected.push_back(stem(kNow + 4) + ".pdf");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(report_files(), expected);

    // A free first name is taken as it stands.
    machine.set_time(SystemTime(std::chrono::milliseconds(kNow + 100)));
    auto free = export_report();
    ASSERT_TRUE(free);
    EXPECT_EQ(free->json_path, out_dir() / (stem(kNow + 100) + ".json"));
    EXPECT_FALSE(free->taken_name);
}

// Two exports in one millisecond: the second never replaces the first.
TEST_F(ReportFolder, ASecondExportInTheSameMillisecondTakesTheNext) {
    auto first = export_report();
    ASSERT_TRUE(first);
    const std::string first_json = slurp(first->json_path);
    auto second = export_report();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->json_path, out_dir() / (stem(kNow + 1) + ".json"));
    EXPECT_EQ(second->taken_name, stem(kNow));
    EXPECT_EQ(slurp(first->json_path), first_json);
    EXPECT_EQ(report_files().size(), 4u);
}

TEST_F(ReportFolder, TheFolderItselfALinkIsRefused) {
    std::error_code ec;
    std::filesystem::create_directory_symlink(outside(), dir.path() / "linked", ec);
    if (ec) GTEST_SKIP() << "the host makes no symbolic links here";
    const platform::Path linked = dir.path() / "linked";
    auto outcome = export_report({linked, "", ""});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              "the report folder " + platform::path_to_utf8(linked) + " is a link, not a folder");
    EXPECT_TRUE(std::filesystem::is_empty(outside()));
}

TEST_F(ReportFolder, ANameMadeWhileTheReportIsWrittenIsNeitherReplacedNorFollowed) {
    const std::string json = stem(kNow) + ".json";
    files.add(Fault{.op = FileOp::NameAs, .name_suffix = ".json.partial", .meanwhile = [&] { (void)plant(json); }});
    auto outcome = export_report();
    if (!std::filesystem::is_symlink(out_dir() / json)) GTEST_SKIP() << "the host makes no symbolic links here";
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), platform::path_to_utf8(out_dir() / json) +
                                             " was made by someone else while the report was written; it was left "
                                             "as it was and the report was not written; export again");
    expect_outside_untouched();
    EXPECT_EQ(report_files(), std::vector<std::string>{json});
}

#ifndef _WIN32
// POSIX holds no name against the folder's other writers: the temporary
// file swapped for a forged one before its naming. The forged file is never
// given the report's name, nor removed.
TEST_F(ReportFolder, ASwappedTemporaryFileIsNeverRenamed) {
    const std::string partial = stem(kNow) + ".json.partial";
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "the genuine file removed" : "the genuine file moved aside");
        std::filesystem::remove_all(out_dir());
        std::filesystem::create_directories(out_dir());
        files.add(Fault{.op = FileOp::NameAs, .name_suffix = ".json.partial", .meanwhile = [&] {
                            if (removed) {
                                std::filesystem::remove(out_dir() / partial);
                            } else {
                                std::filesystem::rename(out_dir() / partial, out_dir() / "moved-aside");
                            }
                            spit(out_dir() / partial, "forged");
                        }});
        auto outcome = export_report();
        EXPECT_EQ(slurp(out_dir() / partial), "forged");
        if (removed) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message(), platform::path_to_utf8(out_dir() / partial) +
                                                     " was removed or replaced while the report was written; export "
                                                     "again");
            EXPECT_EQ(report_files(), std::vector<std::string>{partial});
        } else {
            ASSERT_TRUE(outcome) << outcome.error().message();
            // The genuine report took the name: it ends with its signature.
            const std::string text = slurp(outcome->json_path);
            EXPECT_NE(text.find("\"report_signature\": "), std::string::npos);
            EXPECT_EQ(text, slurp(out_dir() / "moved-aside"));
        }
    }
}
#endif

}  // namespace
}  // namespace mwb::report::test
