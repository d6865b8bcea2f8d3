/*
 * Tests the store-file layer on a simulated machine built in a temporary folder. The data folder's
 * path is taken from the machine's program-data folder, whose top level is only checked; a lower
 * level owned by someone else, a link or a file is moved aside and made afresh with
 * administrator-only access. Stores load through parse_toy: a missing or empty file gives an empty
 * store, and an unparsable one is renamed to "<name>.broken-<ms>" with a line in its recovery log.
 * The tests also cover finding the newest such copy and the remove, write, flush and rename order
 * of write_atomic. FaultyFiles injects failures by file operation and file name.
 */
#include "records/store_file.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "platform/sim/machine.hpp"
#include "records/store_fixture.hpp"
#include "support/faulty_files.hpp"
#include "support/other_owner.hpp"
#include "support/temp_dir.hpp"

namespace mwb::records {
namespace {

using test::FaultyFiles;
using test::FileOp;
using test::slurp;
using test::spit;

// A toy store: {"version": 1, "n": <u32>}.
struct Toy {
    // The store's only payload; the defaulted equality lets tests compare a loaded store with
    // Toy{} or Toy{7} directly.
    std::uint32_t n = 0;
    bool operator==(const Toy&) const = default;
};

// Hands the shared versioned parser the key "n" and a reader that fills toy.n; the tests below
// expect version 2, a byte-order mark, truncated JSON and invalid UTF-8 to fail here, which sends
// the file to quarantine, while an unknown key such as "extra" is accepted.
Result<Toy> parse_toy(std::string_view text) {
    return parse_versioned_store<Toy>(text, "n", [](json::Reader& r, Toy& toy) { return r.read(toy.n); });
}

// Loads go through the fixture's FaultyFiles context, so a fault added with files.add reaches
// every load() call.
class StoreFile : public StoreFixture {
protected:
    Result<LoadedStore<Toy>> load() {
        // The kind "history" names the recovery lines, which read "corrupt-history-quarantined",
        // and the log file is history-recovery.log in the same folder.
        return load_json_store<Toy>(ctx, "history.json", "history", "history-recovery.log", parse_toy);
    }
};

// The data folder is the system's program-data folder's, whatever PROGRAMDATA
// says: any process of the user may set it for the next elevated one.
TEST(DataFolder, ComesFromTheSystemNotFromTheEnvironment) {
    test::TempDir dir;
    sim::Machine m(dir.path());
    // No fault is added, so this wrapper passes every call through to the simulated files.
    FaultyFiles files{m.files()};
    StoreContext ctx{files, m.folders(), m.clock(), m.file_entries()};
    std::filesystem::create_directories(dir.path() / "planted");
    // PROGRAMDATA now points at a separate folder; the expectations below need data_folder to
    // ignore it and nothing to be created there.
    m.set_env("PROGRAMDATA", platform::path_to_utf8(dir.path() / "planted"));

    EXPECT_EQ(data_folder(m.folders()), dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo");
    auto p = data_file_path(ctx, "history.json");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo" / "history.json");
    // data_file_path created the data folder, but under the machine's own ProgramData and not
    // under the planted path.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "planted"));

    // When the machine knows no program-data folder, both calls fail rather than falling back on
    // the environment or a default.
    m.folders().set_program_data(std::nullopt);
    EXPECT_FALSE(data_folder(m.folders()));
    EXPECT_FALSE(data_file_path(ctx, "history.json"));
}

// The program-data folder itself is the system's: one that fails its check
// is refused with its name, never taken back, and nothing is made in it.
TEST(DataFolder, TheProgramDataFolderIsCheckedAndNeverTakenBack) {
    // Four ways the top ProgramData level can be wrong; unlike the levels below it, none of them
    // is moved aside.
    enum class Plant : std::uint8_t {
        OtherOwner,
        Link,
        File,
        Missing
    };
    const struct {
        Plant plant;
        const char* expected;  // "{}" stands for the folder's full path
    } cases[] = {
        {Plant::OtherOwner, "{} is owned by nobody, not by SYSTEM or the Administrators"},
        {Plant::Missing, "folder {} does not exist"},
        {Plant::Link, "folder {} is a link or a file, not a folder"},
        {Plant::File, "folder {} is a link or a file, not a folder"},
    };
    // Each case gets a fresh temporary folder and machine, so one plant cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        test::TempDir dir;
        sim::Machine m(dir.path());
        StoreContext ctx{m.files(), m.folders(), m.clock(), m.file_entries()};
        const Path level = dir.path() / "ProgramData";
        const Path elsewhere = dir.path() / "elsewhere";
        std::filesystem::create_directories(elsewhere);
        // ProgramData is removed so each plant starts from nothing, and the Missing case simply
        // leaves it absent.
        std::filesystem::remove_all(level);
        std::error_code ec;
        switch (c.plant) {
            case Plant::OtherOwner:
                std::filesystem::create_directories(level);
                // A host that cannot change a folder's owner skips this case instead of failing
                // it.
                if (!test::give_to_other_user(level)) continue;
                break;
            case Plant::Link:
                std::filesystem::create_directory_symlink(elsewhere, level, ec);
                if (ec) continue;  // Wine makes no symbolic links
                break;
            case Plant::File:
                // An empty regular file stands where the folder should be.
                spit(level, "");
                break;
            case Plant::Missing:
                break;
        }
        auto p = data_file_path(ctx, "history.json");
        ASSERT_FALSE(p);
        std::string expected = c.expected;
        // Puts the level's UTF-8 path in place of the placeholder, so "folder {} does not exist"
        // becomes "folder <temp>/ProgramData does not exist".
        expected.replace(expected.find("{}"), 2, platform::path_to_utf8(level));
        EXPECT_EQ(p.error().message(), expected);
        // In the Link case elsewhere is the link's target, and its staying empty shows that no
        // folder was created through the link.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));  // nothing made through the link
    }
}

// `Marrowby` or `did-ezodizo` made first by someone else, before the
// program's first run: set aside whole beside it, the data folder made
// afresh; the planted files are never read, nothing is lost.
TEST(DataFolder, ALevelMadeFirstBySomeoneElseIsTakenBack) {
    // Two runs: the first gives the top level below ProgramData to another owner, the second gives
    // only the inner level; either way history.json lies inside the planted tree.
    for (const char* planted_level : {"Marrowby", "Marrowby/did-ezodizo"}) {
        SCOPED_TRACE(planted_level);
        test::TempDir dir;
        sim::Machine m(dir.path());
        // A fixed clock lets test::set_aside find the moved folder from the same millisecond
        // value.
        m.set_time(SystemTime(std::chrono::milliseconds(1760000000123)));
        StoreContext ctx{m.files(), m.folders(), m.clock(), m.file_entries()};
        const Path data = dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo";
        // make_preferred turns the '/' in the second plant into the native separator, so the path
        // compares equal to the one recorded in taken_back.
        const Path level = (dir.path() / "ProgramData" / planted_level).make_preferred();
        std::filesystem::create_directories(data);
        spit(data / "history.json", "planted");
        if (!test::give_to_other_user(level)) GTEST_SKIP() << "the host cannot give a folder to another user";

        auto opened = open_data_folder(ctx);
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(opened->path, data);
        // Locates the folder the planted level was moved to from its old path and the clock's
        // milliseconds.
        const Path aside = test::set_aside(level, 1760000000123);
        ASSERT_FALSE(aside.empty());
        ASSERT_EQ(opened->taken_back.size(), 1u);
        // The record holds what was found, where it was, the owner's name and where it was moved.
        EXPECT_EQ(opened->taken_back[0],
                  (platform::TakenBack{platform::TakenBack::Found::ForeignFolder, level, "nobody", aside}));
        EXPECT_EQ(platform::taken_back_text(opened->taken_back[0]),
                  platform::path_to_utf8(level) +
                      " was owned by nobody, not by SYSTEM or the Administrators: it was moved aside whole to " +
                      platform::path_to_utf8(aside) + " and the folder was made afresh");
        // The planted file keeps its place relative to the moved level: under the inner folder
        // when the top level was planted, directly inside when the inner one was.
        const Path relative = std::filesystem::relative(data / "history.json", level);
        EXPECT_EQ(slurp(aside / relative), "planted");
        EXPECT_EQ(m.file_entries().examine(aside)->owner->name, "nobody") << "left as it was";
        // The folder made afresh holds none of the planted files.
        EXPECT_FALSE(std::filesystem::exists(data / "history.json"));
        for (const Path& ours : {level, data}) {
            EXPECT_TRUE(platform::check_admin_folder(m.file_entries(), ours)) << ours;
            // The expected access list sets the Administrators as owner, protects the list from
            // inheritance, and gives full access, inherited by files and subfolders, to SYSTEM and
            // the Administrators only.
            EXPECT_EQ(m.file_entries().access_list(ours), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") << ours;
        }
        // A second open finds the levels already correct and moves nothing aside.
        auto again = open_data_folder(ctx);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->taken_back.empty()) << "the folder is the program's now";
    }
}

// The name set aside under has a random part, drawn again while taken: a
// user who fills every name of the coming seconds denies nothing. A level
// that cannot be moved because a process holds a file in it open is refused
// with that reason, and taken at the first start after it is let go.
TEST(DataFolder, AForeignLevelIsSetAsideUnderAFreeNameUnlessHeldOpen) {
    test::TempDir dir;
    sim::Machine m(dir.path());
    const Path program_data = dir.path() / "ProgramData";
    const Path marrowby = program_data / "Marrowby";
    std::filesystem::create_directories(marrowby / "did-ezodizo");
    spit(marrowby / "did-ezodizo" / "audit.jsonl", "theirs");
    if (!test::give_to_other_user(marrowby)) GTEST_SKIP() << "the host cannot give a folder to another user";
    // Occupies the aside names for the random values 1 and 2 at the time 5, so the draws must go
    // past them.
    for (std::uint64_t r : {0x1ull, 0x2ull}) std::filesystem::create_directory(platform::aside_name(marrowby, 5, r));

    {
        // A file in the level held open as the user keeps the level from being moved.
        auto held = m.file_entries().open_as_user(marrowby / "did-ezodizo" / "audit.jsonl");
        ASSERT_TRUE(held) << held.error().message();
        // Level names are made in order under program_data, with the time 5 going into any aside
        // name.
        auto refused = platform::make_admin_folders(m.file_entries(), program_data, {"Marrowby", "did-ezodizo"}, 5);
        ASSERT_FALSE(refused);
        EXPECT_EQ(
            refused.error().message(),
            platform::path_to_utf8(marrowby) + " is held open by another process; log the other users off or restart");
        // The refused call moved nothing, so the held file is still in its place.
        EXPECT_EQ(slurp(marrowby / "did-ezodizo" / "audit.jsonl"), "theirs");
    }
    // The handle closed with the block above; the source now yields 1, 2, 3, and since 1 and 2 are
    // taken, the third draw names the aside folder.
    std::uint64_t next = 0;
    auto made = platform::make_admin_folders(m.file_entries(), program_data, {"Marrowby", "did-ezodizo"}, 5,
                                             [&] { return ++next; });
    ASSERT_TRUE(made) << made.error().message();
    // The aside name is the level's name, ".quarantine-", the time and the random value as 16
    // hexadecimal digits: here 5 and 3.
    const Path aside = program_data / "Marrowby.quarantine-5-0000000000000003";
    ASSERT_EQ(made->taken_back.size(), 1u);
    EXPECT_EQ(made->taken_back[0].moved_to, aside);
    EXPECT_EQ(slurp(aside / "did-ezodizo" / "audit.jsonl"), "theirs");
    // The level is made afresh, so the data folder starts empty.
    EXPECT_TRUE(std::filesystem::is_empty(made->path));

    // A random source that gives only taken names ends the draws.
    std::filesystem::remove_all(marrowby);
    // Makes the top level a plain folder owned by another user again, so it has to be moved; with
    // the source always giving 1, which is taken, every draw collides.
    std::filesystem::create_directory(marrowby);
    ASSERT_TRUE(test::give_to_other_user(marrowby));
    auto stuck = platform::make_admin_folders(m.file_entries(), program_data, {"Marrowby"}, 5, [] { return 1ull; });
    ASSERT_FALSE(stuck);
    // After 64 draws the call gives up, leaving the level in place and reporting this error.
    EXPECT_EQ(stuck.error().message(), "no free name to set " + platform::path_to_utf8(marrowby) +
                                           " aside under: 64 random names were all taken");
}

// A handle the user opened on the level before the start keeps the rights
// it was opened with; the level the program then uses is another folder, on
// which that handle grants nothing.
TEST(DataFolder, AHandleOpenedBeforeTheStartGrantsNothingAfter) {
    test::TempDir dir;
    sim::Machine m(dir.path());
    StoreContext ctx{m.files(), m.folders(), m.clock(), m.file_entries()};
    const Path data = dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo";
    std::filesystem::create_directories(data);
    if (!test::give_to_other_user(data)) GTEST_SKIP() << "the host cannot give a folder to another user";
    // This handle is opened as the user while the user still owns the folder, before the program
    // starts.
    auto kept = m.file_entries().open_folder_as_user(data);
    ASSERT_TRUE(kept) << kept.error().message();

    // The start moves the user's folder aside and makes a new folder at the same path.
    auto opened = open_data_folder(ctx);
    ASSERT_TRUE(opened) << opened.error().message();
    spit(data / "history.json", "ours");
    // The change through the old handle still succeeds, because it lands on the folder that was
    // moved aside and not on data.
    ASSERT_TRUE((*kept)->set_access_list("D:(A;OICI;FA;;;BU)"));
    // The new folder's access list is still the administrator-only one.
    EXPECT_EQ(m.file_entries().access_list(data), platform::admin_folder_access);
    auto read = m.file_entries().open_as_user(data / "history.json");
    // With that list the user can open neither the program's file nor the new folder.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "Access is denied. (os error 5)");
    EXPECT_FALSE(m.file_entries().open_folder_as_user(data));
}

// A link at a level is set aside itself (what it leads to is left alone)
// and the level made afresh; a file there likewise.
TEST(DataFolder, ALinkOrAFileAtALevelIsNeverFollowed) {
    test::TempDir dir;
    sim::Machine m(dir.path());
    // A fixed clock lets test::set_aside find the moved link from the same millisecond value.
    m.set_time(SystemTime(std::chrono::milliseconds(1760000000123)));
    StoreContext ctx{m.files(), m.folders(), m.clock(), m.file_entries()};
    const Path marrowby = dir.path() / "ProgramData" / "Marrowby";
    const Path elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere / "did-ezodizo");
    spit(elsewhere / "did-ezodizo" / "audit.jsonl", "theirs");
    std::error_code ec;
    // Makes the top level a directory link to a folder that already holds a file at the would-be
    // data path.
    std::filesystem::create_directory_symlink(elsewhere, marrowby, ec);
    if (ec) GTEST_SKIP() << "the host makes no symbolic links here";

