#include "audit_log/audit_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "audit_fixture.hpp"
#include "audit_log/signing_key.hpp"
#include "audit_log/verify_chain.hpp"
#include "base/hex.hpp"

#ifdef MWB_HAVE_SODIUM
#include <sodium.h>
#endif
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace mwb::audit {
namespace {

using mwb::test::FileOp;
using mwb::test::slurp;
using mwb::test::spit;
using test::access_denied;

const std::string genesis(genesis_prev_hash);

// RFC 8032 TEST 1 seed.
const crypto::Ed25519Seed fixed_seed{0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                     0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                     0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

class AuditLogTest : public test::AuditFixture {};

TEST_F(AuditLogTest, FirstOpenCreatesTheLogAndTheInstallationKey) {
    at_time(1718000000123);
    auto log = open_ok();
    EXPECT_EQ(log.path(), log_path());
    EXPECT_EQ(log.seq(), 0u);
    EXPECT_EQ(log.prev_hash(), genesis);
    EXPECT_EQ(slurp(log_path()), "");

    // The verifying key beside the log; the seed in the private folder.
    std::string pub = slurp(folder() / "audit-signing.pub");
    EXPECT_EQ(pub, hex::encode(log.verifying_key()));
    EXPECT_EQ(pub.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(pub.size(), 64u);
    const auto key_path = folder() / "keys" / "audit-signing.key";
    ASSERT_TRUE(std::filesystem::exists(key_path));
    EXPECT_FALSE(std::filesystem::exists(folder() / "keys" / "audit-signing.key.tmp"));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(key_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(key_path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

    // Pinned with a known seed: hash of the hash input, signature of the hash text.
    log.with_signing_key(fixed_seed);
    auto entry = log.append(SessionStart{"marrowby-did-ezodizo", "0.1.0"});
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(log_text(), R"({"sequence":1,"timestamp_unix_ms":1718000000123,"event":{"kind":"session_start",)"
                          R"("product_id":"marrowby-did-ezodizo","version":"0.1.0"},)"
                          R"("prev_hash":"0000000000000000000000000000000000000000000000000000000000000000",)"
                          R"("hash":"ce8019b1cb1cd5303d43ca3ed997bf2e353722c05c277a18ea956aaef49dd13a",)"
                          R"("signature":"c1ee14f686c564ae6a4e0b9ded642f537212d52c8b6b46ab45b4d8bdab3d8004)"
                          R"(734ac2ab7d88b7a483e1e431a9045d466140543fcc5f2a4fdd24acd92b17ea0d"})"
                          "\n");
    EXPECT_EQ(entry->sequence, 1u);
    EXPECT_EQ(log.seq(), 1u);
    EXPECT_EQ(log.prev_hash(), "ce8019b1cb1cd5303d43ca3ed997bf2e353722c05c277a18ea956aaef49dd13a");
}

TEST_F(AuditLogTest, ReopeningKeepsTheKeyAndResumesAfterBlankLines) {
    auto first = write_chain(3);
    std::string pub = slurp(folder() / "audit-signing.pub");
    std::string key = slurp(folder() / "keys" / "audit-signing.key");
    spit(log_path(), log_text() + "\n \t\n");

    auto log = open_ok();
    EXPECT_EQ(log.seq(), 3u);
    EXPECT_EQ(log.prev_hash(), parse_audit_entry(first[2].substr(0, first[2].size() - 1))->hash);
    EXPECT_EQ(slurp(folder() / "audit-signing.pub"), pub);
    EXPECT_EQ(slurp(folder() / "keys" / "audit-signing.key"), key);

    auto fourth = log.append(SessionEnd{});
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->sequence, 4u);
    EXPECT_EQ(log_text(), test::join(first) + "\n \t\n" + *fourth->serialize_compact() + "\n");
    // The blank lines are no lines the program wrote: the chain breaks there.
    EXPECT_EQ(verify_chain(files, log_path()).error().message(), "line 3 is not an entry as the program writes it");
}

TEST_F(AuditLogTest, AVerifyingKeyFileThatWasChangedIsMovedAsideAndWrittenAgain) {
    auto log = open_ok();
    std::string pub = hex::encode(log.verifying_key());
    const std::string other = "0123456789abcdef" + std::string(48, '0');
    spit(folder() / "audit-signing.pub", other);
    at_time(1718000000777);
    auto again = open_ok();
    EXPECT_EQ(slurp(folder() / "audit-signing.pub"), pub);
    EXPECT_EQ(slurp(folder() / "audit-signing-0123456789abcdef-retired-1718000000777.pub"), other);
    ASSERT_TRUE(again.key_change());
    EXPECT_FALSE(again.key_change()->new_key);

    // The same key moved aside again in the same millisecond (the clock set
    // back): the earlier file stays, the later one takes the next number.
    const std::string another = "0123456789abcdef" + std::string(48, '1');
    spit(folder() / "audit-signing.pub", another);
    auto third = open_ok();
    const auto second_aside = folder() / "audit-signing-0123456789abcdef-retired-1718000000777-2.pub";
    EXPECT_EQ(third.key_change()->retired_verifying_key, second_aside);
    EXPECT_EQ(slurp(folder() / "audit-signing-0123456789abcdef-retired-1718000000777.pub"), other);
    EXPECT_EQ(slurp(second_aside), another);
    std::vector<std::string> retired;
    for (const auto& k : load_verifying_keys(files, folder(), third.verifying_key())) {
        if (k.retired_at_unix_ms) retired.push_back(hex::encode(k.key) + " " + std::to_string(*k.retired_at_unix_ms));
    }
    EXPECT_EQ(retired, (std::vector<std::string>{other + " 1718000000777", another + " 1718000000777"}));
}

// A lost signing key: the new key never overwrites the verifying key of the
// entries signed before; that key is moved aside under its name and time,
// and the log says from which sequence on the new key signs.
TEST_F(AuditLogTest, ANewKeyKeepsTheEarlierVerifyingKey) {
    write_chain(3);
    const std::string old_pub = slurp(folder() / "audit-signing.pub");
    std::filesystem::remove(folder() / "keys" / "audit-signing.key");
    at_time(1718000000888);
    auto log = open_ok();
    const std::string new_pub = hex::encode(log.verifying_key());
    EXPECT_NE(new_pub, old_pub);
    EXPECT_EQ(slurp(folder() / "audit-signing.pub"), new_pub);
    const auto aside = folder() / ("audit-signing-" + old_pub.substr(0, 16) + "-retired-1718000000888.pub");
    EXPECT_EQ(slurp(aside), old_pub);
    ASSERT_TRUE(log.key_change());
    EXPECT_TRUE(log.key_change()->new_key);
    EXPECT_EQ(log.key_change()->retired_verifying_key, aside);
    EXPECT_EQ(log.key_change()->first_sequence, 4u);
    auto fourth = log.append(SessionStart{"p", "v"});
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->sequence, 4u);
    EXPECT_EQ(verify_chain(files, log_path()), 4u);

    // Both keys are known, the retired one first, and every entry checks
    // under the key in force at its sequence. Files of other names or
    // contents beside them are passed over.
    spit(folder() / "audit-signing-0000000000000000-retired-5.pub", std::string(64, 'f'));
    spit(folder() / "audit-signing-ffffffffffffffff-retired-x.pub", std::string(64, 'f'));
    spit(folder() / "audit-signing-ffffffffffffffff-retired-6.pub", "not a key");
    const auto keys = load_verifying_keys(files, folder(), log.verifying_key());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(hex::encode(keys[0].key), old_pub);
    EXPECT_EQ(keys[0].retired_at_unix_ms, 1718000000888u);
    EXPECT_EQ(keys[1].key, log.verifying_key());
    EXPECT_EQ(keys[1].retired_at_unix_ms, std::nullopt);
    const crypto::Ed25519PublicKey in_order[] = {keys[0].key, keys[1].key};
    const ChainVerdict verdict = verify_signed_chain(files, log_path(), in_order);
    ASSERT_TRUE(verdict.intact()) << verdict.error->message();
    EXPECT_EQ(verdict.entries, 4u);
    ASSERT_EQ(verdict.ranges.size(), 2u);
    EXPECT_EQ(verdict.ranges[0].key_index, 0u);
    EXPECT_EQ(verdict.ranges[0].first_sequence, 1u);
    EXPECT_EQ(verdict.ranges[0].last_sequence, 3u);
    EXPECT_EQ(verdict.ranges[1].key_index, 1u);
    EXPECT_EQ(verdict.ranges[1].first_sequence, 4u);
    EXPECT_EQ(verdict.ranges[1].last_sequence, 4u);

    // Reopened with the key in place: no change to report.
    EXPECT_FALSE(open_ok().key_change());

    // A key lost while the verifying key is gone too: the notice still says
    // from where the new key signs.
    std::filesystem::remove(folder() / "keys" / "audit-signing.key");
    std::filesystem::remove(folder() / "audit-signing.pub");
    auto third_key = open_ok();
    ASSERT_TRUE(third_key.key_change());
    EXPECT_FALSE(third_key.key_change()->retired_verifying_key);
    EXPECT_EQ(third_key.key_change()->first_sequence, 5u);
}

// Runs of the program, one session of three entries each, under keys that
// change between runs: a new letter is a new key (the key file lost), a
// letter seen before restores that key's file from a backup.
class KeyHistory : public AuditLogTest {
protected:
    struct Run {
        char key;
        std::int64_t time;  // when the run's program starts
    };
    std::map<char, crypto::Ed25519PublicKey> public_keys;
    std::map<char, std::string> seed_files;
    std::map<char, std::shared_ptr<const crypto::Ed25519Key>> signing_keys;
    // The latest time each key was moved aside, as the runs imply.
    std::map<char, std::uint64_t> retired_at;
    std::optional<AuditLog> log;

    void write_runs(const std::vector<Run>& runs) {
        const platform::Path key_file = folder() / "keys" / "audit-signing.key";
        log.reset();  // closed before its folder goes
        std::filesystem::remove_all(folder());
        public_keys.clear();
        seed_files.clear();
        signing_keys.clear();
        retired_at.clear();
        for (const Run& run : runs) {
            at_time(run.time);
            if (seed_files.count(run.key)) {
                spit(key_file, seed_files[run.key]);
            } else {
                std::filesystem::remove(key_file);
            }
            if (log && log->verifying_key() != public_keys[run.key]) {
                for (const auto& [letter, key] : public_keys) {
                    if (key == log->verifying_key()) retired_at[letter] = static_cast<std::uint64_t>(run.time);
                }
            }
            log.reset();  // one program at a time
            log = open_ok();
            seed_files[run.key] = slurp(key_file);
            public_keys[run.key] = log->verifying_key();
            signing_keys[run.key] = std::make_shared<const crypto::Ed25519Key>(log->clone_signing_key());
            for (AuditEvent ev : {AuditEvent(SessionStart{"p", "v"}), AuditEvent(PanicLockdownEnabled{"operator"}),
                                  AuditEvent(SessionEnd{})}) {
                ASSERT_TRUE(log->append(ev));
            }
        }
    }
    char letter_of(const crypto::Ed25519PublicKey& key) const {
        for (const auto& [letter, k] : public_keys) {
            if (k == key) return letter;
        }
        return '?';
    }
    std::vector<crypto::Ed25519PublicKey> known_keys() {
        std::vector<crypto::Ed25519PublicKey> out;
        for (const auto& k : load_verifying_keys(files, folder(), log->verifying_key())) out.push_back(k.key);
        return out;
    }
    // Line `index` of the log with its signature made by `key`.
    void resign_line(std::size_t index, const crypto::Ed25519Key& key) {
        auto lines = test::split_lines(log_text());
        auto entry = parse_audit_entry(lines.at(index));
        ASSERT_TRUE(entry);
        entry->signature = hex::encode(*key.sign(entry->hash));
        lines[index] = *entry->serialize_compact();
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        set_log_text(text);
    }
};

// The keys of an installation in the order the log met them, whatever the
// times in the retired files' names say: a clock set back between two key
// changes, a key file restored (A, B, A), a key retired twice (A, B, A, C).
// Every entry verifies under the key in force, and each run of one key is a
// range of its own, from the session start where it took over.
TEST_F(KeyHistory, AnyKnownKeyTakesOverAtASessionStart) {
    const struct {
        const char* name;
        std::vector<Run> runs;
        std::string ranges;  // the key of each range, in log order
    } cases[] = {
        {"clock set back", {{'A', 1000}, {'B', 5000}, {'C', 3000}}, "ABC"},
        {"A, B, A", {{'A', 1000}, {'B', 2000}, {'A', 3000}}, "ABA"},
        {"A, B, A, C", {{'A', 1000}, {'B', 2000}, {'A', 3000}, {'C', 4000}}, "ABAC"},
        {"A over two runs, then B", {{'A', 1000}, {'A', 2000}, {'B', 3000}}, "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_runs(c.runs);
        // Each key once; a retired key with its latest retirement.
        const auto listed = load_verifying_keys(files, folder(), log->verifying_key());
        ASSERT_EQ(listed.size(), public_keys.size());
        EXPECT_EQ(listed.back().key, log->verifying_key());
        EXPECT_FALSE(listed.back().retired_at_unix_ms);
        for (std::size_t i = 0; i + 1 < listed.size(); ++i) {
            EXPECT_EQ(listed[i].retired_at_unix_ms, retired_at[letter_of(listed[i].key)]) << letter_of(listed[i].key);
        }
        // The keys' order decides nothing.
        for (bool reversed : {false, true}) {
            auto given = known_keys();
            if (reversed) std::reverse(given.begin(), given.end());
            const ChainVerdict verdict = verify_signed_chain(files, log_path(), given);
            ASSERT_TRUE(verdict.intact()) << verdict.error->message();
            EXPECT_EQ(verdict.entries, 3 * c.runs.size());
            std::string ranges;
            std::uint64_t next = 1;
            for (const SignedRange& r : verdict.ranges) {
                EXPECT_EQ(r.first_sequence, next);
                next = r.last_sequence + 1;
                ranges += letter_of(given[r.key_index]);
            }
            EXPECT_EQ(ranges, c.ranges);
            EXPECT_EQ(next, verdict.entries + 1);
        }
    }
}

// A log re-signed under a key the installation never had fails where that
// key first signs; a known key never takes over in the middle of a session.
TEST_F(KeyHistory, NoUnknownKeyAndNoChangeInTheMiddleOfASession) {
    write_runs({{'A', 1000}, {'B', 2000}, {'A', 3000}});
    const crypto::Ed25519Key stranger = crypto::Ed25519Key::from_seed(fixed_seed);
    const std::string original = log_text();
    const std::string a_hex = hex::encode(public_keys['A']);

    // The whole log re-signed under a stranger's key.
    for (std::size_t i = 0; i < 9; ++i) resign_line(i, stranger);
    EXPECT_EQ(verify_signed_chain(files, log_path(), known_keys()).error->message(),
              "line 0 unknown signing key: sequence 1 verifies under no known verifying key");
    // Only the last session.
    set_log_text(original);
    for (std::size_t i = 6; i < 9; ++i) resign_line(i, stranger);
    ChainVerdict verdict = verify_signed_chain(files, log_path(), known_keys());
    EXPECT_EQ(verdict.error->message(), "line 6 unknown signing key: sequence 7 verifies under no known verifying key");
    EXPECT_EQ(verdict.break_index, 6u);
    ASSERT_EQ(verdict.ranges.size(), 2u);
    EXPECT_EQ(verdict.ranges[1].last_sequence, 6u);
    // A known key in the middle of A's last session.
    set_log_text(original);
    resign_line(7, *signing_keys['B']);
    verdict = verify_signed_chain(files, log_path(), known_keys());
    EXPECT_EQ(verdict.error->message(),
              "line 7 signature mismatch: sequence 8 does not verify under the verifying key in force (" + a_hex + ")");
    // The returning key's own file gone: its return is signed by no known key.
    set_log_text(original);
    const std::vector<crypto::Ed25519PublicKey> only_b = {public_keys['B']};
    EXPECT_EQ(verify_signed_chain(files, log_path(), only_b).error->message(),
              "line 0 unknown signing key: sequence 1 verifies under no known verifying key");
}

// Key file, verifying key and log: what the administrators do not own makes
// the log unavailable and is left as it is. (A folder of another owner is
// taken back: platform::make_admin_folders.)
TEST_F(AuditLogTest, WhatTheAdministratorsDoNotOwnMakesTheLogUnavailable) {
    write_chain(2);
    const std::string before = log_text();
    const struct {
        const char* planted;
        platform::Path named;
    } cases[] = {
        {"audit.jsonl", log_path()},
        {"audit-signing.key", folder() / "keys" / "audit-signing.key"},
        {"audit-signing.pub", folder() / "audit-signing.pub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        mwb::test::FaultyFiles planted{machine.files()};
        planted.set_owner(c.planted, platform::FileOwner{"uid 1234", false});
        records::StoreContext planted_ctx{planted, machine.folders(), machine.clock(), machine.file_entries()};
        auto log = AuditLog::open(planted_ctx, secrets);
        ASSERT_FALSE(log);
        EXPECT_EQ(log.error().message(),
                  platform::path_to_utf8(c.named) + " is owned by uid 1234, not by SYSTEM or the Administrators");
        EXPECT_EQ(log_text(), before);
    }
    EXPECT_EQ(open_ok().seq(), 2u);
}

// A link at the signing key's folder is removed, never followed: the key is
// made in a fresh administrators' folder, and the folder the link led to
// (with a key planted there) is neither read nor written.
TEST_F(AuditLogTest, ALinkAtTheKeysFolderIsNeverFollowed) {
    const platform::Path outside = dir.path() / "outside";
    std::filesystem::create_directories(folder());
    std::filesystem::create_directory(outside);
    mwb::test::spit(outside / "audit-signing.key", "planted");
    std::error_code ec;
    std::filesystem::create_directory_symlink(outside, folder() / "keys", ec);
    if (ec) GTEST_SKIP() << "the host makes no symbolic links here";

    auto log = open_ok();
    EXPECT_EQ(log.seq(), 0u);
    EXPECT_FALSE(std::filesystem::is_symlink(folder() / "keys"));
    EXPECT_EQ(machine.file_entries().access_list(folder() / "keys"), platform::admin_folder_access);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder() / "keys" / "audit-signing.key"));
    EXPECT_EQ(mwb::test::slurp(outside / "audit-signing.key"), "planted");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
}

#ifdef MWB_HAVE_SODIUM
// Every signature checks out, by an independent Ed25519, with the verifying
// key published beside the log, over the 64 characters of the entry's hash.
TEST_F(AuditLogTest, SignaturesVerifyUnderThePublishedKey) {
    ASSERT_GE(sodium_init(), 0);
    auto lines = write_chain(12);
    std::string pub_hex = slurp(folder() / "audit-signing.pub");
    unsigned char pub[32];
    ASSERT_EQ(sodium_hex2bin(pub, sizeof pub, pub_hex.data(), pub_hex.size(), nullptr, nullptr, nullptr), 0);
    for (const auto& line : lines) {
        auto e = parse_audit_entry(line.substr(0, line.size() - 1));
        ASSERT_TRUE(e);
        ASSERT_EQ(e->signature.size(), 128u);
        unsigned char sig[64];
        ASSERT_EQ(sodium_hex2bin(sig, sizeof sig, e->signature.data(), 128, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(e->hash.data()), 64, pub), 0)
            << line;
    }
}
#endif

TEST_F(AuditLogTest, ReplacingTheSigningKeyChangesSignaturesOnly) {
    auto log = open_ok();
    auto before = log.verifying_key();
    log.with_signing_key(fixed_seed);
    EXPECT_NE(log.verifying_key(), before);
    EXPECT_EQ(hex::encode(log.verifying_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST_F(AuditLogTest, TimesOfAppends) {
    auto log = open_ok();
    at_time(1718000000999);
    auto a = log.append(ArmedStateChanged{true});
    auto b = log.append(ArmedStateChanged{false});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->timestamp_unix_ms, 1718000000999);
    EXPECT_EQ(b->timestamp_unix_ms, 1718000000999);
    EXPECT_EQ(b->sequence, a->sequence + 1);
    EXPECT_EQ(b->prev_hash, a->hash);
    at_time(-1500);
    auto c = log.append(SessionEnd{});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->timestamp_unix_ms, 0);
}

// A last line cut short (no line feed after it): only the torn bytes move
// into a file of their own, the log is cut back to its last complete line and
// the chain goes on from there.
TEST_F(AuditLogTest, ATornLastLineIsSetAsideAndTheChainResumes) {
    const std::string torn_tails[] = {
        R"({"sequence":3,"timestamp_unix_ms":17,"event":{"kind":"sess)",
        "{\"sequence\":3,\"timestamp_unix_ms\":17,\"event\":{\"kind\":\"session_start\",\"product_id\":\"caf\xC3",
        "\n \n{\"seq",
    };
    for (const auto& tail : torn_tails) {
        SCOPED_TRACE(tail);
        std::filesystem::remove_all(folder());
        auto lines = write_chain(2);
        const std::string kept = test::join(lines) + tail.substr(0, tail.rfind('\n') + 1);
        const std::string torn = tail.substr(tail.rfind('\n') + 1);
        spit(log_path(), kept + torn);
        at_time(1718000000555);
        auto log = open_ok();
        EXPECT_EQ(log.seq(), 2u);
        EXPECT_EQ(log.prev_hash(), parse_audit_entry(lines[1].substr(0, lines[1].size() - 1))->hash);
        auto aside = log_path();
        aside += ".torn-tail-1718000000555";
        EXPECT_EQ(slurp(aside), torn);
        ASSERT_TRUE(log.torn_tail());
        EXPECT_EQ(log.torn_tail()->moved_to, aside);
        EXPECT_EQ(log.torn_tail()->bytes, torn.size());
        EXPECT_FALSE(log.quarantined_to());
        EXPECT_EQ(slurp(folder() / "audit-recovery.log"),
                  "1718000000555 torn-tail-moved original=" + platform::path_to_utf8(log_path()) +
                      " moved_to=" + platform::path_to_utf8(aside) + "\n");
        EXPECT_EQ(log_text(), kept);
        auto third = log.append(SessionEnd{});
        ASSERT_TRUE(third);
        EXPECT_EQ(third->sequence, 3u);
        EXPECT_EQ(log_text(), kept + *third->serialize_compact() + "\n");
        if (kept == test::join(lines)) {
            EXPECT_EQ(verify_chain(files, log_path()), 3u);
        } else {  // blank lines stay, and break the chain where they stand
            EXPECT_EQ(verify_chain(files, log_path()).error().message(),
                      "line 2 is not an entry as the program writes it");
        }
    }

    // A log that is nothing but a torn first line: a fresh chain in the emptied log.
    std::filesystem::remove_all(folder());
    set_log_text(R"({"sequence":1,"ti)");
    auto log = open_ok();
    EXPECT_EQ(log.seq(), 0u);
    EXPECT_EQ(log_text(), "");
    EXPECT_TRUE(log.torn_tail());
}

// Damage that is not a torn tail (a complete last line that does not read,
// whatever blanks without a line feed follow it, or a torn line after a line
// that does not read either) moves the whole log aside and a fresh chain
// begins in a new file.
TEST_F(AuditLogTest, OtherDamageAtTheEndQuarantinesTheLog) {
    const std::string tails[] = {
        "{\"sequence\":3}\xE2\x80\n\n", "not an entry\n", "not an entry\n{\"seq", "x\n ", "x\r\n\n \t", "x\n\xC2\xA0",
    };
    for (const auto& tail : tails) {
        SCOPED_TRACE(tail);
        std::filesystem::remove_all(folder());
        std::string text = test::join(write_chain(1)) + tail;
        spit(log_path(), text);
        at_time(1718000000555);
        auto log = open_ok();
        EXPECT_EQ(log.seq(), 0u);
        EXPECT_EQ(log.prev_hash(), genesis);
        auto moved = log_path();
        moved += ".broken-1718000000555";
        EXPECT_EQ(slurp(moved), text);
        EXPECT_EQ(log.quarantined_to(), moved);
        EXPECT_FALSE(log.torn_tail());
        EXPECT_EQ(slurp(folder() / "audit-recovery.log"),
                  "1718000000555 corrupt-tail-quarantined original=" + platform::path_to_utf8(log_path()) +
                      " moved_to=" + platform::path_to_utf8(moved) + "\n");
        EXPECT_EQ(log_text(), "");
        auto first = log.append(SessionStart{"p", "v"});
        ASSERT_TRUE(first);
        EXPECT_EQ(first->sequence, 1u);
        EXPECT_EQ(first->prev_hash, genesis);
        EXPECT_EQ(verify_chain(files, log_path()), 1u);
    }
}

// The recovery log must name the set-aside tail before anything moves.
TEST_F(AuditLogTest, ATornTailThatCannotBeRecordedStaysWhereItIs) {
    const std::string text = test::join(write_chain(2)) + R"({"seq)";
    const mwb::test::Fault faults[] = {
        {FileOp::Open, "audit-recovery.log", access_denied},
        {FileOp::Write, "audit-recovery.log", access_denied},
        {FileOp::Flush, "audit-recovery.log", access_denied},
        {FileOp::RenameNoReplace, ".tmp", access_denied},
    };
    at_time(1718000000555);
    for (const auto& fault : faults) {
        set_log_text(text);
        files.add(fault);
        auto log = open();
        ASSERT_FALSE(log);
        EXPECT_EQ(log.error().message(), "Access is denied. (os error 5)");
        EXPECT_EQ(log_text(), text);
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            EXPECT_EQ(entry.path().filename().string().find(".torn-tail-"), std::string::npos) << entry.path();
        }
    }
}

