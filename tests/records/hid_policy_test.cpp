/*
 * Checks the HID policy store: a mode of Off, Active or Paranoid plus a list of approved prefixes
 * and a list of denied prefixes, kept in hid-policy.json. Each test loads with load_hid_policy and
 * changes the store with save_hid_policy, approve_hid or deny_hid. It then compares either the
 * exact bytes on disk or the policy that parse_hid_policy_file reads back. Faults injected through
 * the fixture's file double show that a failed save leaves the old file and keeps the change in
 * memory, and that unreadable files are moved aside while the policy starts at its default.
 */
#include "records/hid_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "records/store_fixture.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace mwb::records {
namespace {

using test::FileOp;
using test::slurp;

// The exact bytes of a saved default policy: mode Off, both lists empty and written as [] on one
// line, a two-space indent and no final newline.
const std::string default_file =
    "{\n  \"version\": 1,\n  \"policy\": {\n    \"mode\": \"Off\",\n"
    "    \"approvals\": [],\n    \"denies\": []\n  }\n}";

// Builds a one-line file around a policy text. The version is spliced in as raw text so a case can
// give any number; for example, "2" gives {"version": 2, "policy": ...}.
std::string file_text(const std::string& policy, const std::string& version = "1") {
    return R"({"version": )" + version + R"(, "policy": )" + policy + "}";
}

class HidPolicyStoreTest : public StoreFixture {
protected:
    HidPolicyStore load_ok() { return expect_ok(load_hid_policy(ctx)); }
    HidPolicy on_disk() { return expect_ok(parse_hid_policy_file(slurp(in_folder("hid-policy.json")))); }
    std::ptrdiff_t saves() const {
        const auto& c = files.calls();
        // Counts the renames of hid-policy.json.tmp that the file double records, one for each
        // save in these tests.
        return std::count(c.begin(), c.end(), "rename_replace hid-policy.json.tmp");
    }
};

TEST_F(HidPolicyStoreTest, FileBytesAreExactWithEveryField) {
    HidPolicyStore store = load_ok();
    store.policy =
        HidPolicy{HidMode::Paranoid,
                  {{"USB\\VID_046D&PID_C31C", "Logi \"K120\"\n", 1'700'000'000'123}, {"", "\xC3\xA9\x01/", -1}},
                  {"usb\\vid_dead", "A/B\t"}};
    ASSERT_TRUE(save_hid_policy(ctx, store));
    EXPECT_EQ(slurp(in_folder("hid-policy.json")), R"({
  "version": 1,
  "policy": {
    "mode": "Paranoid",
    "approvals": [
      {
        "hardware_id_prefix": "USB\\VID_046D&PID_C31C",
        "label": "Logi \"K120\"\n",
        "approved_at_unix_ms": 1700000000123
      },
      {
        "hardware_id_prefix": "",
        "label": ")"
                                                   "\xC3\xA9"
                                                   R"(\u0001/",
        "approved_at_unix_ms": -1
      }
    ],
    "denies": [
      "usb\\vid_dead",
      "A/B\t"
    ]
  }
})");
    // Loading the written file gives back the same policy, so each escape reads back as it was
    // written.
    EXPECT_EQ(load_ok().policy, store.policy);

    // Every mode goes out and comes back by its name.
    for (HidMode mode : {HidMode::Off, HidMode::Active, HidMode::Paranoid}) {
        store.policy = HidPolicy{mode, {}, {}};
        ASSERT_TRUE(save_hid_policy(ctx, store));
        EXPECT_EQ(load_ok().policy.mode, mode) << hid_mode_name(mode);
    }
    // After the loop the file holds the last mode, Paranoid, and the empty lists keep the compact
    // [] form.
    EXPECT_EQ(slurp(in_folder("hid-policy.json")),
              "{\n  \"version\": 1,\n  \"policy\": {\n    \"mode\": \"Paranoid\",\n"
              "    \"approvals\": [],\n    \"denies\": []\n  }\n}");
}

TEST_F(HidPolicyStoreTest, NoFileGivesTheDefaultAndTheFirstChangeCreatesIt) {
    HidPolicyStore store = load_ok();
    EXPECT_EQ(store.path, in_folder("hid-policy.json"));
    // A missing file loads as the default policy, and loading does not create it; slurp reports
    // the absent file as <missing>.
    EXPECT_EQ(store.policy, HidPolicy{});
    EXPECT_EQ(slurp(in_folder("hid-policy.json")), "<missing>");

    // Setting the mode is an assignment and a save, also to the same mode.
    ASSERT_TRUE(save_hid_policy(ctx, store));
    EXPECT_EQ(slurp(in_folder("hid-policy.json")), default_file);

    // An empty file also loads as the default, and it is neither moved aside nor rewritten.
    place("hid-policy.json", "");
    EXPECT_EQ(load_ok().policy, HidPolicy{});
    EXPECT_EQ(slurp(in_folder("hid-policy.json")), "");
}