    auto opened = open_data_folder(ctx);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_EQ(opened->taken_back.size(), 1u);
    const Path link_aside = test::set_aside(marrowby, 1760000000123);
    // A link has no owner name recorded, so the third field is empty.
    EXPECT_EQ(opened->taken_back[0], (platform::TakenBack{platform::TakenBack::Found::Link, marrowby, "", link_aside}));
    EXPECT_EQ(platform::taken_back_text(opened->taken_back[0]),
              platform::path_to_utf8(marrowby) + " was a link: the link was moved aside to " +
                  platform::path_to_utf8(link_aside) +
                  " (what it led to was left alone) and the folder was made afresh");
    // The link itself was moved and is still a link, and a real folder now stands at its old path.
    EXPECT_TRUE(std::filesystem::is_symlink(link_aside));
    EXPECT_FALSE(std::filesystem::is_symlink(marrowby));
    EXPECT_TRUE(std::filesystem::is_directory(opened->path));
    EXPECT_EQ(slurp(elsewhere / "did-ezodizo" / "audit.jsonl"), "theirs");
    // The target's permissions still match the temporary folder's, so no access list was applied
    // through the link.
    EXPECT_EQ(std::filesystem::status(elsewhere).permissions(), std::filesystem::status(dir.path()).permissions());

