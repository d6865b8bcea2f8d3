#include "app/single_instance.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "audit_log/verify_chain.hpp"
#include "device_control/storage_policy.hpp"
#include "platform/sim/machine.hpp"
#include "support/other_owner.hpp"
#include "support/temp_dir.hpp"

namespace mwb::app {
namespace {

TEST(SingleInstance, ASecondStartOnTheSameDataFolderIsRefused) {
    mwb::test::TempDir dir;
    sim::Machine machine(dir.path());
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    auto& locks = machine.file_entries().instance_locks();
    const std::string folder = platform::path_to_utf8(dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo");

    auto first = claim_data_folder(locks, ctx);
    EXPECT_FALSE(first.refusal);
    ASSERT_NE(first.lock, nullptr);

    // Asked for again every 100 ms for 2 s before the start is refused.
    std::vector<std::chrono::milliseconds> pauses;
    auto second = claim_data_folder(locks, ctx, nullptr, [&](std::chrono::milliseconds p) { pauses.push_back(p); });
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_EQ(second.refusal, "Another Marrowby USB Write Blocker is already running on the data folder " + folder +
                                  ". Only one may write its audit trail; this one did not start.");
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(20, std::chrono::milliseconds(100)));

    // A holder that lets go within the 2 s (a backup agent, a virus scanner)
    // does not refuse the start.
    int waited = 0;
    auto late = claim_data_folder(locks, ctx, nullptr, [&](std::chrono::milliseconds) {
        if (++waited == 19) first.lock.reset();
    });
    EXPECT_FALSE(late.refusal);
    ASSERT_NE(late.lock, nullptr);
    EXPECT_EQ(waited, 19);
    first.lock = std::move(late.lock);

    // Another data folder is another program's.
    sim::Machine other(dir.path() / "other");
    records::StoreContext other_ctx{other.files(), other.folders(), other.clock(), other.file_entries()};
    EXPECT_FALSE(claim_data_folder(other.file_entries().instance_locks(), other_ctx).refusal);

    first.lock.reset();
    auto after = claim_data_folder(locks, ctx);
    EXPECT_FALSE(after.refusal);
    EXPECT_NE(after.lock, nullptr);
}

// A program-data folder someone else controls holds no trail of the run and
// takes no lock there: its owner could hold the lock to keep the program
// from starting.
TEST(SingleInstance, ARefusedDataFolderIsNotLocked) {
    mwb::test::TempDir dir;
    sim::Machine machine(dir.path());
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    const platform::Path program_data = dir.path() / "ProgramData";
    if (!mwb::test::give_to_other_user(program_data)) GTEST_SKIP() << "the host cannot give a folder to another user";

    auto claim = claim_data_folder(machine.file_entries().instance_locks(), ctx);
    EXPECT_FALSE(claim.refusal);
    EXPECT_EQ(claim.lock, nullptr);
    EXPECT_FALSE(std::filesystem::exists(program_data / "Marrowby"));
}

// Every file in the data folder is the administrators' alone: a standard
// user can neither open the lock nor the log, so holding either open
// between two runs (no sharing) cannot stop the next start. Under the
// access lists the folders had before, which let the Users read, the same
// hold did.
TEST(SingleInstance, AReaderCannotHoldTheLockOrTheLogAgainstAStart) {
    mwb::test::TempDir dir;
    sim::Machine machine(dir.path());
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    auto& entries = machine.file_entries();
    const platform::Path data = dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo";
    {
        auto first = claim_data_folder(entries.instance_locks(), ctx);
        ASSERT_NE(first.lock, nullptr);
        mwb::test::spit(data / "audit.jsonl", "");
    }
    for (const platform::Path& level : {data.parent_path(), data}) {
        EXPECT_EQ(entries.access_list(level), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    }
    for (const char* name : {"instance.lock", "audit.jsonl"}) {
        auto held = entries.open_as_user(data / name);
        ASSERT_FALSE(held) << name;
        EXPECT_EQ(held.error().os_code(), 5) << name;
    }
    auto second = claim_data_folder(entries.instance_locks(), ctx);
    EXPECT_FALSE(second.refusal);
    EXPECT_NE(second.lock, nullptr);
    second.lock.reset();

    // The lists of before: the Users could read every file.
    entries.set_access_list(data, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)");
    auto held = entries.open_as_user(data / "instance.lock");
    ASSERT_TRUE(held) << held.error().message();
    // What the claim sets again happens before the lock: the hold, made
    // before, keeps the program out.
    auto stopped = claim_data_folder(entries.instance_locks(), ctx, nullptr, [](std::chrono::milliseconds) {});
    EXPECT_EQ(stopped.lock, nullptr);
    EXPECT_TRUE(stopped.refusal);
}

// The claim makes the signing key's folder and the children's temporary
// folder as administrators' folders; a link found at one is removed (what it
// led to left alone), a folder another user made is taken back, and both
// are among the levels the start audits.
TEST(SingleInstance, TheDataFoldersOwnFoldersAreTheAdministrators) {
    mwb::test::TempDir dir;
    sim::Machine machine(dir.path());
    machine.set_time(SystemTime(std::chrono::milliseconds(1760000000123)));
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    auto& entries = machine.file_entries();
    const platform::Path data = dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo";
    const platform::Path temp = data / "tmp";
    const platform::Path keys = data / "keys";
    {
        auto first = claim_data_folder(entries.instance_locks(), ctx);
        ASSERT_NE(first.lock, nullptr);
        EXPECT_EQ(first.temp_folder, temp);
        EXPECT_TRUE(first.taken_back.empty());
        EXPECT_EQ(entries.access_list(temp), platform::admin_folder_access);
        EXPECT_EQ(entries.access_list(keys), platform::admin_folder_access);
    }
    const platform::Path outside = dir.path() / "outside";
    std::filesystem::create_directory(outside);
    std::filesystem::remove(keys);
    std::error_code ec;
    std::filesystem::create_directory_symlink(outside, keys, ec);
    if (ec) GTEST_SKIP() << "the host makes no symbolic links here";
    std::filesystem::remove(temp);
    std::filesystem::create_directory(temp);
    mwb::test::spit(temp / "planted.ps1", "evil");
    if (!mwb::test::give_to_other_user(temp)) GTEST_SKIP() << "the host cannot give a folder to another user";

    auto claim = claim_data_folder(entries.instance_locks(), ctx);
    ASSERT_NE(claim.lock, nullptr);
    EXPECT_EQ(claim.temp_folder, temp);
    const platform::Path quarantine = mwb::test::set_aside(temp, 1760000000123);
    EXPECT_EQ(claim.taken_back,
              (std::vector<platform::TakenBack>{
                  {platform::TakenBack::Found::Link, keys, "", mwb::test::set_aside(keys, 1760000000123)},
                  {platform::TakenBack::Found::ForeignFolder, temp, "nobody", quarantine}}));
    EXPECT_EQ(mwb::test::slurp(quarantine / "planted.ps1"), "evil");
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    EXPECT_EQ(entries.access_list(temp), platform::admin_folder_access);
    EXPECT_FALSE(std::filesystem::is_symlink(keys));
    EXPECT_EQ(entries.access_list(keys), platform::admin_folder_access);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

class DataFolderMadeFirst : public test::AppFixture {};

// The data folder made first by a standard user: the start sets it aside
// whole, a fresh audit log begins whose second entry,
// right after SessionStart, records the takeover, and the posture card says
// what was done. Nothing planted is read: the forged log's chain is not
// continued.
TEST_F(DataFolderMadeFirst, IsTakenBackAuditedAndShown) {
    at_time(1760000000123);
    const platform::Path marrowby = dir.path() / "ProgramData" / "Marrowby";
    place(
        "audit.jsonl",
        R"({"sequence":41,"timestamp_unix_ms":1,"event":{"kind":"session_end"},"prev_hash":"x","hash":"y","signature":"z"})"
        "\n");
    place("history.json", R"({"version": 1, "records": []})");
    if (!mwb::test::give_to_other_user(marrowby)) GTEST_SKIP() << "the host cannot give a folder to another user";
    std::string bytes(4, '\0');
    bytes[0] = 1;
    machine.registry().set(storage_device_policies_key, write_protect_value, {platform::reg_dword, bytes});

    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    auto claim = claim_data_folder(machine.file_entries().instance_locks(), ctx);
    ASSERT_FALSE(claim.refusal);
    ASSERT_NE(claim.lock, nullptr);
    const platform::Path quarantine = mwb::test::set_aside(marrowby, 1760000000123);
    ASSERT_EQ(claim.taken_back.size(), 1u);

    app = std::make_unique<App>(access(), wake, claim.taken_back);
    finish_loading();
    const std::string taken_text =
        platform::path_to_utf8(marrowby) +
        " was owned by nobody, not by SYSTEM or the Administrators: it was moved aside whole to " +
        platform::path_to_utf8(quarantine) + " and the folder was made afresh";
    const StoreStatus expected{"The data folder had been made by someone else: " + taken_text, false};
    EXPECT_EQ(app->stores.data_folder_status, expected);
    close();
    EXPECT_EQ(audit_events(), (std::vector<audit::AuditEvent>{
                                  test::session_start(),
                                  audit::BlockFailed{"data-folder:" + platform::path_to_utf8(marrowby), 0, taken_text},
                                  audit::PanicLockdownEnabled{"auto-on-startup"}, audit::SessionEnd{}}));
    EXPECT_EQ(audit::verify_chain(machine.files(), audit_path()), 4u);
    EXPECT_EQ(mwb::test::slurp(quarantine / "did-ezodizo" / "history.json"), R"({"version": 1, "records": []})");
    EXPECT_NE(mwb::test::slurp(quarantine / "did-ezodizo" / "audit.jsonl").find("\"sequence\":41"), std::string::npos);
}

// A start cut short at any step of setting a foreign data folder aside, or
// an older version's take-over in place cut short (the folder the
// administrators', the user's files still in it): the next start's audit
// log opens, records what it set aside right after SessionStart, and
// nothing of the user's is left in the data folder.
class StartCutShort : public test::AppFixture {
protected:
    const platform::Path program_data = dir.path() / "ProgramData";
    const platform::Path marrowby = program_data / "Marrowby";
    const platform::Path data = marrowby / "did-ezodizo";
    const std::string planted_log =
        R"({"sequence":41,"timestamp_unix_ms":1,"event":{"kind":"session_end"},"prev_hash":"x","hash":"y","signature":"z"})"
        "\n";

    StartCutShort() { at_time(1760000000123); }

    // `taken_texts`: what the start must say it set aside ({aside}: the
    // name it chose).
    void start_and_check(const std::vector<std::string>& taken_texts) {
        records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
        auto claim = claim_data_folder(machine.file_entries().instance_locks(), ctx);
        ASSERT_FALSE(claim.refusal);
        ASSERT_NE(claim.lock, nullptr);
        ASSERT_EQ(claim.taken_back.size(), taken_texts.size());
        std::vector<audit::AuditEvent> expected{test::session_start()};
        for (std::size_t i = 0; i < taken_texts.size(); ++i) {
            std::string text = taken_texts[i];
            text.replace(text.find("{aside}"), 7, platform::path_to_utf8(claim.taken_back[i].moved_to));
            EXPECT_EQ(platform::taken_back_text(claim.taken_back[i]), text);
            expected.push_back(
                audit::BlockFailed{"data-folder:" + platform::path_to_utf8(claim.taken_back[i].level), 0, text});
        }
        expected.push_back(audit::SessionEnd{});
        app = std::make_unique<App>(access(), wake, claim.taken_back);
        finish_loading();
        app->on_exit();
        EXPECT_EQ(audit_events(), expected);
        EXPECT_EQ(audit::verify_chain(machine.files(), audit_path()), expected.size());
        // What is the user's is kept only under the names it was set aside
        // under, which nothing reads.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(marrowby)) {
            if (entry.path().filename().string().find(".quarantine-") != std::string::npos) continue;
            EXPECT_TRUE(machine.file_entries().examine(entry.path())->owner->trusted) << entry.path();
        }
    }
};

TEST_F(StartCutShort, BeforeTheFirstStep) {
    place("audit.jsonl", planted_log);
    place("history.json", R"({"version": 1, "records": []})");
    for (const platform::Path& p : {marrowby, data, data / "audit.jsonl", data / "history.json"}) {
        if (!mwb::test::give_to_other_user(p)) GTEST_SKIP() << "the host cannot give a file to another user";
    }
    start_and_check({platform::path_to_utf8(marrowby) +
                     " was owned by nobody, not by SYSTEM or the Administrators: it was moved aside whole to {aside} "
                     "and the folder was made afresh"});
}

TEST_F(StartCutShort, AfterTheLevelWasSetAside) {
    place("audit.jsonl", planted_log);
    const platform::Path aside = program_data / "Marrowby.quarantine-1-0000000000000001";
    std::filesystem::rename(marrowby, aside);
    if (!mwb::test::give_to_other_user(aside)) GTEST_SKIP() << "the host cannot give a file to another user";
    start_and_check({});
}

TEST_F(StartCutShort, AnOlderTakeOverInPlaceBeforeTheFilesWereMoved) {
    place("audit.jsonl", planted_log);
    place("history.json", R"({"version": 1, "records": []})");
    for (const platform::Path& p : {data / "audit.jsonl", data / "history.json"}) {
        if (!mwb::test::give_to_other_user(p)) GTEST_SKIP() << "the host cannot give a file to another user";
    }
    // The listing's order is the file system's.
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        texts.push_back(platform::path_to_utf8(entry.path()) +
                        " was owned by nobody, not by SYSTEM or the Administrators: it was moved aside to {aside} and "
                        "is not used");
    }
    start_and_check(texts);
}

}  // namespace
}  // namespace mwb::app
