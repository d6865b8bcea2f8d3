#include "audit_log/verify_chain.hpp"

#include <gtest/gtest.h>

#include "audit_fixture.hpp"
#include "crypto/crypto.hpp"
#include "base/hex.hpp"

namespace mwb::audit {
namespace {

using mwb::test::FileOp;
using test::access_denied;

class VerifyChain : public test::AuditFixture {
protected:
    Result<std::uint64_t> verify() { return verify_chain(files, log_path()); }

    static AuditEntry entry_of(const std::string& line) {
        auto e = parse_audit_entry(line.substr(0, line.size() - 1));
        EXPECT_TRUE(e);
        return *e;
    }
    static std::string line_of(const AuditEntry& e) { return *e.serialize_compact() + "\n"; }
};

TEST_F(VerifyChain, CountsTheEntriesOfAnUnbrokenChain) {
    EXPECT_EQ(verify(), 0u) << "missing file";
    set_log_text("");
    EXPECT_EQ(verify(), 0u);

    auto lines = write_chain(3);
    EXPECT_EQ(verify(), 3u);
    auto last = lines[2];
    set_log_text(lines[0] + lines[1] + last.substr(0, last.size() - 1));
    EXPECT_EQ(verify(), 3u) << "a last line without its line feed";
}

// Lines longer than the read buffer, and lines cut by it, read whole.
TEST_F(VerifyChain, LinesLongerThanTheBuffer) {
    auto log = open_ok();
    for (std::size_t len : {8000u, 8192u, 9000u, 20000u, 5u}) {
        ASSERT_TRUE(log.append(BlockFailed{"k", 1, std::string(len, 'x')}));
    }
    EXPECT_EQ(verify(), 5u);
    std::string text = log_text();
    set_log_text(text + R"({"sequence":6,"oops)" + std::string(10000, 'y'));
    EXPECT_EQ(verify().error().message(), "line 5 is not an entry as the program writes it");
}

TEST_F(VerifyChain, TheFirstBreakIsReportedExactly) {
    auto lines = write_chain(3);
    const AuditEntry first = entry_of(lines[0]);
    const AuditEntry second = entry_of(lines[1]);

    AuditEntry seq2 = first;
    seq2.sequence = 2;  // the stored hash no longer matches either: the sequence is tested first
    AuditEntry upper = second;
    for (char& c : upper.prev_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    AuditEntry both = second;
    both.prev_hash = std::string(genesis_prev_hash);
    both.sequence = 7;
    AuditEntry changed = second;
    changed.event = PanicLockdownEnabled{"attacker"};
    const std::string recomputed = crypto::sha256_hex(
        *audit_hash_input(changed.sequence, changed.timestamp_unix_ms, changed.event, changed.prev_hash));

    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {line_of(seq2), "line 0 sequence mismatch: expected 1, got 2"},
        {lines[0] + line_of(upper) + lines[2],
         "line 1 prev_hash mismatch: expected " + first.hash + ", got " + upper.prev_hash},
        {lines[0] + line_of(both),
         "line 1 prev_hash mismatch: expected " + first.hash + ", got " + std::string(genesis_prev_hash)},
        {lines[0] + line_of(changed) + lines[2],
         "line 1 hash mismatch: stored " + second.hash + ", recomputed " + recomputed},
        {lines[0] + lines[2], "line 1 prev_hash mismatch: expected " + first.hash + ", got " + second.hash},
        {lines[0] + lines[1] + lines[1], "line 2 prev_hash mismatch: expected " + second.hash + ", got " + first.hash},
    };
    for (const auto& c : cases) {
        set_log_text(c.text);
        auto r = verify();
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// Every byte of a line counts: a line is an entry only when it is, byte for
// byte, the line the writer makes of what it parses to. Anything else is the
// break, however well its values would verify.
TEST_F(VerifyChain, EveryLineThatIsNotTheWritersLineIsTheBreak) {
    auto lines = write_chain(3);
    auto body = [](const std::string& line) { return line.substr(0, line.size() - 1); };
    std::string spaced = lines[1];
    for (std::string::size_type at = 0; (at = spaced.find(",\"", at)) != std::string::npos; at += 3) {
        spaced.replace(at, 2, ", \"");
    }
    std::string noted = lines[1];
    noted.insert(noted.find(",\"hash\":"), R"(,"note":"disk was writable")");
    const AuditEntry second = entry_of(lines[1]);
    // The same members, `hash` and `signature` first.
    const std::string reordered = R"({"hash":")" + second.hash + R"(","signature":")" + second.signature + "\"," +
                                  body(lines[1]).substr(1, body(lines[1]).find(",\"hash\":") - 1) + "}\n";
    std::string escaped = lines[1];  // "\u006f" is "o": the same value, another spelling
    escaped.replace(escaped.find("operator"), 1, "\\u006f");
    std::string twice = lines[1];
    twice.insert(twice.find(",\"hash\":"), ",\"prev_hash\":\"" + second.prev_hash + "\"");
    std::string not_utf8 = lines[1];
    const std::size_t in_source = not_utf8.find("operator") + 3;
    not_utf8[in_source] = '\xFF';
    const std::string cut = lines[2].substr(0, 50);
    const std::string not_an_entry = " is not an entry as the program writes it";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"a blank first line", "\n" + lines[0] + lines[1], "line 0" + not_an_entry},
        {"a blank line between entries", lines[0] + "\n" + lines[1], "line 1" + not_an_entry},
        {"a line of white space", lines[0] + lines[1] + " \t\n" + lines[2], "line 2" + not_an_entry},
        {"a carriage return before the line feed", lines[0] + body(lines[1]) + "\r\n" + lines[2],
         "line 1" + not_an_entry},
        {"a space after the entry", lines[0] + body(lines[1]) + " \n", "line 1" + not_an_entry},
        {"spaces between the members", lines[0] + spaced, "line 1" + not_an_entry},
        {"a member that no hash covers", lines[0] + noted + lines[2], "line 1" + not_an_entry},
        {"the members in another order", lines[0] + reordered + lines[2], "line 1" + not_an_entry},
        {"an escape the writer does not use", lines[0] + escaped, "line 1" + not_an_entry},
        {"a member twice", lines[0] + twice, "line 1" + not_an_entry},
        {"a line that is not JSON", lines[0] + "not json\n" + lines[1], "line 1" + not_an_entry},
        {"an entry without its fields", lines[0] + "{\"sequence\":2}\n" + lines[1], "line 1" + not_an_entry},
        {"a last line cut short", lines[0] + lines[1] + "\n" + cut, "line 2" + not_an_entry},
        {"a byte that is not UTF-8 inside a string", lines[0] + not_utf8 + lines[2],
         "line 1 is not UTF-8 at byte " + std::to_string(in_source)},
        {"a line of bytes that are not UTF-8", lines[0] + "\xFF\xFE not utf-8\n" + lines[1],
         "line 1 is not UTF-8 at byte 0"},
        {"a sequence cut short", lines[0] + "ab\xC3\x28\n", "line 1 is not UTF-8 at byte 2"},
    };
    const crypto::Ed25519PublicKey keys[] = {open_ok().verifying_key()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_log_text(c.text);
        auto r = verify();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
        EXPECT_EQ(r.error().message(), c.message);
        const ChainVerdict v = verify_signed_chain(files, log_path(), keys);
        ASSERT_TRUE(v.error);
        EXPECT_EQ(v.error->message(), c.message);
    }
}

TEST_F(VerifyChain, ReadFailuresAreReturnedUnchanged) {
    auto lines = write_chain(2);
    set_log_text(lines[0]);
    for (FileOp op : {FileOp::Open, FileOp::Read}) {
        files.add({op, "audit.jsonl", access_denied});
        auto r = verify();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), access_denied);
    }
}