    // Second phase: the deepest level, the data folder itself, is replaced by a file.
    const Path data = opened->path;
    std::filesystem::remove_all(data);
    spit(data, "a file in the folder's place");
    auto again = open_data_folder(ctx);
    ASSERT_TRUE(again) << again.error().message();
    const Path aside = test::set_aside(data, 1760000000123);
    ASSERT_EQ(again->taken_back.size(), 1u);
    // A file at a level is recorded as File and moved whole, its content intact, before the folder
    // is made.
    EXPECT_EQ(again->taken_back[0].found, platform::TakenBack::Found::File);
    EXPECT_EQ(again->taken_back[0].moved_to, aside);
    EXPECT_EQ(slurp(aside), "a file in the folder's place");
    EXPECT_TRUE(std::filesystem::is_directory(data));
}

TEST_F(StoreFile, DataFilePathCreatesTheFolder) {
    // On a fresh machine this call creates the data folder as a side effect.
    auto p = data_file_path(ctx, "history.json");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, folder() / "history.json");
    EXPECT_TRUE(std::filesystem::is_directory(folder()));

#ifndef _WIN32
    // Outside Windows, both created levels are expected to have owner_all alone: read, write and
    // execute for the owner and nothing for group or others.
    for (const Path& own : {folder().parent_path(), folder()}) {
        EXPECT_EQ(std::filesystem::status(own).permissions(), std::filesystem::perms::owner_all) << own;
    }
#endif