TEST_F(HidPolicyStoreTest, ApprovalIsRenewedIgnoringAsciiCase) {
    HidPolicyStore store = load_ok();
    at_time(1000);
    ASSERT_TRUE(approve_hid(ctx, store, "usb\\vid_046d&pid_c31c", "first"));
    at_time(-5);  // a clock before 1970 stamps 0
    ASSERT_TRUE(approve_hid(ctx, store, "other", "o"));
    at_time(2500);
    // The same prefix in another ASCII case renews the first approval in place: its label and time
    // change, but the spelling stored first and its position in the list stay.
    ASSERT_TRUE(approve_hid(ctx, store, "USB\\VID_046D&PID_C31C", "second"));
    // A non-ASCII letter in other case is another prefix.
    ASSERT_TRUE(approve_hid(ctx, store, "\xC3\x89", "E acute upper"));
    ASSERT_TRUE(approve_hid(ctx, store, "\xC3\xA9", "e acute lower"));

    // Five calls leave four entries: the renewed approval stays first with time 2500, the clock
    // before 1970 left 0, and the two accented prefixes are separate.
    std::vector<HidApproval> expected = {{"usb\\vid_046d&pid_c31c", "second", 2500},
                                         {"other", "o", 0},
                                         {"\xC3\x89", "E acute upper", 2500},
                                         {"\xC3\xA9", "e acute lower", 2500}};
    EXPECT_EQ(store.policy.approvals, expected);
    EXPECT_EQ(on_disk().approvals, expected);
    // Every call saves, the renewal included.
    EXPECT_EQ(saves(), 5);
}

TEST_F(HidPolicyStoreTest, DenyIsAddedOnceAndSavedEveryTime) {
    HidPolicyStore store = load_ok();
    ASSERT_TRUE(approve_hid(ctx, store, "USB\\VID_DEAD", "label"));
    ASSERT_TRUE(deny_hid(ctx, store, "usb\\vid_dead"));
    ASSERT_TRUE(deny_hid(ctx, store, "USB\\VID_DEAD"));
    ASSERT_TRUE(deny_hid(ctx, store, "\xC3\x89"));
    ASSERT_TRUE(deny_hid(ctx, store, "\xC3\xA9"));
    // A deny repeated in another ASCII case adds no entry but still saves, so one approval and
    // four denies give five saves.
    EXPECT_EQ(saves(), 5);

    // Approving and denying the same prefix keeps both: the deny wins later.
    ASSERT_TRUE(approve_hid(ctx, store, "usb\\vid_dead", "renewed"));
    // The earlier approval stays beside the deny; only its label is renewed, and the spelling it
    // was first stored with is kept.
    HidPolicy disk = on_disk();
    EXPECT_EQ(disk.denies, (std::vector<std::string>{"usb\\vid_dead", "\xC3\x89", "\xC3\xA9"}));
    ASSERT_EQ(disk.approvals.size(), 1u);
    EXPECT_EQ(disk.approvals[0].hardware_id_prefix, "USB\\VID_DEAD");
    EXPECT_EQ(disk.approvals[0].label, "renewed");
}

TEST_F(HidPolicyStoreTest, FailedSaveKeepsTheChangeInMemoryAndTheOldFile) {
    HidPolicyStore store = load_ok();
    ASSERT_TRUE(save_hid_policy(ctx, store));

    struct Case {
        test::Fault fault;
        std::function<Result<void>()> change;
    } cases[] = {
        {{FileOp::Write, "hid-policy.json.tmp"}, [&] { return deny_hid(ctx, store, "D"); }},
        {{FileOp::RenameReplace, "hid-policy.json.tmp"}, [&] { return approve_hid(ctx, store, "A", "l"); }},
        {{FileOp::Flush, "hid-policy.json.tmp"},
         [&] {
             store.policy.mode = HidMode::Active;
             return save_hid_policy(ctx, store);
         }},
    };
    for (auto& c : cases) {
        // Each case arms a fault on one step of writing hid-policy.json.tmp, so its change fails
        // at the write, the rename or the flush.
        files.add(c.fault);
        auto r = c.change();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Access is denied. (os error 5)");
        // Whichever step fails, the file still holds the default that was written before the loop.
        EXPECT_EQ(slurp(in_folder("hid-policy.json")), default_file);
    }
    // All three changes stay in memory even though none of them reached the disk.
    EXPECT_EQ(store.policy.mode, HidMode::Active);
    EXPECT_EQ(store.policy.denies, std::vector<std::string>{"D"});
    ASSERT_EQ(store.policy.approvals.size(), 1u);

    // The next successful save writes all of it.
    ASSERT_TRUE(deny_hid(ctx, store, "d"));
    // One successful save writes the mode, both denies and the approval together.
    EXPECT_EQ(on_disk(), store.policy);
}