// Lines parsed on helper threads, block by block, give what one thread gives:
// the same count, or the same first break.
TEST_F(VerifyChain, HelperThreadsFindTheSameFirstBreak) {
    auto lines = write_chain(40);
    std::string whole;
    for (const auto& l : lines) whole += l;
    AuditEntry changed = entry_of(lines[23]);
    changed.event = PanicLockdownEnabled{"attacker"};
    std::string broken_hash;
    std::string broken_parse;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        broken_hash += i == 23 ? line_of(changed) : lines[i];
        broken_parse += i == 31 ? "{\n" : lines[i];
    }
    const detail::ChainWalkOptions ways[] = {{1, 2}, {700, 3}, {1, 0}, {std::size_t{1} << 20, 3}};
    for (const std::string& text : {whole, broken_hash, broken_parse, whole + "\xC3\x28\n" + lines[0]}) {
        set_log_text(text);
        auto expected = detail::verify_chain(files, log_path(), {std::size_t{1} << 30, 0});
        for (const auto& way : ways) {
            auto r = detail::verify_chain(files, log_path(), way);
            EXPECT_EQ(r.has_value(), expected.has_value());
            if (r && expected) {
                EXPECT_EQ(*r, *expected);
            } else if (!r && !expected) {
                EXPECT_EQ(r.error().message(), expected.error().message());
            }
        }
    }
    set_log_text(broken_hash);
    EXPECT_EQ(verify().error().message().rfind("line 23 hash mismatch: ", 0), 0u);
}