    // Without a program-data folder the call fails with the operating system's path-not-found
    // text.
    machine.folders().set_program_data(std::nullopt);
    auto failed = data_file_path(ctx, "history.json");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "The system cannot find the path specified. (os error 3)");
}

// A store file that the administrators do not own is never read: the load
// fails with the file's name and owner, and the file stays as it is.
TEST_F(StoreFile, WhatTheAdministratorsDoNotOwnIsNotLoaded) {
    place("history.json", R"({"version": 1, "n": 7})");
    {
        // A second FaultyFiles over the same files, used only to report a foreign owner for
        // history.json; the fixture's files and context stay unaffected.
        FaultyFiles planted{machine.files()};
        planted.set_owner("history.json", platform::FileOwner{"WORKSTATION\\mallory", false});
        StoreContext planted_ctx{planted, machine.folders(), machine.clock(), machine.file_entries()};
        auto loaded = load_json_store<Toy>(planted_ctx, "history.json", "history", "history-recovery.log", parse_toy);
        ASSERT_FALSE(loaded);
        // The message names the full path and the reported owner, and the unchanged bytes show
        // that the file was neither replaced nor moved aside.
        EXPECT_EQ(loaded.error().message(), platform::path_to_utf8(in_folder("history.json")) +
                                                " is owned by WORKSTATION\\mallory, not by SYSTEM or the "
                                                "Administrators");
        EXPECT_EQ(slurp(in_folder("history.json")), R"({"version": 1, "n": 7})");
    }
    // Through the fixture's context, which reports no foreign owner, the same file loads with n
    // equal to 7.
    EXPECT_EQ(expect_ok(load()).store, Toy{7});

    // A failing owner query makes the owner unknown; the load fails with that error instead of
    // loading.
    files.add({FileOp::Owner, "history.json"});
    auto unknown = load();
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Access is denied. (os error 5)");
}