TEST_F(AuditLogTest, OnlyTheLastLineIsReadWhenResuming) {
    auto lines = write_chain(3);
    auto third = parse_audit_entry(lines[2].substr(0, lines[2].size() - 1));
    // A damaged second line goes unnoticed here; the verification finds it.
    set_log_text(lines[0] + "{\"sequence\":2,\"broken\n" + lines[2]);
    EXPECT_EQ(open_ok().prev_hash(), third->hash);

    // A wrong stored hash is resumed from as it stands.
    std::string wrong(64, 'e');
    AuditEntry forged = *third;
    forged.hash = wrong;
    set_log_text(lines[0] + lines[1] + *forged.serialize_compact() + "\r\n");
    auto log = open_ok();
    EXPECT_EQ(log.seq(), 3u);
    auto next = log.append(SessionEnd{});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->prev_hash, wrong);
    EXPECT_EQ(next->sequence, 4u);
}

// Only the lines at the end are read: bytes that are not UTF-8 further up
// are the chain verification's to find, and the chain resumes.
TEST_F(AuditLogTest, TextThatIsNotUtf8BeforeTheLastLineIsLeftToTheVerification) {
    auto lines = write_chain(2);
    const std::string text = lines[0] + "\xFF\xFE\n" + lines[1];
    set_log_text(text);
    auto log = open_ok();
    EXPECT_EQ(log.seq(), 2u);
    EXPECT_EQ(log.prev_hash(), parse_audit_entry(lines[1].substr(0, lines[1].size() - 1))->hash);
    EXPECT_FALSE(log.quarantined_to());
    EXPECT_EQ(log_text(), text);
    EXPECT_FALSE(std::filesystem::exists(folder() / "audit-recovery.log"));
    EXPECT_FALSE(verify_chain(files, log_path()));
}

