#include "audit_log/log_tail.hpp"

#include <gtest/gtest.h>

#include "audit_fixture.hpp"
#include "common/unicode.hpp"
#include "base/utf8.hpp"

namespace mwb::audit::detail {
namespace {

// A read-only file over a string.
class MemoryFile final : public platform::File {
public:
    explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        std::size_t n = std::min(size, bytes_.size() - pos_);
        bytes_.copy(buffer, n, pos_);
        pos_ += n;
        return n;
    }
    Result<std::size_t> write(const char*, std::size_t) override { return fail(Error::other("read-only")); }
    Result<std::uint64_t> size() override { return bytes_.size(); }
    Result<void> seek(std::uint64_t offset) override {
        pos_ = static_cast<std::size_t>(offset);
        return {};
    }
    Result<void> flush() override { return {}; }
    Result<void> truncate(std::uint64_t) override { return fail(Error::other("read-only")); }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

// The rule read off the whole text at once.
LogTail whole_text_reference(const std::string& text) {
    const std::vector<std::string> lines = test::split_lines(text);
    auto blank = [](const std::string& l) { return utf8::is_valid(l) && unicode::trim_white_space(l).empty(); };
    LogTail tail;
    tail.unterminated = !text.empty() && text.back() != '\n';
    std::size_t last = lines.size();
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (!blank(lines[i])) {
            last = i;
            break;
        }
    }
    auto without_cr = [](std::string l) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return l;
    };
    const std::size_t lf = text.rfind('\n');
    tail.complete_length = lf == std::string::npos ? 0 : lf + 1;
    if (last < lines.size()) {
        tail.last_line = without_cr(lines[last]);
        // The last line is unterminated: the non-blank line before it.
        if (tail.unterminated && last + 1 == lines.size()) {
            tail.last_line_unterminated = true;
            for (std::size_t i = last; i-- > 0;) {
                if (!blank(lines[i])) {
                    tail.last_complete_line = without_cr(lines[i]);
                    break;
                }
            }
        }
    }
    return tail;
}

TEST(LogTail, StreamingAgreesWithReadingTheWholeText) {
    const std::string entry = R"({"sequence":1})";
    const std::string texts[] = {
        "",
        "\n",
        "\n\n\n",
        entry,
        entry + "\n",
        entry + "\r\n",
        entry + "\r\r\n",
        entry + "\n" + entry + "2\n\n \t\r\n\r\n",
        entry + "\n\xE3\x80\x80\n\xC2\x85\n\xC2\xA0\xE2\x80\xA8",  // Unicode white space only after it
        entry + "\n\xE2\x80\x8B\n",                                // zero-width space is not white space
        entry + "\n{\"sequence\":2,\"model\":\"caf\xC3",           // cut inside a character
        entry + "\n{\"model\":\"caf\xC3\n\n  \n",                  // ... followed by blank lines
        entry + "\n\xE3\x80\n",                                    // cut character then line feed
        "\xFF\n" + entry + "\n",                                   // not UTF-8 before the last line
        entry + "\n\xED\xA0\x80\n" + entry,                        // a surrogate, then an entry
        entry + "\n\xF0\x9F\x98\x80 \xF4\x90\x80\x80",             // above U+10FFFF at the end
        "  \xC0\xAF\n",                                            // overlong
        std::string(70000, 'x') + "\n" + std::string(3, ' ') + "\n" + entry + std::string(70000, 'y'),
        entry + "\r\n\n  \n{\"seq",       // torn after blank lines
        entry + "\n" + entry + "2\n   ",  // unterminated, but blank
    };
    for (const auto& text : texts) {
        const LogTail expected = whole_text_reference(text);
        for (std::size_t chunk : {1u, 2u, 3u, 5u, 4096u, 65536u}) {
            MemoryFile file(text);
            auto got = find_log_tail(file, chunk);
            SCOPED_TRACE(testing::Message() << "chunk " << chunk << " text " << text.substr(0, 60));
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(got->last_line, expected.last_line);
            EXPECT_EQ(got->last_line_unterminated, expected.last_line_unterminated);
            EXPECT_EQ(got->unterminated, expected.unterminated);
            EXPECT_EQ(got->complete_length, expected.complete_length);
            EXPECT_EQ(got->last_complete_line, expected.last_complete_line);
        }
    }
}

// A log of a terabyte: only the bytes from the line feed before the last
// entry on are read; a read further up fails the test.
class HugeLogFile final : public platform::File {
public:
    static constexpr std::uint64_t length = std::uint64_t{1} << 40;
    explicit HugeLogFile(std::string tail) : tail_(std::move(tail)) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - pos_));
        const std::uint64_t tail_from = length - tail_.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t at = pos_ + i;
            if (at < tail_from) {
                lowest_read = std::min(lowest_read, at);
                buffer[i] = 'e';
            } else {
                buffer[i] = tail_[static_cast<std::size_t>(at - tail_from)];
            }
        }
        pos_ += n;
        return n;
    }
    Result<std::size_t> write(const char*, std::size_t) override { return fail(Error::other("read-only")); }
    Result<std::uint64_t> size() override { return length; }
    Result<void> seek(std::uint64_t offset) override {
        pos_ = offset;
        return {};
    }
    Result<void> flush() override { return {}; }
    Result<void> truncate(std::uint64_t) override { return fail(Error::other("read-only")); }

    std::uint64_t lowest_read = length;

private:
    std::string tail_;
    std::uint64_t pos_ = 0;
};

TEST(LogTail, AHugeLogIsReadOnlyAtItsEnd) {
    const std::string entry = R"({"sequence":1800000})";
    for (const std::string& tail : {"\n" + entry + "\n", "\n" + entry + "\n \n", "\n" + entry + "\n{\"seq"}) {
        SCOPED_TRACE(tail);
        HugeLogFile file(tail);
        auto got = find_log_tail(file, 64 * 1024);
        ASSERT_TRUE(got) << got.error().message();
        const bool torn = tail.back() != '\n';
        EXPECT_EQ(got->last_line, torn ? std::string(R"({"seq)") : entry);
        if (torn) {
            EXPECT_EQ(got->last_complete_line, entry);
        }
        // One chunk before the tail at most.
        EXPECT_GE(file.lowest_read, HugeLogFile::length - tail.size() - 64 * 1024);
    }
}

}  // namespace
}  // namespace mwb::audit::detail