TEST_F(StoreFile, MissingAndEmptyFilesStartEmptyAndStayUntouched) {
    // With no file the load succeeds with a default store and no quarantine; slurp gives
    // "<missing>" for an absent file, so the load created nothing.
    auto missing = load();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->store, Toy{});
    EXPECT_FALSE(missing->quarantined_to);
    EXPECT_EQ(slurp(folder() / "history.json"), "<missing>");

    // An empty file also counts as an empty store and is neither moved nor logged, unlike the
    // "only blanks" case below, which is moved aside.
    spit(folder() / "history.json", "");
    auto empty = load();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->quarantined_to);
    EXPECT_EQ(slurp(folder() / "history.json"), "");
    EXPECT_EQ(slurp(folder() / "history-recovery.log"), "<missing>");
}

TEST_F(StoreFile, ValidFileLoads) {
    std::filesystem::create_directories(folder());
    // Key order does not matter, and unknown keys and a trailing newline are accepted.
    spit(folder() / "history.json", "{\"n\": 7, \"extra\": [1], \"version\": 1}\n");
    auto r = load();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->store.n, 7u);
    EXPECT_FALSE(r->quarantined_to);
}

TEST_F(StoreFile, UnparsableFilesAreQuarantinedWithTheirRecoveryLine) {
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"only blanks", "  \n\n"},
        {"version 2", R"({"version": 2, "n": 1})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\": 1, \"n\": 1}"},
        {"truncated", R"({"version": 1, "n": )"},
        {"a byte that is not UTF-8", "{\"version\": 1, \"n\": \xFF}"},
        {"an overlong NUL", "\xC0\x80"},
    };
    // The clock moves on by one millisecond per case, so each move gets its own name: the first
    // case goes to history.json.broken-1700000000001.
    std::int64_t ms = 1'700'000'000'000;
    std::string expected_log;
    std::filesystem::create_directories(folder());
    for (const auto& c : cases) {
        at_time(++ms);
        // Rewrites the store each round, because the round before moved it away.
        spit(folder() / "history.json", c.content);
        auto r = load();
        // A corrupt store still loads successfully, as an empty store.
        ASSERT_TRUE(r) << c.name;
        Path moved = folder() / ("history.json.broken-" + std::to_string(ms));
        EXPECT_EQ(r->store, Toy{}) << c.name;
        EXPECT_EQ(r->quarantined_to, moved) << c.name;
        EXPECT_EQ(slurp(moved), c.content) << c.name;
        EXPECT_EQ(slurp(folder() / "history.json"), "<missing>") << c.name;
        // Each move appends one line, "<ms> corrupt-history-quarantined original=<path>
        // moved_to=<path>", in the order the moves happened.
        expected_log += std::to_string(ms) +
                        " corrupt-history-quarantined original=" + platform::path_to_utf8(folder() / "history.json") +
                        " moved_to=" + platform::path_to_utf8(moved) + "\n";
    }
    EXPECT_EQ(slurp(folder() / "history-recovery.log"), expected_log);
}