TEST_F(AuditLogTest, EveryEntryStandsOnALineOfItsOwn) {
    auto lines = write_chain(2);
    for (const std::string& before : {lines[0] + lines[1].substr(0, lines[1].size() - 1), std::string(" \t")}) {
        set_log_text(before);
        auto log = open_ok();
        auto e = log.append(SessionEnd{});
        ASSERT_TRUE(e);
        auto again = log.append(SessionEnd{});
        ASSERT_TRUE(again);
        EXPECT_EQ(log_text(), before + "\n" + *e->serialize_compact() + "\n" + *again->serialize_compact() + "\n");
    }
}

TEST_F(AuditLogTest, AFailedWriteLeavesTheChainWhereItWas) {
    auto lines = write_chain(2);
    auto log = open_ok();
    const std::uint64_t seq = log.seq();
    const std::string prev = log.prev_hash();

    // Nothing accepted, then an error after part of the line reached the file.
    files.add({FileOp::Write, "audit.jsonl", access_denied, true});
    auto none = log.append(PanicLockdownEnabled{"operator"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "failed to write whole buffer");
    EXPECT_EQ(log_text(), test::join(lines));

    files.add({FileOp::Write, "audit.jsonl", access_denied, true, 0, 10});
    files.add({FileOp::Write, "audit.jsonl", access_denied});
    auto partial = log.append(PanicLockdownEnabled{"operator"});
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().message(), "Access is denied. (os error 5)");
    EXPECT_EQ(log.seq(), seq);
    EXPECT_EQ(log.prev_hash(), prev);
    // The torn part is cut off again.
    EXPECT_EQ(log_text(), test::join(lines));

    auto retry = log.append(PanicLockdownEnabled{"operator"});
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->sequence, seq + 1);
    EXPECT_EQ(retry->prev_hash, prev);
    EXPECT_EQ(log_text(), test::join(lines) + *retry->serialize_compact() + "\n");
    EXPECT_EQ(verify_chain(files, log_path()), seq + 1);

    // When the cut fails too, the torn bytes stay and the next entry starts
    // on a line of its own.
    const std::string before = log_text();
    files.add({FileOp::Write, "audit.jsonl", access_denied, true, 0, 10});
    files.add({FileOp::Write, "audit.jsonl", access_denied});
    files.add({FileOp::Truncate, "audit.jsonl", access_denied});
    ASSERT_FALSE(log.append(SessionEnd{}));
    auto after = log.append(SessionEnd{});
    ASSERT_TRUE(after);
    EXPECT_EQ(log_text(), before + R"({"sequence)" + "\n" + *after->serialize_compact() + "\n");
}

