#include "records/store_file.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "platform/sim/machine.hpp"
#include "records/store_fixture.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace mwb::records {
namespace {

using test::FaultyFiles;
using test::FileOp;
using test::slurp;
using test::spit;

// A toy store: {"version": 1, "n": <u32>}.
struct Toy {
    std::uint32_t n = 0;
    bool operator==(const Toy&) const = default;
};

Result<Toy> parse_toy(std::string_view text) {
    return parse_versioned_store<Toy>(text, "n", [](json::Reader& r, Toy& toy) { return r.read(toy.n); });
}

class StoreFile : public StoreFixture {
protected:
    Result<LoadedStore<Toy>> load() {
        return load_json_store<Toy>(ctx, "history.json", "history", "history-recovery.log", parse_toy);
    }
};

// The data folder is the system's program-data folder's, whatever PROGRAMDATA
// says: any process of the user may set it for the next elevated one.
TEST(DataFolder, ComesFromTheSystemNotFromTheEnvironment) {
    test::TempDir dir;
    sim::Machine m(dir.path());
    FaultyFiles files{m.files()};
    StoreContext ctx{files, m.folders(), m.clock(), m.file_entries()};
    std::filesystem::create_directories(dir.path() / "planted");
    m.set_env("PROGRAMDATA", platform::path_to_utf8(dir.path() / "planted"));

    EXPECT_EQ(data_folder(m.folders()), dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo");
    auto p = data_file_path(ctx, "history.json");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo" / "history.json");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "planted"));

    m.folders().set_program_data(std::nullopt);
    EXPECT_FALSE(data_folder(m.folders()));
    EXPECT_FALSE(data_file_path(ctx, "history.json"));
}

// Every level from the program-data folder down is checked before anything
// in the data folder is used; the first that fails is named.
TEST(DataFolder, EveryLevelIsCheckedAndTheFailingOneNamed) {
    enum class Plant : std::uint8_t {
        OtherOwner,
        Link,
        File,
        Missing
    };
    const struct {
        const char* level;  // below the machine's root
        Plant plant;
        const char* expected;  // "{}" stands for the level's full path
    } cases[] = {
        {"ProgramData", Plant::OtherOwner,
         "folder {} is owned by EXAMINER-PC\\examiner, not by SYSTEM or the Administrators"},
        {"ProgramData/Marrowby", Plant::OtherOwner,
         "folder {} is owned by EXAMINER-PC\\examiner, not by SYSTEM or the Administrators"},
        {"ProgramData/Marrowby/did-ezodizo", Plant::OtherOwner,
         "folder {} is owned by EXAMINER-PC\\examiner, not by SYSTEM or the Administrators"},
        {"ProgramData", Plant::Missing, "folder {} does not exist"},
        {"ProgramData/Marrowby", Plant::Link, "folder {} is a link or a file, not a folder"},
        {"ProgramData/Marrowby/did-ezodizo", Plant::Link, "folder {} is a link or a file, not a folder"},
        {"ProgramData/Marrowby", Plant::File, "folder {} is a link or a file, not a folder"},
        {"ProgramData/Marrowby/did-ezodizo", Plant::File, "folder {} is a link or a file, not a folder"},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (c.plant == Plant::Link) continue;  // Wine makes no symbolic links
#endif
        SCOPED_TRACE(c.level);
        test::TempDir dir;
        sim::Machine m(dir.path());
        FaultyFiles files{m.files()};
        StoreContext ctx{files, m.folders(), m.clock(), m.file_entries()};
        const Path level = (dir.path() / c.level).make_preferred();
        const Path elsewhere = dir.path() / "elsewhere";
        std::filesystem::create_directories(elsewhere);
        std::filesystem::create_directories(level.parent_path());
        switch (c.plant) {
            case Plant::OtherOwner:
                std::filesystem::create_directories(level);
                m.file_entries().set_owner(level, "EXAMINER-PC\\examiner");
                break;
            case Plant::Link:
                std::filesystem::create_directory_symlink(elsewhere, level);
                break;
            case Plant::File:
                spit(level, "");
                break;
            case Plant::Missing:
                std::filesystem::remove_all(level);
                break;
        }
        auto p = data_file_path(ctx, "history.json");
        ASSERT_FALSE(p);
        std::string expected = c.expected;
        expected.replace(expected.find("{}"), 2, platform::path_to_utf8(level));
        EXPECT_EQ(p.error().message(), expected);
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));  // nothing made through the link
    }
}

TEST_F(StoreFile, DataFilePathCreatesTheFolder) {
    auto p = data_file_path(ctx, "history.json");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, folder() / "history.json");
    EXPECT_TRUE(std::filesystem::is_directory(folder()));

#ifndef _WIN32
    for (const Path& own : {folder().parent_path(), folder()}) {
        EXPECT_EQ(std::filesystem::status(own).permissions(), std::filesystem::perms::owner_all) << own;
    }
#endif

    std::filesystem::remove_all(folder());
    files.add({FileOp::CreateAdminFolder, "did-ezodizo"});
    auto failed = data_file_path(ctx, "history.json");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Access is denied. (os error 5)");
}