// The newest quarantine of a store still in its folder, by its time's value;
// names that only look alike are not quarantines of it.
TEST_F(StoreFile, TheNewestQuarantineStillThereIsFound) {
    std::filesystem::create_directories(folder());
    const Path store = folder() / "history.json";
    EXPECT_EQ(newest_quarantine(machine.files(), store), std::nullopt) << "none yet";
    // None of these counts: an empty number, non-digits, another name before the store's, another
    // store's name, a minus sign, and another suffix.
    for (const char* name : {"history.json.broken-", "history.json.broken-12a", "xhistory.json.broken-5",
                             "hid-policy.json.broken-99999", "history.json.broken--1", "history.json.bak"})
        spit(folder() / name, "");
    EXPECT_EQ(newest_quarantine(machine.files(), store), std::nullopt) << "look-alikes only";
    spit(folder() / "history.json.broken-999", "x");
    EXPECT_EQ(newest_quarantine(machine.files(), store), folder() / "history.json.broken-999");
    spit(folder() / "history.json.broken-1000", "x");
    spit(folder() / "history.json.broken-0", "x");
    // Names are compared by numeric value: 1000 wins over 999 even though "999" sorts after "1000"
    // as text.
    EXPECT_EQ(newest_quarantine(machine.files(), store), folder() / "history.json.broken-1000") << "by value";
    // Only copies still in the folder count, so removing the newest brings back the next one.
    std::filesystem::remove(folder() / "history.json.broken-1000");
    EXPECT_EQ(newest_quarantine(machine.files(), store), folder() / "history.json.broken-999");
}

TEST_F(StoreFile, ClockBefore1970QuarantinesUnderZero) {
    // A time before 1970 gives the stamp 0 in both the file name and the log line.
    at_time(-1234);
    std::filesystem::create_directories(folder());
    spit(folder() / "history.json", "nonsense");
    auto r = load();
    ASSERT_TRUE(r);
    EXPECT_EQ(slurp(folder() / "history.json.broken-0"), "nonsense");
    EXPECT_EQ(slurp(folder() / "history-recovery.log"),
              "0 corrupt-history-quarantined original=" + platform::path_to_utf8(folder() / "history.json") +
                  " moved_to=" + platform::path_to_utf8(folder() / "history.json.broken-0") + "\n");
}

TEST_F(StoreFile, QuarantineCollisionKeepsTheEarlierCopy) {
    // At -1 ms the stamp is again 0, so the move would land on the existing broken-0 copy.
    at_time(-1);
    std::filesystem::create_directories(folder());
    spit(folder() / "history.json.broken-0", "earlier");
    spit(folder() / "history.json", "later");
    auto r = load();
    // The rename that may not replace fails, both files keep their content, and no log line is
    // written.
    ASSERT_FALSE(r);
    EXPECT_EQ(slurp(folder() / "history.json.broken-0"), "earlier");
    EXPECT_EQ(slurp(folder() / "history.json"), "later");
    EXPECT_EQ(slurp(folder() / "history-recovery.log"), "<missing>");
}