// A disk that fills up part way through appends: every failed append leaves
// the log as it was, and once there is room again the chain verifies.
TEST_F(AuditLogTest, AFullDiskLeavesNoTornLineInTheLog) {
    auto log = open_ok();
    ASSERT_TRUE(log.append(SessionStart{"p", "v"}));
    const std::string before = log_text();
    files.fill_up("audit.jsonl", before.size() + 100);
    for (int i = 0; i < 3; ++i) {
        auto e = log.append(PanicLockdownEnabled{"operator"});
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().message(), "No space left on device (os error 28)");
        EXPECT_EQ(log_text(), before);
        EXPECT_EQ(log.seq(), 1u);
    }
    files.free_space();
    auto next = log.append(SessionEnd{});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 2u);
    EXPECT_EQ(verify_chain(files, log_path()), 2u);
    EXPECT_EQ(open_ok().seq(), 2u);
}

// The entry's text reached the file but its line feed did not: the entry
// counts, the line feed goes first in the next append, and no two entries
// share a sequence.
TEST_F(AuditLogTest, AnEntryWhoseLineFeedWasLostAdvancesTheChain) {
    auto log = open_ok();
    ASSERT_TRUE(log.append(SessionStart{"p", "v"}));
    const std::string before = log_text();
    // Everything of the second entry's line but its line feed fits.
    at_time(1718000000321);
    const AuditEntry same_length{
        2, 1718000000321, ArmedStateChanged{true}, log.prev_hash(), std::string(64, '0'), std::string(128, '0')};
    files.fill_up("audit.jsonl", before.size() + same_length.serialize_compact()->size());
    auto armed = log.append(ArmedStateChanged{true});
    ASSERT_TRUE(armed) << armed.error().message();
    EXPECT_EQ(armed->sequence, 2u);
    EXPECT_EQ(log.seq(), 2u);
    EXPECT_EQ(log_text(), before + *armed->serialize_compact());

    files.free_space();
    auto next = log.append(SessionEnd{});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 3u);
    EXPECT_EQ(next->prev_hash, armed->hash);
    EXPECT_EQ(log_text(), before + *armed->serialize_compact() + "\n" + *next->serialize_compact() + "\n");
    EXPECT_EQ(verify_chain(files, log_path()), 3u);
}