TEST_F(HidPolicyStoreTest, LoadAcceptsEveryAllowedSpellingAndKeepsRepeats) {
    // These are the alternative spellings: the mode as a one-member object holding null, and an
    // approval as a three-value array or as an object with its members in any order plus an
    // unknown one. The file also has repeated denies and an unknown top-level member, with the
    // version last.
    place("hid-policy.json",
          R"( {"policy": [{"Active": null}, [["p", "l", 5], {"approved_at_unix_ms": 6, "label": "L",)"
          R"( "hardware_id_prefix": "P", "x": null}], ["d", "D", "d"]], "other": [], "version": 1} )");
    HidPolicyStore store = load_ok();
    HidPolicy expected{HidMode::Active, {{"p", "l", 5}, {"P", "L", 6}}, {"d", "D", "d"}};
    EXPECT_EQ(store.policy, expected);
    ASSERT_TRUE(save_hid_policy(ctx, store));
    EXPECT_EQ(on_disk(), expected);
    // Saving writes only known members, so the unknown top-level member is dropped.
    EXPECT_EQ(slurp(in_folder("hid-policy.json")).find("other"), std::string::npos);
}

TEST_F(HidPolicyStoreTest, UnreadableContentIsQuarantinedAndTheGuardStartsOff) {
    const std::string lists = R"("approvals": [], "denies": [])";
    // Rejected contents: mode names not spelled exactly as the three, a two-member mode object, a
    // missing list, wrong element types or counts, a fractional time, another version, a
    // byte-order mark, a repeated member and an overlong UTF-8 encoding.
    expect_each_quarantined(
        {
            {"mode in lower case", file_text(R"({"mode": "active", )" + lists + "}")},
            {"unknown mode", file_text(R"({"mode": "Strict", )" + lists + "}")},
            {"mode object of two", file_text(R"({"mode": {"Active": null, "Off": null}, )" + lists + "}")},
            {"no denies", file_text(R"({"mode": "Off", "approvals": []})")},
            {"deny not a string", file_text(R"({"mode": "Off", "approvals": [], "denies": [1]})")},
            {"approval of two values", file_text(R"({"mode": "Off", "approvals": [["p", "l"]], "denies": []})")},
            {"approval time with a fraction",
             file_text(R"({"mode": "Off", "approvals": [["p", "l", 1.5]], "denies": []})")},
            {"version 2", file_text(R"({"mode": "Off", )" + lists + "}", "2")},
            {"byte-order mark", "\xEF\xBB\xBF" + file_text(R"({"mode": "Off", )" + lists + "}")},
            {"repeated mode", file_text(R"({"mode": "Off", "mode": "Off", )" + lists + "}")},
            {"an overlong NUL", "\xC0\x80"},
        },
        "hid-policy.json", "hid-policy", [&] {
            // For each rejected content the load still succeeds with the default policy. It also
            // names the file it moved aside: hid-policy.json.broken- followed by the clock's Unix
            // time in milliseconds.
            HidPolicyStore store = load_ok();
            EXPECT_EQ(store.policy, HidPolicy{});
            auto now = unix_millis(machine.now());
            EXPECT_EQ(store.quarantined_to, in_folder("hid-policy.json.broken-" + std::to_string(now)));
        });
}

TEST_F(HidPolicyStoreTest, LoadFailuresLeaveNoStore) {
    // "{}" lacks both version and policy, so loading moves it aside and must log that; flushing
    // the recovery log then fails.
    place("hid-policy.json", "{}");
    files.add({FileOp::Flush, "hid-policy-recovery.log"});
    auto log_failed = load_hid_policy(ctx);
    ASSERT_FALSE(log_failed);
    EXPECT_EQ(log_failed.error().message(), "Access is denied. (os error 5)");
    // The file was already moved aside before the log failed, so the load returns the error and
    // hid-policy.json is gone.
    EXPECT_EQ(slurp(in_folder("hid-policy.json")), "<missing>");
}

}  // namespace
}  // namespace mwb::records