// Signatures are checked on the helper threads; the first that does not
// verify is the break, whatever the blocks and threads.
TEST_F(VerifyChain, HelperThreadsCheckEverySignature) {
    auto lines = write_chain(40);
    const crypto::Ed25519PublicKey keys[] = {open_ok().verifying_key()};
    AuditEntry resigned = entry_of(lines[29]);
    resigned.signature = entry_of(lines[28]).signature;
    std::string whole;
    std::string broken;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        whole += lines[i];
        broken += i == 29 ? line_of(resigned) : lines[i];
    }
    const detail::ChainWalkOptions ways[] = {{1, 2}, {700, 3}, {1, 0}, {std::size_t{1} << 20, 7}};
    for (const auto& way : ways) {
        set_log_text(whole);
        ChainVerdict v = detail::verify_signed_chain(files, log_path(), keys, {}, way);
        ASSERT_TRUE(v.intact()) << v.error->message();
        EXPECT_EQ(v.entries, 40u);
        ASSERT_EQ(v.ranges.size(), 1u);
        EXPECT_EQ(v.ranges[0].last_sequence, 40u);
        set_log_text(broken);
        v = detail::verify_signed_chain(files, log_path(), keys, {}, way);
        ASSERT_TRUE(v.error);
        EXPECT_EQ(v.error->message(),
                  "line 29 signature mismatch: sequence 30 does not verify under the verifying key in force (" +
                      hex::encode(keys[0]) + ")");
        EXPECT_EQ(v.break_index, 29u);
        EXPECT_EQ(v.ranges[0].last_sequence, 29u);
    }
    EXPECT_TRUE(verify()) << "the hash chain alone still holds";
}

// A break in the lines read before a failed read is what the walk reports.
TEST_F(VerifyChain, ABreakBeforeAFailedReadComesFirst) {
    auto lines = write_chain(40);
    std::string text = "{\n";
    for (const auto& l : lines) text += l;
    ASSERT_GT(text.size(), 2u * 8192u);
    set_log_text(text);
    // The broken first line is still waiting in its block when the read fails.
    files.add({FileOp::Read, "audit.jsonl", access_denied, false, 1});
    auto r = detail::verify_chain(files, log_path(), {std::size_t{1} << 20, 2});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "line 0 is not an entry as the program writes it");
    files.add({FileOp::Read, "audit.jsonl", access_denied, false, 1});
    set_log_text(text.substr(2));
    EXPECT_EQ(detail::verify_chain(files, log_path(), {1, 2}).error(), access_denied);
}

}  // namespace
}  // namespace mwb::audit