TEST_F(AuditLogTest, AFailedFlushOfAWholeLineAdvancesTheChain) {
    auto log = open_ok();
    ASSERT_TRUE(log.append(SessionStart{"p", "v"}));
    files.add({FileOp::Flush, "audit.jsonl", access_denied});
    auto flushed = log.append(ArmedStateChanged{true});
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().message(), "Access is denied. (os error 5)");
    EXPECT_EQ(log.seq(), 2u);
    auto next = log.append(ArmedStateChanged{false});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 3u);
    EXPECT_EQ(verify_chain(files, log_path()), 3u);
}

TEST_F(AuditLogTest, AnEventThatCannotBeWrittenIsDropped) {
    auto lines = write_chain(1);
    auto log = open_ok();
    auto bad = log.append(BlockFailed{"k", 1, "cut \xE2\x80"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(log.seq(), 1u);
    EXPECT_EQ(log_text(), lines[0]);
}

// A last entry at the largest sequence leaves the chain nowhere to go: the
// log is quarantined like other damage and a fresh chain begins, so logging
// goes on. So it is when that entry stands before a torn line.
TEST_F(AuditLogTest, ALogAtTheLastSequenceIsQuarantinedAndAFreshChainBegins) {
    const AuditEntry last{18446744073709551615u, 5, SessionEnd{}, genesis, std::string(64, 'a'), ""};
    const std::string line = *last.serialize_compact() + "\n";
    for (const std::string& text : {line, line + "{\"sequence\":1"}) {
        SCOPED_TRACE(text);
        std::filesystem::remove_all(folder());
        set_log_text(text);
        at_time(1718000000666);
        auto log = open_ok();
        auto moved = log_path();
        moved += ".broken-1718000000666";
        EXPECT_EQ(log.quarantined_to(), moved);
        EXPECT_TRUE(log.quarantined_for_no_successor());
        EXPECT_FALSE(log.torn_tail());
        EXPECT_EQ(slurp(moved), text);
        EXPECT_EQ(slurp(folder() / "audit-recovery.log"),
                  "1718000000666 corrupt-last-sequence-quarantined original=" + platform::path_to_utf8(log_path()) +
                      " moved_to=" + platform::path_to_utf8(moved) + "\n");
        EXPECT_EQ(log.seq(), 0u);
        auto first = log.append(SessionStart{"p", "v"});
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_EQ(first->sequence, 1u);
        EXPECT_EQ(first->prev_hash, genesis);
        EXPECT_EQ(log_text(), *first->serialize_compact() + "\n");
    }
    // One short of it is resumed as usual.
    std::filesystem::remove_all(folder());
    AuditEntry before_last = last;
    before_last.sequence = 18446744073709551614u;
    set_log_text(*before_last.serialize_compact() + "\n");
    auto log = open_ok();
    EXPECT_FALSE(log.quarantined_to());
    auto e = log.append(SessionEnd{});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sequence, 18446744073709551615u);
}

struct OpenFault {
    const char* what;
    mwb::test::Fault fault;
    bool log_exists;
};

TEST_F(AuditLogTest, OpenFailuresLeaveTheFileInPlace) {
    const OpenFault cases[] = {
        {"open for reading", {FileOp::Open, "audit.jsonl", access_denied}, true},
        {"length", {FileOp::Size, "audit.jsonl", access_denied}, true},
        {"read", {FileOp::Read, "audit.jsonl", access_denied}, true},
        {"open for appending", {FileOp::Open, "audit.jsonl", access_denied, false, 1}, true},
        {"open for appending, no file", {FileOp::Open, "audit.jsonl", access_denied}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder());
        std::string text;
        if (c.log_exists) text = test::join(write_chain(1));
        files.add(c.fault);
        auto log = open();
        ASSERT_FALSE(log);
        EXPECT_EQ(log.error().message(), "Access is denied. (os error 5)");
        if (c.log_exists) {
            EXPECT_EQ(log_text(), text);
        }
    }
}

TEST_F(AuditLogTest, AFailedQuarantineMakesTheLogUnavailableForTheRun) {
    std::string text = test::join(write_chain(1)) + "{\"cut\n";
    set_log_text(text);
    files.add({FileOp::RenameNoReplace, "audit.jsonl", access_denied});
    ASSERT_FALSE(open());
    EXPECT_EQ(log_text(), text);

    // The move succeeds but the recovery log cannot be written: the file is
    // gone, and the next run starts a fresh chain.
    files.add({FileOp::Open, "audit-recovery.log", access_denied});
    auto log = open();
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().message(), "Access is denied. (os error 5)");
    EXPECT_EQ(log_text(), "<missing>");
    auto next_run = open_ok();
    EXPECT_EQ(next_run.seq(), 0u);
    EXPECT_EQ(log_text(), "");
}

