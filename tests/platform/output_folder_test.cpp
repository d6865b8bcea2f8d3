// The output folder's contract, against the host's real implementation:
// POSIX on Linux, Win32 under Wine (links where Wine can make them). A
// folder someone else may change: nothing in it is followed, replaced, or
// renamed or removed by its name.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace mwb::platform {
namespace {

using test::slurp;
using test::spit;

class OutputFolderContract : public ::testing::Test {
protected:
    std::unique_ptr<FileSystem> fs = make_host_file_system();
    test::TempDir dir;
    Path reports() const { return dir.path() / "reports"; }
    Path outside() const { return dir.path() / "outside"; }

    OutputFolderContract() {
        std::filesystem::create_directories(reports());
        std::filesystem::create_directories(outside());
        spit(outside() / "victim", "victim's own");
    }
    // A symbolic link at `link` to `target`; false where the host cannot make one.
    static bool link(const Path& target, const Path& link) {
        std::error_code ec;
        std::filesystem::create_symlink(target, link, ec);
        return !ec;
    }
    std::unique_ptr<OutputFolder> held() {
        auto folder = fs->hold_output_folder(reports());
        EXPECT_TRUE(folder) << folder.error().message();
        return folder ? std::move(*folder) : nullptr;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(reports()))
            out.push_back(path_to_utf8(e.path().filename()));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(OutputFolderContract, OnlyAFolderItselfIsHeld) {
    spit(dir.path() / "file", "x");
    struct Case {
        Path path;
        ErrorKind kind;
        std::string message;
    };
    std::vector<Case> cases = {
        {dir.path() / "file", ErrorKind::NotFound, path_to_utf8(dir.path() / "file") + " is not a folder"},
        {dir.path() / "missing", ErrorKind::NotFound, ""},
    };
    std::error_code ec;
    std::filesystem::create_directory_symlink(outside(), dir.path() / "linked", ec);
    if (!ec)
        cases.push_back(
            {dir.path() / "linked", ErrorKind::InvalidData, path_to_utf8(dir.path() / "linked") + " is a link"});
    for (const Case& c : cases) {
        auto folder = fs->hold_output_folder(c.path);
        ASSERT_FALSE(folder) << path_to_utf8(c.path);
        EXPECT_EQ(folder.error().kind(), c.kind) << path_to_utf8(c.path);
        if (!c.message.empty()) {
            EXPECT_EQ(folder.error().message(), c.message);
        }
    }
    // A trailing separator does not have the link followed either.
    if (!ec) {
        EXPECT_FALSE(fs->hold_output_folder(path_from_utf8(path_to_utf8(dir.path() / "linked") + "/")));
    }
}

// A new file is written, then named; a name taken by anything stays as it is.
TEST_F(OutputFolderContract, NewFilesNeverTakeANameThatIsTaken) {
    auto folder = held();
    ASSERT_TRUE(folder);
    spit(reports() / "taken", "someone's");
    const bool links =
        link(outside() / "victim", reports() / "link") && link(outside() / "nothing-yet", reports() / "dangling");
    std::vector<std::string> taken = {"taken"};
    if (links) taken.insert(taken.end(), {"link", "dangling"});

    for (const std::string& name : taken) {
        auto made = folder->create_new(name);
        ASSERT_FALSE(made) << name;
        EXPECT_EQ(made.error().kind(), ErrorKind::AlreadyExists) << name;
        EXPECT_EQ(folder->taken(name), true) << name;
    }
    EXPECT_EQ(folder->taken("free"), false);

    auto file = folder->create_new("report.partial");
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(write_all(**file, "the report"));
    ASSERT_TRUE((*file)->flush());
    for (const std::string& name : taken) {
        auto named = (*file)->name_as(name);
        ASSERT_FALSE(named) << name;
        EXPECT_EQ(named.error().kind(), ErrorKind::AlreadyExists) << name;
    }
    ASSERT_TRUE((*file)->name_as("report"));
    file->reset();

    EXPECT_EQ(slurp(reports() / "report"), "the report");
    EXPECT_EQ(slurp(reports() / "taken"), "someone's");
    EXPECT_EQ(slurp(outside() / "victim"), "victim's own");
    EXPECT_FALSE(std::filesystem::exists(outside() / "nothing-yet"));
    std::vector<std::string> expected = {"report", "taken"};
    if (links) expected = {"dangling", "link", "report", "taken"};
    EXPECT_EQ(names(), expected);
    if (links) {
        EXPECT_EQ(std::filesystem::read_symlink(reports() / "link"), outside() / "victim");
    }
}

TEST_F(OutputFolderContract, ADiscardedFileGoesAndNothingElse) {
    auto folder = held();
    ASSERT_TRUE(folder);
    auto file = folder->create_new("x.partial");
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_all(**file, "half"));
    ASSERT_TRUE((*file)->discard());
    file->reset();
    EXPECT_TRUE(names().empty());
}

#ifndef _WIN32
// POSIX cannot hold the name: someone who may change the folder swaps the
// file for another before it is named. The swapped-in file is never
// renamed or removed; the program's own file is named, or, when it was
// removed, the naming fails.
TEST_F(OutputFolderContract, ASwappedNameIsNeverRenamedOrRemoved) {
    auto folder = held();
    ASSERT_TRUE(folder);
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "moved aside");
        std::filesystem::remove_all(reports());
        std::filesystem::create_directories(reports());
        folder = held();
        auto file = folder->create_new("r.partial");
        ASSERT_TRUE(file);
        ASSERT_TRUE(write_all(**file, "genuine"));
        if (removed) {
            std::filesystem::remove(reports() / "r.partial");
        } else {
            std::filesystem::rename(reports() / "r.partial", reports() / "moved");
        }
        spit(reports() / "r.partial", "forged");

        auto named = (*file)->name_as("r");
        if (removed) {
            ASSERT_FALSE(named);
            EXPECT_EQ(named.error().kind(), ErrorKind::NotFound);
            EXPECT_FALSE(std::filesystem::exists(reports() / "r"));
        } else {
            ASSERT_TRUE(named) << named.error().message();
            EXPECT_EQ(slurp(reports() / "r"), "genuine");
        }
        ASSERT_TRUE((*file)->discard());
        EXPECT_EQ(slurp(reports() / "r.partial"), "forged");
    }
}
#endif

}  // namespace
}  // namespace mwb::platform
