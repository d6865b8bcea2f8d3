#include "audit_log/log_tail.hpp"

#include <memory>

#include "common/unicode.hpp"
#include "common/utf8.hpp"

namespace mwb::audit::detail {
namespace {

Error not_utf8() { return Error::invalid_data("stream did not contain valid UTF-8"); }

// Follows the lines of a byte stream: where each begins and ends, whether it
// holds anything but white space, and whether it is valid UTF-8. Bytes come
// in pieces of any size; a character may be split between two pieces.
class LineScanner {
public:
    struct Line {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;  // before its line feed
        bool valid = true;
    };

    // Feeds the next piece; false when a line before the last non-blank one
    // turns out not to be UTF-8.
    bool feed(const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char b = p[i];
            if (!decoder_.pending() && b < 0x80) {
                if (b == '\n') {
                    if (!end_line(offset_ + i)) return false;
                    continue;
                }
                if (!nonblank_ && !is_ascii_space(b)) nonblank_ = true;
                continue;
            }
            if (!take(b, offset_ + i)) return false;
        }
        offset_ += n;
        if (n > 0) last_byte_ = p[n - 1];
        return true;
    }

    // Ends the stream: the last line needs no line feed.
    bool finish() {
        if (decoder_.pending()) {
            decoder_.reset();
            invalid();
        }
        if (offset_ > line_begin_) return end_line(offset_, false);
        return true;
    }

    const std::optional<Line>& last_nonblank() const { return candidate_; }
    // The non-blank line before `last_nonblank`.
    const std::optional<Line>& previous_nonblank() const { return previous_; }
    bool unterminated() const { return offset_ > 0 && last_byte_ != '\n'; }
    // Where the line after the last line feed begins.
    std::uint64_t complete_length() const { return complete_length_; }

private:
    static bool is_ascii_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

    void invalid() {
        valid_ = false;
        nonblank_ = true;  // bytes that are not characters are not white space
    }

    // One byte of a multi-byte sequence (or a byte that starts none).
    bool take(unsigned char b, std::uint64_t at) {
        switch (decoder_.feed(b)) {
            case utf8::Decoder::Step::Pending:
                return true;
            case utf8::Decoder::Step::Char:
                if (!nonblank_ && !unicode::is_white_space(decoder_.code_point())) nonblank_ = true;
                return true;
            case utf8::Decoder::Step::Invalid:
                invalid();
                return true;
            case utf8::Decoder::Step::BrokeOff:
                break;
        }
        // The sequence broke off; this byte starts afresh.
        invalid();
        if (b < 0x80) {
            if (b == '\n') return end_line(at);
            if (!is_ascii_space(b)) nonblank_ = true;
            return true;
        }
        return take(b, at);
    }

    // The line ends at `at`: at a line feed, or at the end of the stream.
    bool end_line(std::uint64_t at, bool line_feed = true) {
        if (decoder_.pending()) {
            decoder_.reset();
            invalid();
        }
        if (nonblank_) {
            // The line before becomes an earlier line, which must be UTF-8.
            if (candidate_ && !candidate_->valid) return false;
            previous_ = candidate_;
            candidate_ = Line{line_begin_, at, valid_};
        }
        if (line_feed) complete_length_ = at + 1;
        line_begin_ = at + 1;
        nonblank_ = false;
        valid_ = true;
        return true;
    }

    std::uint64_t offset_ = 0;
    std::uint64_t line_begin_ = 0;
    bool nonblank_ = false;
    bool valid_ = true;
    utf8::Decoder decoder_;
    unsigned char last_byte_ = 0;
    std::optional<Line> candidate_;
    std::optional<Line> previous_;
    std::uint64_t complete_length_ = 0;
};

// Reads the bytes of `line` back from `file`, without a carriage return at its end.
Result<std::string> read_line(platform::File& file, const LineScanner::Line& line) {
    auto sought = file.seek(line.begin);
    if (!sought) return fail(sought.error());
    std::string text(static_cast<std::size_t>(line.end - line.begin), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        auto n = file.read(text.data() + got, text.size() - got);
        if (!n) return fail(n.error());
        if (*n == 0) break;  // the file shrank meanwhile: what is there is the line
        got += *n;
    }
    text.resize(got);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace

Result<LogTail> find_log_tail(platform::File& file, std::size_t chunk_size) {
    auto buffer = std::make_unique<unsigned char[]>(chunk_size);
    LineScanner scanner;
    for (;;) {
        auto n = file.read(reinterpret_cast<char*>(buffer.get()), chunk_size);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        if (!scanner.feed(buffer.get(), *n)) return fail(not_utf8());
    }
    if (!scanner.finish()) return fail(not_utf8());

    LogTail tail;
    tail.unterminated = scanner.unterminated();
    tail.complete_length = scanner.complete_length();
    const auto& line = scanner.last_nonblank();
    if (!line) return tail;
    auto text = read_line(file, *line);
    if (!text) return fail(text.error());
    tail.last_line = std::move(*text);
    // The last line is unterminated exactly when it ends after the last line feed.
    if (const auto& before = scanner.previous_nonblank(); before && line->begin >= tail.complete_length) {
        auto previous = read_line(file, *before);
        if (!previous) return fail(previous.error());
        tail.last_complete_line = std::move(*previous);
    }
    return tail;
}

}  // namespace mwb::audit::detail