TEST_F(AuditLogTest, AKeyThatCannotBeLoadedOrCreatedMakesTheLogUnavailable) {
    const auto key_path = folder() / "keys" / "audit-signing.key";
    const std::string key_text = platform::path_to_utf8(key_path);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string message;
    } cases[] = {
        {"random source", [&] { secrets.random_fault = Error::other("no entropy"); },
         "audit signing key " + key_text + ": no entropy"},
        {"sealing", [&] { secrets.protect_fault = access_denied; },
         "audit signing key " + key_text + ": Access is denied. (os error 5)"},
        {"writing", [&] { secrets.write_fault = access_denied; },
         "audit signing key " + key_text + ": Access is denied. (os error 5)"},
        {"renaming",
         [&] {
             files.add({FileOp::RenameNoReplace, "audit-signing.key.tmp", access_denied});
         },
         "audit signing key " + key_text + ": Access is denied. (os error 5)"},
        {"verifying key",
         [&] {
             files.add({FileOp::Open, "audit-signing.pub.tmp", access_denied});
         },
         "audit verifying key " + platform::path_to_utf8(folder() / "audit-signing.pub") +
             ": Access is denied. (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder());
        c.arrange();
        auto log = open();
        ASSERT_FALSE(log);
        EXPECT_EQ(log.error().message(), c.message);
        EXPECT_FALSE(std::filesystem::exists(log_path()));
        // Nothing half-made stays in the way of the next run.
        EXPECT_TRUE(open());
    }
}

