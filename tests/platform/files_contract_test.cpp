// The files port's contract, run against the host's real implementation: POSIX
// on Linux, Win32 when the Windows build runs under Wine.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mwb::platform {
namespace {

using test::slurp;
using test::spit;

// Each test gets the host's FileSystem and a fresh temporary folder; at() joins a name under that
// folder.
class FilesContract : public ::testing::Test {
protected:
    std::unique_ptr<FileSystem> fs = make_host_file_system();
    test::TempDir dir;
    Path at(const char* name) const { return dir.path() / name; }
};

TEST_F(FilesContract, WriteThenReadBack) {
    {
        auto f = fs->open(at("a.bin"), OpenMode::WriteTruncate);
        ASSERT_TRUE(f);
        // The 12 bytes include a NUL, so both writing and reading must go by length and not stop
        // at the first zero byte.
        ASSERT_TRUE(write_all(**f, std::string("hello\0world\n", 12)));
        // The inner scope closes the writer before the file is opened again for reading.
        ASSERT_TRUE((*f)->flush());
    }
    auto f = fs->open(at("a.bin"), OpenMode::Read);
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)->size(), 12u);
    EXPECT_EQ(read_to_end(**f), std::string("hello\0world\n", 12));
    // Offset 6 is just past "hello" and its NUL, leaving the 6 bytes "world\n".
    ASSERT_TRUE((*f)->seek(6));
    EXPECT_EQ(read_to_end(**f), std::string("world\n"));
}

TEST_F(FilesContract, TruncateReplacesContent) {
    spit(at("t"), "old content");
    {
        // The earlier 11-byte content is longer than "new", so any leftover tail would show in the
        // read below.
        auto f = fs->open(at("t"), OpenMode::WriteTruncate);
        ASSERT_TRUE(f);
        ASSERT_TRUE(write_all(**f, "new"));
    }
    EXPECT_EQ(slurp(at("t")), "new");
}

TEST_F(FilesContract, AnAppendingFileIsCutBackAndAppendsAtItsNewEnd) {
    // ReadAppend creates the missing file.
    auto f = fs->open(at("log"), OpenMode::ReadAppend);
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_all(**f, "line one\nline tw"));
    // The 16 bytes written are cut to the 9 of "line one\n"; the next write must land at the new
    // end, 9, and not at the old end, 16, or a gap or stale bytes would remain.
    ASSERT_TRUE((*f)->truncate(9));
    EXPECT_EQ((*f)->size(), 9u);
    ASSERT_TRUE(write_all(**f, "line two\n"));
    ASSERT_TRUE((*f)->flush());
    EXPECT_EQ(slurp(at("log")), "line one\nline two\n");
}

// What the program makes itself is owned by whom it trusts.
TEST_F(FilesContract, TheProgramsOwnFilesAndFoldersAreTrusted) {
    ASSERT_TRUE(fs->create_directories(at("data")));
    {
        auto f = fs->open(at("data") / "store", OpenMode::WriteTruncate);
        ASSERT_TRUE(f);
    }
    // Both the folder made by create_directories and a file made inside it must have a trusted
    // owner with a non-empty name.
    for (const Path& p : {at("data"), at("data") / "store"}) {
        auto owner = fs->owner(p);
        ASSERT_TRUE(owner) << owner.error().message();
        EXPECT_TRUE(owner->trusted) << owner->name;
        EXPECT_FALSE(owner->name.empty());
    }
    auto missing = fs->owner(at("missing"));
    ASSERT_FALSE(missing);
    // owner on a missing path fails with NotFound instead of returning some owner.
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

#ifndef _WIN32
// The workbench's rule: the running user (or root) owns what may be trusted;
// the files the program makes are 0600.
TEST_F(FilesContract, PosixOwnersAndModes) {
    {
        auto f = fs->open(at("store"), OpenMode::Append);
        ASSERT_TRUE(f);
    }
    struct stat st {};
    ASSERT_EQ(::stat(at("store").c_str(), &st), 0);
    // Only the permission bits are compared, and a file the program creates must allow only its
    // owner to read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Giving a file to another uid needs root, so the rest is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    spit(at("planted"), "x");
    ASSERT_EQ(::chown(at("planted").c_str(), 54321, 54321), 0);
    auto owner = fs->owner(at("planted"));
    ASSERT_TRUE(owner);
    EXPECT_FALSE(owner->trusted);
    // A uid is expected to be reported as "uid" followed by its number.
    EXPECT_EQ(owner->name, "uid 54321");
}
#endif

TEST_F(FilesContract, MissingFileIsNotFound) {
    auto f = fs->open(at("missing"), OpenMode::Read);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), ErrorKind::NotFound);
    // is_os marks the error as one reported by the operating system, not one made up by the
    // program.
    EXPECT_TRUE(f.error().is_os());
    // A missing parent folder is reported as NotFound as well.
    auto g = fs->open(dir.path() / "no-folder" / "x", OpenMode::Read);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().kind(), ErrorKind::NotFound);
}