TEST_F(StoreFile, LoadFailuresAreReturned) {
    std::filesystem::create_directories(folder());
    // Garbage content sends every case down the quarantine path.
    spit(folder() / "history.json", "garbage");
    struct Case {
        FileOp op;
        const char* suffix;
        bool moved;
    } cases[] = {
        {FileOp::Open, "history.json", false},         {FileOp::Size, "history.json", false},
        {FileOp::Read, "history.json", false},         {FileOp::RenameNoReplace, "history.json", false},
        {FileOp::Open, "history-recovery.log", true},  {FileOp::Write, "history-recovery.log", true},
        {FileOp::Flush, "history-recovery.log", true},
    };
    // The clock moves on per case, so each possible quarantine has its own name to check.
    std::int64_t ms = 10;
    for (const auto& c : cases) {
        at_time(++ms);
        // A case that got as far as the move took the store away, so it is rewritten before the
        // next case.
        if (!std::filesystem::exists(folder() / "history.json")) spit(folder() / "history.json", "garbage");
        files.add({c.op, c.suffix});
        auto r = load();
        ASSERT_FALSE(r) << c.suffix;
        EXPECT_EQ(r.error().message(), "Access is denied. (os error 5)");
        // Faults on the store itself strike before the move, so no broken copy exists; faults on
        // the recovery log strike after it, so the store is already moved under that millisecond's
        // name even though the load fails.
        EXPECT_EQ(std::filesystem::exists(folder() / ("history.json.broken-" + std::to_string(ms))), c.moved)
            << c.suffix;
    }
}

TEST_F(StoreFile, AtomicSaveReplacesAndRemovesAStaleTemporary) {
    std::filesystem::create_directories(folder());
    Path store = folder() / "history.json";
    spit(store, "old");
    // A leftover longer than the new content shows that the temporary file is removed first,
    // leaving none of its old bytes behind.
    spit(folder() / "history.json.tmp", "stale leftover of a failed save, longer than the new content");
    ASSERT_TRUE(write_atomic(files, store, "{\n  \"version\": 1\n}"));
    EXPECT_EQ(slurp(store), "{\n  \"version\": 1\n}");
    EXPECT_EQ(slurp(folder() / "history.json.tmp"), "<missing>");
    // The store is replaced only by the rename, after the temporary file is written and flushed,
    // and then the data folder is flushed.
    EXPECT_EQ(files.calls(), (std::vector<std::string>{"remove history.json.tmp", "open history.json.tmp",
                                                       "write history.json.tmp", "flush history.json.tmp",
                                                       "rename_replace history.json.tmp", "flush_folder did-ezodizo"}));
}

TEST_F(StoreFile, AtomicSaveFailuresKeepTheOldStore) {
    std::filesystem::create_directories(folder());
    Path store = folder() / "history.json";
    struct Case {
        test::Fault fault;
        const char* message;
        bool tmp_left;
    } cases[] = {
        {{FileOp::Open, "history.json.tmp"}, "Access is denied. (os error 5)", false},
        {{FileOp::Write, "history.json.tmp"}, "Access is denied. (os error 5)", true},
        {{FileOp::Write, "history.json.tmp", Error::os(5, "x"), true}, "failed to write whole buffer", true},
        {{FileOp::Flush, "history.json.tmp"}, "Access is denied. (os error 5)", true},
        {{FileOp::RenameReplace, "history.json.tmp"}, "Access is denied. (os error 5)", true},
    };
    for (const auto& c : cases) {
        spit(store, "old");
        // Each case starts from the old store and no temporary file; only a failed open leaves
        // none behind.
        std::filesystem::remove(folder() / "history.json.tmp");
        files.add(c.fault);
        auto r = write_atomic(files, store, "new");
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(slurp(store), "old");
        EXPECT_EQ(std::filesystem::exists(folder() / "history.json.tmp"), c.tmp_left) << c.message;
    }
    // Failures that the sequence ignores.
    files.add({FileOp::Remove, "history.json.tmp"});
    // A failed removal of a stale temporary file and a failed folder flush both leave the save
    // reported as a success.
    files.add({FileOp::FlushFolder, ""});
    ASSERT_TRUE(write_atomic(files, store, "new"));
    EXPECT_EQ(slurp(store), "new");
}

}  // namespace
}  // namespace mwb::records
