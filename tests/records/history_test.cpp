/*
 * Checks the device history kept in history.json: one record per DeviceKey, which is either a
 * serial or a vid, pid and disk number. A record holds a policy, the last texts seen, the first
 * and last sightings in Unix seconds, a sighting count and a note. note_arrival records a sighting
 * and returns the stored policy, while set_policy and forget_device change one key; each of them
 * saves the whole map. Tests compare exact file bytes, reread the file with parse_history_file,
 * inject faults through the fixture's file double, and check which file contents are moved aside
 * on load.
 */
#include "records/history.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "records/store_fixture.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace mwb::records {
namespace {

using test::FileOp;
using test::slurp;

// The largest sighting count and disk number, 4294967295; the count stops here and the file writes
// it in full.
constexpr std::uint32_t max_count = std::numeric_limits<std::uint32_t>::max();

// A record with empty texts, times 0 and a count of 1, as the file bytes below show, with only the
// policy set.
HistoryRecord record(DeviceKey key, Policy policy) {
    HistoryRecord r = new_history_record(std::move(key), "", "", "", 0);
    r.policy = policy;
    return r;
}

// One record in the file's object form, with the given members replaced.
std::string record_text(const std::string& key = R"({"Serial": "S1"})", const std::string& policy = R"("Ask")",
                        const std::string& times_seen = "1", const std::string& extra = "") {
    // The defaults give serial key S1, policy Ask and a count of 1. extra is pasted after note
    // inside the object, so it must begin with a comma.
    return R"({"key": )" + key + R"(, "policy": )" + policy +
           R"(, "last_model": "M", "last_vendor": "V", "last_serial": "s1", "first_seen": 100, "last_seen": 200,)"
           R"( "times_seen": )" +
           times_seen + R"(, "note": "n")" + extra + "}";
}

// Wraps records in the top-level object; an empty string gives an empty records list.
std::string file_text(const std::string& records, const std::string& version = "1") {
    return R"({"version": )" + version + R"(, "records": [)" + records + "]}";
}

class History : public StoreFixture {
protected:
    HistoryStore load_ok() { return expect_ok(load_history(ctx)); }
    // The records as the next run finds them.
    std::vector<HistoryRecord> on_disk() { return expect_ok(parse_history_file(slurp(in_folder("history.json")))); }
    // Sets the clock to the given second plus 999 ms, so a stored time equal to that second shows
    // that milliseconds are cut off: at_seconds(1000) is 1'000'999 ms and saves as 1000, not 1001.
    void at_seconds(std::int64_t s) { at_time(s * 1000 + 999); }
};

TEST_F(History, FileBytesAreExactInKeyOrderWithEveryField) {
    HistoryStore store = load_ok();
    auto add = [&](HistoryRecord r) { store.records.emplace(r.key, std::move(r)); };
    // The keys are added in scrambled order; the file lists serial keys first in string order,
    // then composite keys by number.
    add(record(DeviceKey::composite(1, 65535, max_count), Policy::WhitelistReadWrite));
    HistoryRecord q = record(DeviceKey::serial("Q\"1\\2"), Policy::AutoBlock);
    q.last_model = "Model\tX\x01/\x7F\xC3\x9C";
    q.last_vendor = "\b\f\n\r";
    q.last_serial = "\x1F";
    q.first_seen = -5;
    q.last_seen = 1'700'000'000;
    q.times_seen = max_count;
    q.note = "kept note";
    add(q);
    add(record(DeviceKey::composite(0, 0, 0), Policy::WhitelistReadOnly));
    add(record(DeviceKey::serial("B"), Policy::Ask));
    ASSERT_TRUE(save_history(ctx, store));

    // Members shared by every record built with record(), following its policy.
    const std::string empty_fields = R"(
      "last_model": "",
      "last_vendor": "",
      "last_serial": "",
      "first_seen": 0,
      "last_seen": 0,
      "times_seen": 1,
      "note": ""
    })";
    const std::string expected = R"({
  "version": 1,
  "records": [
    {
      "key": {
        "Serial": "B"
      },
      "policy": "Ask",)" + empty_fields +
                                 R"(,
    {
      "key": {
        "Serial": "Q\"1\\2"
      },
      "policy": "AutoBlock",
      "last_model": "Model\tX\u0001/)"
                                 "\x7F\xC3\x9C"
                                 R"(",
      "last_vendor": "\b\f\n\r",
      "last_serial": "\u001f",
      "first_seen": -5,
      "last_seen": 1700000000,
      "times_seen": 4294967295,
      "note": "kept note"
    },
    {
      "key": {
        "Composite": {
          "vid": 0,
          "pid": 0,
          "disk_number": 0
        }
      },
      "policy": "WhitelistReadOnly",)" +
                                 empty_fields + R"(,
    {
      "key": {
        "Composite": {
          "vid": 1,
          "pid": 65535,
          "disk_number": 4294967295
        }
      },
      "policy": "WhitelistReadWrite",)" +
                                 empty_fields + R"(
  ]
})";
    EXPECT_EQ(slurp(in_folder("history.json")), expected);

    // What was written reads back the same, escapes included.
    auto reloaded = load_ok();
    EXPECT_EQ(reloaded.records, store.records);

    store.records.clear();
    // With no records the list is written as [] on one line.
    ASSERT_TRUE(save_history(ctx, store));
    EXPECT_EQ(slurp(in_folder("history.json")), "{\n  \"version\": 1,\n  \"records\": []\n}");
}