// A folder or store file that the administrators do not own is never read:
// the load fails with the file's name and owner, and the file stays as it is.
TEST_F(StoreFile, WhatTheAdministratorsDoNotOwnIsNotLoaded) {
    place("history.json", R"({"version": 1, "n": 7})");
    const struct {
        const char* planted;
        Path named;
    } cases[] = {
        {"Marrowby", folder().parent_path()},
        {"did-ezodizo", folder()},
        {"history.json", in_folder("history.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        FaultyFiles planted{machine.files()};
        planted.set_owner(c.planted, platform::FileOwner{"WORKSTATION\\mallory", false});
        StoreContext planted_ctx{planted, machine.folders(), machine.clock(), machine.file_entries()};
        auto loaded = load_json_store<Toy>(planted_ctx, "history.json", "history", "history-recovery.log", parse_toy);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), platform::path_to_utf8(c.named) +
                                                " is owned by WORKSTATION\\mallory, not by the administrators; "
                                                "it was not loaded");
        EXPECT_EQ(slurp(in_folder("history.json")), R"({"version": 1, "n": 7})");
    }
    EXPECT_EQ(expect_ok(load()).store, Toy{7});

    files.add({FileOp::Owner, "history.json"});
    auto unknown = load();
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Access is denied. (os error 5)");
}

TEST_F(StoreFile, MissingAndEmptyFilesStartEmptyAndStayUntouched) {
    auto missing = load();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->store, Toy{});
    EXPECT_FALSE(missing->quarantined_to);
    EXPECT_EQ(slurp(folder() / "history.json"), "<missing>");

    spit(folder() / "history.json", "");
    auto empty = load();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->quarantined_to);
    EXPECT_EQ(slurp(folder() / "history.json"), "");
    EXPECT_EQ(slurp(folder() / "history-recovery.log"), "<missing>");
}

TEST_F(StoreFile, ValidFileLoads) {
    std::filesystem::create_directories(folder());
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
    std::int64_t ms = 1'700'000'000'000;
    std::string expected_log;
    std::filesystem::create_directories(folder());
    for (const auto& c : cases) {
        at_time(++ms);
        spit(folder() / "history.json", c.content);
        auto r = load();
        ASSERT_TRUE(r) << c.name;
        Path moved = folder() / ("history.json.broken-" + std::to_string(ms));
        EXPECT_EQ(r->store, Toy{}) << c.name;
        EXPECT_EQ(r->quarantined_to, moved) << c.name;
        EXPECT_EQ(slurp(moved), c.content) << c.name;
        EXPECT_EQ(slurp(folder() / "history.json"), "<missing>") << c.name;
        expected_log += std::to_string(ms) +
                        " corrupt-history-quarantined original=" + platform::path_to_utf8(folder() / "history.json") +
                        " moved_to=" + platform::path_to_utf8(moved) + "\n";
    }
    EXPECT_EQ(slurp(folder() / "history-recovery.log"), expected_log);
}

TEST_F(StoreFile, ClockBefore1970QuarantinesUnderZero) {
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
    at_time(-1);
    std::filesystem::create_directories(folder());
    spit(folder() / "history.json.broken-0", "earlier");
    spit(folder() / "history.json", "later");
    auto r = load();
    ASSERT_FALSE(r);
    EXPECT_EQ(slurp(folder() / "history.json.broken-0"), "earlier");
    EXPECT_EQ(slurp(folder() / "history.json"), "later");
    EXPECT_EQ(slurp(folder() / "history-recovery.log"), "<missing>");
}

TEST_F(StoreFile, LoadFailuresAreReturned) {
    std::filesystem::create_directories(folder());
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
    std::int64_t ms = 10;
    for (const auto& c : cases) {
        at_time(++ms);
        if (!std::filesystem::exists(folder() / "history.json")) spit(folder() / "history.json", "garbage");
        files.add({c.op, c.suffix});
        auto r = load();
        ASSERT_FALSE(r) << c.suffix;
        EXPECT_EQ(r.error().message(), "Access is denied. (os error 5)");
        EXPECT_EQ(std::filesystem::exists(folder() / ("history.json.broken-" + std::to_string(ms))), c.moved)
            << c.suffix;
    }
}

TEST_F(StoreFile, AtomicSaveReplacesAndRemovesAStaleTemporary) {
    std::filesystem::create_directories(folder());
    Path store = folder() / "history.json";
    spit(store, "old");
    spit(folder() / "history.json.tmp", "stale leftover of a failed save, longer than the new content");
    ASSERT_TRUE(write_atomic(files, store, "{\n  \"version\": 1\n}"));
    EXPECT_EQ(slurp(store), "{\n  \"version\": 1\n}");
    EXPECT_EQ(slurp(folder() / "history.json.tmp"), "<missing>");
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
    files.add({FileOp::FlushFolder, ""});
    ASSERT_TRUE(write_atomic(files, store, "new"));
    EXPECT_EQ(slurp(store), "new");
}

}  // namespace
}  // namespace mwb::records
