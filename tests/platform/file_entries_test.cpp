// The host's file entries on both targets: kinds, removal of one entry,
// exclusive creation, the administrators' folder; links where the host
// makes them (POSIX).

#include "platform/file_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/admin_folders.hpp"
#include "support/other_owner.hpp"
#include "support/temp_dir.hpp"

namespace mwb::platform {
namespace {

namespace fs = std::filesystem;
using mwb::test::slurp;
using mwb::test::spit;

class FileEntriesTest : public ::testing::Test {
protected:
    mwb::test::TempDir dir;
    std::unique_ptr<FileEntries> entries = make_host_file_entries();
};

// The names below all sit in this test's own temporary folder, so the kinds read back are only the
// ones this test made.
TEST_F(FileEntriesTest, KindsAndRemoval) {
    spit(dir.path() / "file", "x");
    fs::create_directory(dir.path() / "folder");
    EXPECT_EQ(entries->entry_kind(dir.path() / "file"), EntryKind::File);
    EXPECT_EQ(entries->entry_kind(dir.path() / "folder"), EntryKind::Folder);
    EXPECT_EQ(entries->entry_kind(dir.path() / "missing"), EntryKind::Missing);
    // A path below a missing folder is expected to read as Missing too, not as an error, so
    // callers need no separate case for an absent parent.
    EXPECT_EQ(entries->entry_kind(dir.path() / "missing" / "below"), EntryKind::Missing);
    EXPECT_TRUE(entries->remove_entry(dir.path() / "file"));
    // remove_entry takes a file and an empty folder alike.
    EXPECT_TRUE(entries->remove_entry(dir.path() / "folder"));
    EXPECT_EQ(entries->entry_kind(dir.path() / "file"), EntryKind::Missing);
    // Removing the same entry a second time must fail, and with NotFound rather than a general
    // error, so a caller can tell "already gone" apart from a real failure.
    auto gone = entries->remove_entry(dir.path() / "file");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
}

TEST_F(FileEntriesTest, ExclusiveCreationNeverOpensWhatIsThere) {
    const fs::path p = dir.path() / "script.txt";
    spit(p, "theirs");
    // create_exclusive must refuse a name that exists and must not open or truncate it: "theirs"
    // is read back unchanged.
    EXPECT_FALSE(entries->create_exclusive(p));
    EXPECT_EQ(slurp(p), "theirs");
    const fs::path fresh = dir.path() / "fresh.txt";
    auto file = entries->create_exclusive(fresh);
    ASSERT_TRUE(file) << file.error().message();
    // The handle from create_exclusive is both written and read: after seek(0) the same 14 bytes
    // come back.
    ASSERT_TRUE(write_all(**file, "select disk 3\n"));
    ASSERT_TRUE((*file)->seek(0));
    EXPECT_EQ(read_to_end(**file), "select disk 3\n");
}

TEST_F(FileEntriesTest, AdminFolderIsMadeOrMadeAgain) {
    const fs::path p = dir.path() / "staging";
    ASSERT_TRUE(entries->make_admin_folder(p));
    EXPECT_EQ(entries->entry_kind(p), EntryKind::Folder);
#ifndef _WIN32
    // Wine records the creating user as the owner whatever the descriptor
    // asks for, so only the workbench takes its own folder over again.
    fs::permissions(p, fs::perms::all);
    // The mode was widened to all bits just above, so this second call succeeding and the mode
    // being owner_all again shows that making an existing folder again sets its access list anew.
    EXPECT_TRUE(entries->make_admin_folder(p));
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << "the list is set again";
#endif
    spit(dir.path() / "plain", "x");
    // A plain file in the folder's place is refused with a message naming the path, and is not
    // replaced.
    auto file = entries->make_admin_folder(dir.path() / "plain");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(),
              "folder " + path_to_utf8(dir.path() / "plain") + " is a link or a file, not a folder");
}

// A folder is checked where it is used: missing, a file in its place or a
// link is refused with the folder's name.
TEST_F(FileEntriesTest, AdminFolderCheckAtTheTimeOfUse) {
    const fs::path ours = dir.path() / "ours";
    ASSERT_TRUE(entries->make_admin_folder(ours));
    EXPECT_TRUE(check_admin_folder(*entries, ours));
    // Each case pairs a path with the exact message expected for it; the link case is built only
    // where the host can make a folder link.
    const struct {
        fs::path path;
        std::string message;
    } refused[] = {
        {dir.path() / "missing", "folder " + path_to_utf8(dir.path() / "missing") + " does not exist"},
        {dir.path() / "plain", "folder " + path_to_utf8(dir.path() / "plain") + " is a link or a file, not a folder"},
#ifndef _WIN32
        {dir.path() / "link", "folder " + path_to_utf8(dir.path() / "link") + " is a link or a file, not a folder"},
#endif
    };
    spit(dir.path() / "plain", "x");
#ifndef _WIN32
    // The link points at "ours", which passed the check above, so its refusal comes from being a
    // link and not from its target.
    fs::create_directory_symlink(ours, dir.path() / "link");
#endif
    for (const auto& c : refused) {
        auto r = check_admin_folder(*entries, c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// An entry's kind and owner as the host's file system has them; an entry of
// another user is not trusted, never made the program's own, and moved
// away whole.
TEST_F(FileEntriesTest, OwnersAreReadAndAForeignFolderMovedWhole) {
    const fs::path folder = dir.path() / "Marrowby";
    fs::create_directory(folder);
    spit(folder / "planted", "x");
    // examine returns a kind and an optional owner; a folder the running user just made must have
    // an owner, and that owner must be trusted.
    auto own = entries->examine(folder);
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(own->kind, EntryKind::Folder);
    ASSERT_TRUE(own->owner);
    EXPECT_TRUE(own->owner->trusted) << own->owner->name;
    // A missing path is not an error for examine: it succeeds with kind Missing.
    EXPECT_EQ(entries->examine(dir.path() / "missing")->kind, EntryKind::Missing);

    // The rest needs the folder owned by someone else, so it is skipped wherever
    // give_to_other_user reports it cannot do that.
    if (!test::give_to_other_user(folder)) GTEST_SKIP() << "the host cannot give a folder to another user";
    auto foreign = entries->examine(folder);
    ASSERT_TRUE(foreign);
    ASSERT_TRUE(foreign->owner);
    EXPECT_FALSE(foreign->owner->trusted);
    EXPECT_EQ(foreign->owner->name, test::other_user);
    // A folder of another user is refused, not taken over; the message names the path and the
    // owner it found.
    auto refused = entries->make_admin_folder(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              path_to_utf8(folder) + " is owned by nobody, not by SYSTEM or the Administrators");

    const fs::path aside = dir.path() / "Marrowby.aside";
    // move_entry carries the foreign folder whole: the owner and the planted file survive under
    // the new name, and the old name reads as Missing.
    ASSERT_TRUE(entries->move_entry(folder, aside));
    EXPECT_EQ(entries->examine(aside)->owner->name, test::other_user);
    EXPECT_EQ(slurp(aside / "planted"), "x");
    EXPECT_EQ(entries->examine(folder)->kind, EntryKind::Missing);
}
TEST_F(FileEntriesTest, AHeldFileReadsWhatIsThere) {
    const fs::path p = dir.path() / "imdisk.exe";
    spit(p, "program");
    // open_held gives a readable handle on an existing file; a missing file is refused, and on
    // POSIX so is a link to the very same file.
    auto held = entries->open_held(p);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(read_to_end(**held), "program");
    EXPECT_FALSE(entries->open_held(dir.path() / "missing.exe"));
#ifndef _WIN32
    fs::create_symlink(p, dir.path() / "link.exe");
    EXPECT_FALSE(entries->open_held(dir.path() / "link.exe"));
#endif
}

TEST_F(FileEntriesTest, EntriesAreListedAndMovedThemselves) {
    fs::create_directory(dir.path() / "from");
    fs::create_directory(dir.path() / "to");
    spit(dir.path() / "from" / "a", "a");
    fs::create_directory(dir.path() / "from" / "b");
    // entry_names gives bare names in no promised order, hence the sort before comparing.
    auto names = entries->entry_names(dir.path() / "from");
    ASSERT_TRUE(names) << names.error().message();
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(entries->move_entry(dir.path() / "from" / "a", dir.path() / "to" / "a"));
    ASSERT_TRUE(entries->move_entry(dir.path() / "from" / "b", dir.path() / "to" / "b"));
    EXPECT_EQ(slurp(dir.path() / "to" / "a"), "a");
    spit(dir.path() / "from" / "a", "second");
    // move_entry never overwrites: a second "a" onto to/a fails with AlreadyExists and the first
    // "a" stays.
    auto clash = entries->move_entry(dir.path() / "from" / "a", dir.path() / "to" / "a");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ(slurp(dir.path() / "to" / "a"), "a");
}

#ifndef _WIN32
TEST_F(FileEntriesTest, LinksAreSeenMovedAndRemovedThemselves) {
    spit(dir.path() / "target", "keep");
    fs::create_directory(dir.path() / "target-folder");
    fs::create_symlink(dir.path() / "target", dir.path() / "link");
    fs::create_directory_symlink(dir.path() / "target-folder", dir.path() / "folder-link");
    EXPECT_EQ(entries->entry_kind(dir.path() / "link"), EntryKind::Link);
    // A link to a folder is reported as Link, not Folder, and examine gives it no owner.
    EXPECT_EQ(entries->examine(dir.path() / "folder-link")->kind, EntryKind::Link);
    EXPECT_FALSE(entries->examine(dir.path() / "folder-link")->owner);
    // Both create_exclusive and make_admin_folder refuse a link in the entry's place.
    EXPECT_FALSE(entries->create_exclusive(dir.path() / "link"));
    EXPECT_FALSE(entries->make_admin_folder(dir.path() / "folder-link"));
    // A link in place of the destination folder is never moved through.
    auto through = entries->move_entry(dir.path() / "target", dir.path() / "folder-link" / "moved");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().message(),
              "folder " + path_to_utf8(dir.path() / "folder-link") + " is a link or a file, not a folder");
    // The target folder is still empty, so nothing was put through the link.
    EXPECT_TRUE(fs::is_empty(dir.path() / "target-folder"));
    // Moving a link moves the link itself: the new name is still a Link.
    ASSERT_TRUE(entries->move_entry(dir.path() / "link", dir.path() / "moved-link"));
    EXPECT_EQ(entries->entry_kind(dir.path() / "moved-link"), EntryKind::Link);
    EXPECT_TRUE(entries->remove_entry(dir.path() / "moved-link"));
    EXPECT_TRUE(entries->remove_entry(dir.path() / "folder-link"));
    // Removing the links left their targets in place: the file keeps its content and the folder is
    // still there.
    EXPECT_EQ(slurp(dir.path() / "target"), "keep");
    EXPECT_TRUE(fs::is_directory(dir.path() / "target-folder"));
}
#endif

}  // namespace
}  // namespace mwb::platform
