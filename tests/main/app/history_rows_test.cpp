/*
 * Tests the history actions and the rows cache against a simulated machine whose file layer can be
 * told to fail chosen operations. Each test starts from a freshly loaded store holding two
 * sightings: A, then B five seconds later. apply_history_changes takes an ordered list of (key,
 * policy or forget) changes. It sets a status message when a save fails and reports whitelistings
 * through a callback, which the fixture collects in order. HistoryRows is checked to list the
 * store's records most recent first, to reflect a new sighting at the next update, and to re-list
 * after invalidate.
 */
#include "app/history_rows.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace mwb::app {
namespace {

using records::Policy;

class HistoryActions : public ::testing::Test {
protected:
    HistoryActions() {
        // The clock starts at 1,700,000,000 s, so A's last_seen is that value and B's is 5 s
        // later, which puts B first in the rows.
        machine.set_time(SystemTime(std::chrono::seconds(1'700'000'000)));
        auto loaded = records::load_history(ctx);
        EXPECT_TRUE(loaded);
        if (loaded) store = std::move(*loaded);
        EXPECT_FALSE(records::note_arrival(ctx, store, a, "A", "", "AAA").save_error);
        machine.advance(std::chrono::seconds(5));
        EXPECT_FALSE(records::note_arrival(ctx, store, b, "B", "", "BBB").save_error);
    }

    test::TempDir dir;
    sim::Machine machine{dir.path()};
    test::FaultyFiles files{machine.files()};
    // Every store read and write goes through the faulty-files wrapper, so a fault added to files
    // makes the next matching file operation fail.
    records::StoreContext ctx{files, machine.folders(), machine.clock(), machine.file_entries()};
    records::HistoryStore store;
    std::optional<StoreStatus> status;
    std::vector<audit::AuditEvent> audited;
    // Events are appended in the order the actions report them, so tests compare the whole
    // sequence, including its order.
    std::function<void(audit::AuditEvent)> record_audit = [this](audit::AuditEvent e) {
        audited.push_back(std::move(e));
    };
    const DeviceKey a = DeviceKey::serial("AAA");
    const DeviceKey b = DeviceKey::serial("BBB");
};

TEST_F(HistoryActions, PoliciesFirstThenForgets) {
    // FORGET clicked on A before RW on A: the policy is set, then A is gone.
    apply_history_changes(ctx, store, status,
                          {{a, std::nullopt}, {a, Policy::WhitelistReadWrite}, {b, Policy::AutoBlock}}, record_audit);
    // No failure leaves the status empty; the forget of A listed first still wins over its later
    // read-write policy.
    EXPECT_FALSE(status);
    EXPECT_FALSE(store.records.contains(a));
    EXPECT_EQ(store.records.at(b).policy, Policy::AutoBlock);
    // Reloading from disk shows that the saved file holds B alone.
    auto saved = records::load_history(ctx);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->records.size(), 1u);
}

// A whitelist whose save failed is audited as the failure and never applies:
// neither in the run nor through a later save of another change.
TEST_F(HistoryActions, AFailedSaveIsShownAuditedAsTheFailureAndUndoneWhileTheRestStillApplies) {
    const DeviceKey unseen = DeviceKey::composite(0x951, 0x1666, 4);
    // Each fault fails one open of a .tmp file; the checks below show they are taken by the saves
    // of A and of the unseen key, while B's save goes through.
    files.add({test::FileOp::Open, ".tmp"});
    files.add({test::FileOp::Open, ".tmp"});
    apply_history_changes(
        ctx, store, status,
        {{a, Policy::WhitelistReadWrite}, {unseen, Policy::WhitelistReadOnly}, {b, Policy::AutoBlock}}, record_audit);
    const std::string error = Error::os(5, "Access is denied.").message();
    EXPECT_EQ(status, "policy save failed: " + error);
    // A falls back to Ask and the unseen key gets no record, so neither failed whitelisting
    // applies in memory.
    EXPECT_EQ(store.records.at(a).policy, Policy::Ask);
    EXPECT_FALSE(store.records.contains(unseen));
    // A failed whitelisting is audited as whitelist-failed with the key's printed form and the
    // error; the flag is true for read-write and false for read-only. The composite key prints
    // 0x951 and 0x1666 in decimal as 2385 and 5734.
    EXPECT_EQ(audited,
              (std::vector<audit::AuditEvent>{
                  audit::DeviceWhitelisted{"whitelist-failed:Serial(\"AAA\") (" + error + ")", true},
                  audit::DeviceWhitelisted{
                      "whitelist-failed:Composite { vid: 2385, pid: 5734, disk_number: 4 } (" + error + ")", false},
              }));
    EXPECT_EQ(store.records.at(b).policy, Policy::AutoBlock);
    auto saved = records::load_history(ctx);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->records.at(a).policy, Policy::Ask) << "B's save carried no undone policy of A";
    EXPECT_EQ(saved->records.at(b).policy, Policy::AutoBlock);
    EXPECT_FALSE(saved->records.contains(unseen));

    // One more open fault makes the forget fail: the status reports it, yet A is already gone from
    // the store in memory.
    files.add({test::FileOp::Open, ".tmp"});
    apply_history_changes(ctx, store, status, {{a, std::nullopt}}, record_audit);
    EXPECT_EQ(status, "forget failed: " + error);
    EXPECT_FALSE(store.records.contains(a));
}

// Read-only and read-write are whitelistings; a policy set again changes
// nothing and writes nothing; Ask, AutoBlock and forget have no event kind.
TEST_F(HistoryActions, WhitelistingsAreAuditedAsTheyChange) {
    const DeviceKey unseen = DeviceKey::composite(0x951, 0x1666, 4);
    // The repeated read-write on A yields one event, and only whitelist changes are audited. The
    // unseen key, which has no record yet, is still audited.
    apply_history_changes(ctx, store, status,
                          {{a, Policy::WhitelistReadWrite},
                           {a, Policy::WhitelistReadWrite},
                           {b, Policy::WhitelistReadOnly},
                           {a, Policy::WhitelistReadOnly},
                           {unseen, Policy::WhitelistReadOnly},
                           {b, Policy::AutoBlock},
                           {a, Policy::Ask},
                           {b, std::nullopt}},
                          record_audit);
    EXPECT_FALSE(status);
    using audit::DeviceWhitelisted;
    EXPECT_EQ(audited, (std::vector<audit::AuditEvent>{
                           DeviceWhitelisted{"Serial(\"AAA\")", true},
                           DeviceWhitelisted{"Serial(\"BBB\")", false},
                           DeviceWhitelisted{"Serial(\"AAA\")", false},
                           DeviceWhitelisted{"Composite { vid: 2385, pid: 5734, disk_number: 4 }", false},
                       }));
}

TEST_F(HistoryActions, RowsFollowTheStoreMostRecentFirst) {
    HistoryRows cache;
    // update returns references into the cache; first[0] is B because it was seen 5 s after A.
    const auto& first = cache.update(store);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->key, b);
    EXPECT_EQ(first[1]->last_model, "A");
    EXPECT_EQ(first[1]->last_seen, 1'700'000'000);

    // A sighting of A moves it first; a policy change shows at once.
    machine.advance(std::chrono::seconds(5));
    // A second sighting of A moves it ahead of B, replaces its model with A2 and raises times_seen
    // to 2.
    EXPECT_FALSE(records::note_arrival(ctx, store, a, "A2", "", "AAA").save_error);
    const auto& rows = cache.update(store);
    EXPECT_EQ(rows[0]->key, a);
    EXPECT_EQ(rows[0]->last_model, "A2");
    EXPECT_EQ(rows[0]->times_seen, 2u);
    // Forgetting re-lists at the next update.
    ASSERT_TRUE(records::forget_device(ctx, store, b));
    // Once invalidated, the cache holds no rows until the next update rebuilds them from the
    // store, now holding only A.
    cache.invalidate();
    EXPECT_TRUE(cache.rows().empty());
    EXPECT_EQ(cache.update(store).size(), 1u);
}

}  // namespace
}  // namespace mwb::app