// A key that no longer unseals (the machine's sealing key changed) or
// unseals to no key is kept aside and a new one made: the log opens, goes on
// after its last entry and records the key change; the old key and its
// verifying key are kept.
TEST_F(AuditLogTest, AKeyThatNoLongerUnsealsIsRetired) {
    write_chain(1);
    const auto key_path = folder() / "keys" / "audit-signing.key";
    for (const char* what : {"unseal refused", "damaged"}) {
        SCOPED_TRACE(what);
        const std::string log_before = log_text();
        const std::string old_key = slurp(key_path);
        const std::string old_pub = slurp(folder() / "audit-signing.pub");
        if (std::string_view(what) == "damaged") {
            spit(key_path, "short");
        } else {
            secrets.unprotect_fault = access_denied;
        }
        const std::string kept = slurp(key_path);
        auto log = open();
        secrets.unprotect_fault.reset();
        ASSERT_TRUE(log) << log.error().message();
        ASSERT_TRUE(log->key_change());
        EXPECT_TRUE(log->key_change()->new_key);
        EXPECT_EQ(slurp(*log->key_change()->retired_verifying_key), old_pub);
        EXPECT_NE(hex::encode(log->verifying_key()), old_pub);
        EXPECT_EQ(log_text(), log_before) << "the chain goes on from where it was";
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(folder() / "keys")) {
            if (entry.path().filename().string().starts_with("audit-signing.key.quarantine-"))
                aside.push_back(slurp(entry.path()));
        }
        EXPECT_NE(std::find(aside.begin(), aside.end(), kept), aside.end()) << "the old key is kept aside";
        EXPECT_NE(slurp(key_path), old_key);
        ASSERT_TRUE(log->append(SessionStart{"p", "v"}));
        EXPECT_EQ(verify_chain(files, log_path()), log->seq());
        at_time(1718000000999);
    }
}

}  // namespace
}  // namespace mwb::audit