TEST_F(FilesContract, AppendCreatesThenAddsToTheEnd) {
    // Each line uses a fresh handle, so Append must create the file on the first pass and add to
    // it on the second.
    for (const char* line : {"one\n", "two\n"}) {
        auto f = fs->open(at("log"), OpenMode::Append);
        ASSERT_TRUE(f);
        ASSERT_TRUE(write_all(**f, line));
        ASSERT_TRUE((*f)->flush());
    }
    EXPECT_EQ(slurp(at("log")), "one\ntwo\n");

    auto f = fs->open(at("log"), OpenMode::ReadAppend);
    ASSERT_TRUE(f);
    // Offset 4 skips "one\n", so the 3 bytes read are "two".
    ASSERT_TRUE((*f)->seek(4));
    char buf[3];
    ASSERT_EQ((*f)->read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "two");
    ASSERT_TRUE(write_all(**f, "three\n"));  // still at the end, whatever the read position
    // reset closes the handle so its write is on disk before slurp reads the file.
    f->reset();
    EXPECT_EQ(slurp(at("log")), "one\ntwo\nthree\n");
}

TEST_F(FilesContract, RenameReplaceOverwritesTheTarget) {
    spit(at("new"), "N");
    spit(at("store"), "O");
    ASSERT_TRUE(fs->rename_replace(at("new"), at("store")));
    EXPECT_EQ(slurp(at("store")), "N");
    // slurp gives "<missing>" here because the source name no longer exists after the rename.
    EXPECT_EQ(slurp(at("new")), "<missing>");
}

TEST_F(FilesContract, RenameNoReplaceNeverDestroysTheTarget) {
    spit(at("broken"), "B");
    spit(at("earlier"), "E");
    // The rename fails because "earlier" exists, and both files keep their content.
    EXPECT_FALSE(fs->rename_no_replace(at("broken"), at("earlier")));
    EXPECT_EQ(slurp(at("earlier")), "E");
    EXPECT_EQ(slurp(at("broken")), "B");
    ASSERT_TRUE(fs->rename_no_replace(at("broken"), at("fresh")));
    EXPECT_EQ(slurp(at("fresh")), "B");
}