TEST_F(History, FirstSightingCreatesTheRecordAndTheFile) {
    at_seconds(1'700'000'000);
    // Loading with no file neither creates the file nor fails.
    HistoryStore store = load_ok();
    EXPECT_EQ(store.path, in_folder("history.json"));
    EXPECT_EQ(slurp(in_folder("history.json")), "<missing>");

    auto key = DeviceKey::serial("AB12");
    // A first sighting stores policy Ask, first and last seen at the current second and a count of
    // 1, and it saves at once.
    Sighting s = note_arrival(ctx, store, key, "Model", "Vendor", "ab12");
    EXPECT_EQ(s.policy, Policy::Ask);
    EXPECT_FALSE(s.save_error);
    HistoryRecord expected{key, Policy::Ask, "Model", "Vendor", "ab12", 1'700'000'000, 1'700'000'000, 1, ""};
    EXPECT_EQ(on_disk(), std::vector<HistoryRecord>{expected});
}

TEST_F(History, LaterSightingsKeepPolicyAndFirstSeenAndReplaceTheTexts) {
    auto key = DeviceKey::composite(0x0781, 0x5581, 3);
    at_seconds(1000);
    HistoryStore store = load_ok();
    // set_policy on an unknown key creates the record at second 1000 with a count of 1. The note
    // is then set in memory only and reaches the file with the next save.
    ASSERT_TRUE(set_policy(ctx, store, key, Policy::AutoBlock));
    store.records.at(key).note = "examiner's note";
    ASSERT_FALSE(note_arrival(ctx, store, key, "Model", "Vendor", "Serial").save_error);

    at_seconds(2000);
    // Empty texts still replace the last ones; the count goes to 3, while first_seen and the note
    // stay.
    Sighting s = note_arrival(ctx, store, key, "", "", "");
    EXPECT_EQ(s.policy, Policy::AutoBlock);
    EXPECT_FALSE(s.save_error);
    HistoryRecord expected{key, Policy::AutoBlock, "", "", "", 1000, 2000, 3, "examiner's note"};
    EXPECT_EQ(on_disk(), std::vector<HistoryRecord>{expected});
}

TEST_F(History, SightingCountStopsAtItsMaximum) {
    // Starting one below the maximum, the first sighting reaches 4294967295 and the second leaves
    // it there rather than wrapping to 0.
    place("history.json", file_text(record_text(R"({"Serial": "S1"})", R"("Ask")", "4294967294")));
    HistoryStore store = load_ok();
    auto key = DeviceKey::serial("S1");
    note_arrival(ctx, store, key, "", "", "");
    EXPECT_EQ(store.records.at(key).times_seen, max_count);
    note_arrival(ctx, store, key, "", "", "");
    EXPECT_EQ(store.records.at(key).times_seen, max_count);
    EXPECT_EQ(on_disk().at(0).times_seen, max_count);
}

TEST_F(History, ClockBefore1970GivesTimeZero) {
    // At 90 s before 1970, both the sighting and the record that set_policy creates store 0
    // seconds.
    at_time(-90'000);
    HistoryStore store = load_ok();
    note_arrival(ctx, store, DeviceKey::serial("A"), "", "", "");
    ASSERT_TRUE(set_policy(ctx, store, DeviceKey::serial("B"), Policy::AutoBlock));
    for (const auto& r : on_disk()) {
        EXPECT_EQ(r.first_seen, 0);
        EXPECT_EQ(r.last_seen, 0);
    }
}

// A failed save must not cost the disk its policy: a disk set to block still
// comes back blocking, with the error beside it.
TEST_F(History, FailedSightingSaveStillReturnsTheStoredPolicy) {
    at_seconds(1000);
    HistoryStore store = load_ok();
    auto known = DeviceKey::serial("KNOWN");
    ASSERT_TRUE(set_policy(ctx, store, known, Policy::WhitelistReadOnly));
    const std::string before = slurp(in_folder("history.json"));

    at_seconds(2000);
    // The rename of the temporary file fails, so the sighting is counted in memory but not saved.
    files.add({FileOp::RenameReplace, "history.json.tmp"});
    Sighting s = note_arrival(ctx, store, known, "M", "V", "S");
    // The policy comes from the record in memory, so a known disk keeps its policy despite the
    // failed save.
    EXPECT_EQ(s.policy, Policy::WhitelistReadOnly);
    ASSERT_TRUE(s.save_error);
    EXPECT_EQ(s.save_error->message(), "Access is denied. (os error 5)");

    files.add({FileOp::Write, "history.json.tmp"});
    // This time the write step fails for a new key: it still gets Ask and joins the map.
    Sighting fresh = note_arrival(ctx, store, DeviceKey::serial("NEW"), "", "", "");
    EXPECT_EQ(fresh.policy, Policy::Ask);
    ASSERT_TRUE(fresh.save_error);

    // The file kept its content; memory kept both changes for the next save.
    EXPECT_EQ(slurp(in_folder("history.json")), before);
    // A count of 2 shows the failed sighting was applied in memory.
    EXPECT_EQ(store.records.at(known).times_seen, 2u);
    // Forgetting a key that is not there removes nothing but still saves, which writes both
    // pending sightings.
    ASSERT_TRUE(forget_device(ctx, store, DeviceKey::serial("NOBODY")));
    auto disk = on_disk();
    ASSERT_EQ(disk.size(), 2u);
    // KNOWN sorts before NEW in key order, and its record holds the sighting from second 2000.
    EXPECT_EQ(disk[0].key, known);
    EXPECT_EQ(disk[0].last_seen, 2000);
    EXPECT_EQ(disk[0].last_model, "M");
    EXPECT_EQ(disk[1].key, DeviceKey::serial("NEW"));
}

TEST_F(History, SetPolicyAndForget) {
    at_seconds(500);
    HistoryStore store = load_ok();
    auto key = DeviceKey::serial("X");

    // Unknown key: a record with empty texts, seen once now.
    ASSERT_TRUE(set_policy(ctx, store, key, Policy::WhitelistReadWrite));
    // Created with empty texts and seen once at second 500.
    HistoryRecord created{key, Policy::WhitelistReadWrite, "", "", "", 500, 500, 1, ""};
    EXPECT_EQ(on_disk(), std::vector<HistoryRecord>{created});

    // Known key: only the policy changes.
    note_arrival(ctx, store, key, "M", "V", "S");
    at_seconds(900);
    // last_seen stays 500 although the clock reads 900, and the count stays 2 from the sighting.
    ASSERT_TRUE(set_policy(ctx, store, key, Policy::AutoBlock));
    HistoryRecord changed{key, Policy::AutoBlock, "M", "V", "S", 500, 500, 2, ""};
    EXPECT_EQ(on_disk(), std::vector<HistoryRecord>{changed});

    // A failed save returns its error and keeps the change in memory.
    files.add({FileOp::Flush, "history.json.tmp"});
    auto failed = set_policy(ctx, store, key, Policy::Ask);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Access is denied. (os error 5)");
    EXPECT_EQ(store.records.at(key).policy, Policy::Ask);
    // The file still holds AutoBlock, while memory already has Ask.
    EXPECT_EQ(on_disk().at(0).policy, Policy::AutoBlock);

    ASSERT_TRUE(forget_device(ctx, store, key));
    EXPECT_TRUE(store.records.empty());
    // Forgetting the only record writes an empty list.
    EXPECT_EQ(on_disk(), std::vector<HistoryRecord>{});
}

TEST_F(History, ForgettingAnUnknownKeyStillWritesTheFile) {
    HistoryStore store = load_ok();
    // There is nothing to remove, yet the empty history is written, which creates the file.
    ASSERT_TRUE(forget_device(ctx, store, DeviceKey::serial("NONE")));
    EXPECT_EQ(slurp(in_folder("history.json")), "{\n  \"version\": 1,\n  \"records\": []\n}");

    files.add({FileOp::Open, "history.json.tmp"});
    // With opening the temporary file failing, the same forget returns the error.
    EXPECT_FALSE(forget_device(ctx, store, DeviceKey::serial("NONE")));
}

TEST_F(History, ListPutsTheMostRecentFirstAndTiesInKeyOrder) {
    HistoryStore store;
    auto add = [&](DeviceKey key, std::int64_t last_seen) {
        HistoryRecord r = new_history_record(key, "", "", "", 0);
        r.last_seen = last_seen;
        store.records.emplace(key, r);
    };
    add(DeviceKey::composite(0, 0, 1), 50);
    add(DeviceKey::serial("Z"), 50);
    add(DeviceKey::serial("OLD"), -1);
    add(DeviceKey::composite(9, 9, 9), 70);
    add(DeviceKey::serial("A"), 10);

    std::vector<DeviceKey> order;
    // list_history returns pointers into the map, read here only for their keys.
    for (const HistoryRecord* r : list_history(store)) order.push_back(r->key);
    // Records are ordered by last_seen, highest first: 70, then the two at 50, then 10 and -1. The
    // tie puts serial Z before the composite key, as in the file's key order.
    EXPECT_EQ(order, (std::vector<DeviceKey>{DeviceKey::composite(9, 9, 9), DeviceKey::serial("Z"),
                                             DeviceKey::composite(0, 0, 1), DeviceKey::serial("A"),
                                             DeviceKey::serial("OLD")}));
}

TEST_F(History, LoadAcceptsEveryAllowedSpelling) {
    // All nine record values as an array in field order, with a composite key as a three-number
    // array and the policy as a one-member object holding null.
    const std::string array_form =
        R"([{"Composite": [1, 2, 3]}, {"WhitelistReadOnly": null}, "m", "v", "s", -7, 8, 9, "note"])";
    // Two records for one key: the last in the file remains.
    const std::string first = record_text(R"({"Serial": "DUP"})", R"("Ask")");
    // A second DUP record with count 5, an object policy and an unknown member; it replaces the
    // first.
    const std::string last =
        record_text(R"({"Serial": "DUP"})", R"({"AutoBlock": null})", "5", R"(, "extra": {"x": [1]})");
    // Whitespace before and after the top-level object is accepted.
    place("history.json", "\r\n\t " + file_text(first + ", " + array_form + ", " + last) + "\n");
    HistoryStore store = load_ok();
    EXPECT_FALSE(store.quarantined_to);
    ASSERT_EQ(store.records.size(), 2u);
    EXPECT_EQ(store.records.at(DeviceKey::serial("DUP")),
              (HistoryRecord{DeviceKey::serial("DUP"), Policy::AutoBlock, "M", "V", "s1", 100, 200, 5, "n"}));
    EXPECT_EQ(
        store.records.at(DeviceKey::composite(1, 2, 3)),
        (HistoryRecord{DeviceKey::composite(1, 2, 3), Policy::WhitelistReadOnly, "m", "v", "s", -7, 8, 9, "note"}));
    // A file that loads cleanly leaves no recovery log.
    EXPECT_FALSE(std::filesystem::exists(in_folder("history-recovery.log")));

    // The next save writes one record per key and drops the unknown member.
    ASSERT_TRUE(save_history(ctx, store));
    const std::string saved = slurp(in_folder("history.json"));
    EXPECT_EQ(saved.find("extra"), std::string::npos);
    // Two records are read and two are written; the DUP duplicate is not written again.
    EXPECT_EQ(on_disk().size(), 2u);

    // Members in any order, with others around them, holding any well-formed number.
    place("history.json", R"({"records": [], "comment": [1e400, -0, -1.5E-400], "version": 1})");
    EXPECT_TRUE(load_ok().records.empty());
}

TEST_F(History, UnreadableContentIsQuarantinedAndTheHistoryStartsEmpty) {
    // Rejected contents: any version other than 1, or none at all, and policy or key names not
    // spelled exactly. Also rejected: a missing or repeated member, counts that are negative,
    // above 4294967295, or written with a fraction, exponent or minus zero, an eight-value array,
    // and records that are not an array. Anything after the object, NUL bytes, deep nesting and
    // bytes that are not UTF-8 are rejected too.
    expect_each_quarantined(
        {
            {"version 0", file_text(record_text(), "0")},
            {"version 2", file_text(record_text(), "2")},
            {"no version", R"({"records": []})"},
            {"policy in lower case", file_text(record_text(R"({"Serial": "S1"})", R"("ask")"))},
            {"unknown policy", file_text(record_text(R"({"Serial": "S1"})", R"("Block")"))},
            {"policy object with a value", file_text(record_text(R"({"Serial": "S1"})", R"({"Ask": 1})"))},
            {"record without note",
             file_text(R"({"key": {"Serial": "S"}, "policy": "Ask", "last_model": "", "last_vendor": "",)"
                       R"( "last_serial": "", "first_seen": 0, "last_seen": 0, "times_seen": 1})")},
            {"repeated member", file_text(record_text(R"({"Serial": "S1"})", R"("Ask")", "1", R"(, "note": "again")"))},
            {"count below zero", file_text(record_text(R"({"Serial": "S1"})", R"("Ask")", "-1"))},
            {"count too large", file_text(record_text(R"({"Serial": "S1"})", R"("Ask")", "4294967296"))},
            {"count with a fraction", file_text(record_text(R"({"Serial": "S1"})", R"("Ask")", "1.0"))},
            {"count with an exponent", file_text(record_text(R"({"Serial": "S1"})", R"("Ask")", "1e0"))},
            {"bad key", file_text(record_text(R"({"serial": "S1"})"))},
            {"record array of eight", file_text(R"([{"Serial": "S"}, "Ask", "", "", "", 0, 0, 1])")},
            {"records not an array", R"({"version": 1, "records": {}})"},
            {"trailing text", file_text("") + " x"},
            {"a NUL and garbage after the text", file_text("") + std::string("\0garbage", 8)},
            {"a NUL inside a text",
             [] {
                 std::string t = file_text(record_text());
                 // Turns "M" into a quote, M, a NUL byte and a quote; the explicit length of 4
                 // keeps the NUL, which a C string would end at.
                 return t.replace(t.find("\"M\""), 3, std::string("\"M\0\"", 4));
             }()},
            {"count of minus zero", file_text(record_text(R"({"Serial": "S1"})", R"("Ask")", "-0"))},
            {"20 MB of nested brackets", std::string(20u << 20, '[')},
            {"a serial with a byte that is not UTF-8", file_text(record_text(R"({"Serial": "\u00e9)"
                                                                             "\xFF"
                                                                             R"("})"))},
        },
        "history.json", "history", [&] {
            // Each rejected file still loads as an empty history at the usual path, and the store
            // names the copy it moved the file to: history.json.broken- plus the clock's Unix
            // milliseconds.
            HistoryStore store = load_ok();
            EXPECT_TRUE(store.records.empty());
            EXPECT_EQ(store.path, in_folder("history.json"));
            auto now = unix_millis(machine.now());
            EXPECT_EQ(store.quarantined_to, in_folder("history.json.broken-" + std::to_string(now)));
        });
}

TEST_F(History, LoadFailuresLeaveNoStore) {
    // Without a program data folder the load returns the system's path-not-found error and no
    // store.
    machine.folders().set_program_data(std::nullopt);
    auto no_folder = load_history(ctx);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().message(), "The system cannot find the path specified. (os error 3)");
    // Restores the folder under the test's temporary directory so the next load can reach it.
    machine.folders().set_program_data(dir.path() / "ProgramData");

    place("history.json", "broken");
    // A broken file needs a recovery log entry, and with writing that log failing, the load
    // returns the error instead of a store.
    files.add({FileOp::Write, "history-recovery.log"});
    auto log_failed = load_history(ctx);
    ASSERT_FALSE(log_failed);
    EXPECT_EQ(log_failed.error().message(), "Access is denied. (os error 5)");
}

}  // namespace
}  // namespace mwb::records
