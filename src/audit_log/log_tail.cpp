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
        if (offset_ > line_begin_) return end_line(offset_);
        return true;
    }

    const std::optional<Line>& last_nonblank() const { return candidate_; }
    bool unterminated() const { return offset_ > 0 && last_byte_ != '\n'; }

private:
    static bool is_ascii_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

    void invalid() {
        valid_ = false;
        nonblank_ = true;  // bytes that are not characters are not white space
    }

    // One byte of a multi-byte sequence (or a byte that starts none).
    bool take(unsigned char b, std::uint64_t at) {
        switch (decoder_.feed(b)) {
            case utf8::Decoder::Step::Pending: return true;
            case utf8::Decoder::Step::Char:
                if (!nonblank_ && !unicode::is_white_space(decoder_.code_point())) nonblank_ = true;
                return true;
            case utf8::Decoder::Step::Invalid: invalid(); return true;
            case utf8::Decoder::Step::BrokeOff: break;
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

    bool end_line(std::uint64_t at) {
        if (decoder_.pending()) {
            decoder_.reset();
            invalid();
        }
        if (nonblank_) {
            // The line before becomes an earlier line, which must be UTF-8.
            if (candidate_ && !candidate_->valid) return false;
            candidate_ = Line{line_begin_, at, valid_};
        }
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
};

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
    const auto& line = scanner.last_nonblank();
    if (!line) return tail;
    auto sought = file.seek(line->begin);
    if (!sought) return fail(sought.error());
    std::string text(static_cast<std::size_t>(line->end - line->begin), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        auto n = file.read(text.data() + got, text.size() - got);
        if (!n) return fail(n.error());
        if (*n == 0) break;  // the file shrank meanwhile: what is there is the line
        got += *n;
    }
    text.resize(got);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    tail.last_line = std::move(text);
    return tail;
}

}  // namespace mwb::audit::detail