TEST_F(FilesContract, CreateDirectoriesIsIdempotent) {
    Path deep = dir.path() / "a" / "b" / "c";
    ASSERT_TRUE(fs->create_directories(deep));
    // A second call on a tree that exists still succeeds, but a file in the path makes creation
    // fail.
    ASSERT_TRUE(fs->create_directories(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    spit(at("plain"), "x");
    EXPECT_FALSE(fs->create_directories(at("plain") / "sub"));
}

TEST_F(FilesContract, OtherHandlesMayReadWriteAndDeleteMeanwhile) {
    auto writer = fs->open(at("shared"), OpenMode::Append);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(write_all(**writer, "first"));
    // A reader, then a second appender, are opened while the first writer is still open; each open
    // must succeed.
    auto reader = fs->open(at("shared"), OpenMode::Read);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(read_to_end(**reader), "first");
    auto second_writer = fs->open(at("shared"), OpenMode::Append);
    ASSERT_TRUE(second_writer) << second_writer.error().message();
    ASSERT_TRUE(write_all(**second_writer, "+second"));
    // The file is renamed while all three handles are still open, and the bytes both writers wrote
    // follow it to the new name.
    auto renamed = fs->rename_replace(at("shared"), at("moved"));
    EXPECT_TRUE(renamed) << renamed.error().message();
    reader->reset();
    writer->reset();
    second_writer->reset();
    EXPECT_EQ(slurp(at("moved")), "first+second");
    auto deleter = fs->open(at("moved"), OpenMode::Read);
    ASSERT_TRUE(deleter);
    // The file is removed while a handle on it is still open.
    EXPECT_TRUE(fs->remove_file(at("moved")));
}

TEST_F(FilesContract, FolderFlushAndRemove) {
    EXPECT_TRUE(fs->flush_folder(dir.path()));
    // flush_folder and remove_file both fail on an absent path instead of passing silently.
    EXPECT_FALSE(fs->flush_folder(dir.path() / "absent"));
    EXPECT_FALSE(fs->remove_file(at("absent")));
}

TEST_F(FilesContract, NonAsciiNamesRoundTrip) {
    // The name is given as UTF-8 bytes; path_from_utf8 and path_to_utf8 must carry its non-ASCII
    // characters through unchanged, and the file must be reachable by it.
    Path p = dir.path() / path_from_utf8("caf\xC3\xA9-\xE2\x96\xBE.json");
    {
        auto f = fs->open(p, OpenMode::WriteTruncate);
        ASSERT_TRUE(f);
        ASSERT_TRUE(write_all(**f, "{}"));
    }
    EXPECT_EQ(path_to_utf8(p.filename()), "caf\xC3\xA9-\xE2\x96\xBE.json");
    EXPECT_EQ(slurp(p), "{}");
}

// A held folder (the user's own files of an elevated program): what is
// opened in it is its own entry, never what a link there points at.
TEST_F(FilesContract, AHeldFolderOpensRenamesAndRemovesItsOwnFiles) {
    // With create set, hold_folder makes "brand" under the given folder; open, rename_replace and
    // remove_file then take names relative to it.
    auto held = fs->hold_folder(dir.path(), "brand", true);
    ASSERT_TRUE(held) << held.error().message();
    // Written from outside and longer than "new", so the truncation done through the held folder
    // is checked too.
    spit(at("brand") / "s.ini", "old content that is longer");
    {
        auto f = (*held)->open("s.ini", OpenMode::WriteTruncate);
        ASSERT_TRUE(f) << f.error().message();
        ASSERT_TRUE(write_all(**f, "new"));
        ASSERT_TRUE((*f)->flush());
    }
    EXPECT_EQ(slurp(at("brand") / "s.ini"), "new");
    {
        auto f = (*held)->open("log", OpenMode::Append);
        ASSERT_TRUE(f) << f.error().message();
        ASSERT_TRUE(write_all(**f, "a"));
    }
    {
        // A second Append handle must add after the first one's "a", giving "ab".
        auto f = (*held)->open("log", OpenMode::Append);
        ASSERT_TRUE(f);
        ASSERT_TRUE(write_all(**f, "b"));
    }
    EXPECT_EQ(slurp(at("brand") / "log"), "ab");
    // rename_replace inside the held folder replaces s.ini with log's content.
    ASSERT_TRUE((*held)->rename_replace("log", "s.ini"));
    {
        auto read = (*held)->open("s.ini", OpenMode::Read);
        ASSERT_TRUE(read);
        EXPECT_EQ(read_to_end(**read), "ab");
    }
    EXPECT_TRUE((*held)->remove_file("s.ini"));
    auto gone = (*held)->open("s.ini", OpenMode::Read);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
    // Held again without creating it: the same folder.
    EXPECT_TRUE(fs->hold_folder(dir.path(), "brand", false));
    // Without create, a folder that does not exist fails with NotFound.
    EXPECT_EQ(fs->hold_folder(dir.path(), "absent", false).error().kind(), ErrorKind::NotFound);
}

TEST_F(FilesContract, AHeldFolderRefusesLinksAndAFileInItsPlace) {
    spit(at("file"), "x");
    auto refused = fs->hold_folder(dir.path(), "file", true);
    ASSERT_FALSE(refused);
    // A file in the folder's place is refused as InvalidData, with the path in the message.
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(refused.error().message(), path_to_utf8(at("file")) + " is not a folder");

    std::filesystem::create_directories(at("elsewhere"));
    spit(at("elsewhere") / "target", "kept");
    auto held = fs->hold_folder(dir.path(), "brand", true);
    ASSERT_TRUE(held);
    std::error_code ec;
    // A second name of a file elsewhere: read, never written.
    std::filesystem::create_hard_link(at("elsewhere") / "target", at("brand") / "hard", ec);
    // Where the host cannot make a hard link, ec is set and this part is skipped.
    if (!ec) {
        // A file with other names is refused for writing, so the target elsewhere is never
        // changed; reading it is still allowed.
        auto written = (*held)->open("hard", OpenMode::WriteTruncate);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), path_to_utf8(at("brand") / "hard") + " has other names");
        EXPECT_TRUE((*held)->open("hard", OpenMode::Read));
        EXPECT_EQ(slurp(at("elsewhere") / "target"), "kept");
    }
    std::filesystem::create_symlink(at("elsewhere") / "target", at("brand") / "link", ec);
    if (!ec) {
        // A link is refused whatever the open mode, and its target stays untouched.
        for (OpenMode mode : {OpenMode::Read, OpenMode::WriteTruncate, OpenMode::Append}) {
            auto opened = (*held)->open("link", mode);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message(), path_to_utf8(at("brand") / "link") + " is a link or a reparse point");
        }
        EXPECT_EQ(slurp(at("elsewhere") / "target"), "kept");
    }
    std::filesystem::create_directory_symlink(at("elsewhere"), at("linked"), ec);
    if (!ec) {
        // A linked folder is refused both when holding an existing folder and when creating one.
        for (bool create : {false, true}) {
            auto linked = fs->hold_folder(dir.path(), "linked", create);
            ASSERT_FALSE(linked);
            EXPECT_EQ(linked.error().message(), path_to_utf8(at("linked")) + " is a link or a reparse point");
        }
    }
}

}  // namespace
}  // namespace mwb::platform
