#include "audit_log/log_tail.hpp"

#include <algorithm>
#include <memory>

#include "common/unicode.hpp"
#include "base/utf8.hpp"

namespace mwb::audit::detail {
namespace {

// Walks the lines of a file from its last to its first, a chunk at a time.
class BackwardLines {
public:
    BackwardLines(platform::File& file, std::uint64_t size, std::size_t chunk_size)
        : file_(file),
          end_(size),
          chunk_size_(std::max<std::size_t>(chunk_size, 1)),
          buffer_(std::make_unique<char[]>(chunk_size_)) {}

    // The bytes of the line before the one returned last (the file's last
    // line first), without its line feed; nullopt before the file's start.
    Result<std::optional<std::string>> previous() {
        if (done_) return std::optional<std::string>{};
        // The line ends at end_ (a line feed or the end of the file) and
        // begins after the line feed before it.
        std::string reversed;
        std::uint64_t pos = end_;
        for (;;) {
            if (pos == 0) {
                done_ = true;
                break;
            }
            const std::uint64_t from = pos - std::min<std::uint64_t>(pos, chunk_size_);
            const auto n = static_cast<std::size_t>(pos - from);
            auto read = read_at(from, n);
            if (!read) return fail(read.error());
            std::size_t i = n;
            bool found = false;
            while (i > 0) {
                --i;
                if (buffer_[i] == '\n') {
                    found = true;
                    break;
                }
                reversed.push_back(buffer_[i]);
            }
            if (found) {
                end_ = from + i;
                break;
            }
            pos = from;
        }
        std::reverse(reversed.begin(), reversed.end());
        return std::optional<std::string>{std::move(reversed)};
    }

private:
    Result<void> read_at(std::uint64_t offset, std::size_t n) {
        auto sought = file_.seek(offset);
        if (!sought) return fail(sought.error());
        std::size_t got = 0;
        while (got < n) {
            auto r = file_.read(buffer_.get() + got, n - got);
            if (!r) return fail(r.error());
            if (*r == 0) return fail(Error::other("the audit log shrank while it was read"));
            got += *r;
        }
        return {};
    }

    platform::File& file_;
    std::uint64_t end_;
    std::size_t chunk_size_;
    std::unique_ptr<char[]> buffer_;
    bool done_ = false;
};

bool blank(const std::string& line) { return utf8::is_valid(line) && unicode::trim_white_space(line).empty(); }

void drop_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

Result<std::optional<std::string>> previous_nonblank(BackwardLines& lines) {
    for (;;) {
        auto line = lines.previous();
        if (!line) return fail(line.error());
        if (!*line) return std::optional<std::string>{};
        drop_carriage_return(**line);
        if (!blank(**line)) return line;
    }
}

}  // namespace

Result<LogTail> find_log_tail(platform::File& file, std::size_t chunk_size) {
    auto size = file.size();
    if (!size) return fail(size.error());
    LogTail tail;
    if (*size == 0) return tail;

    BackwardLines lines(file, *size, chunk_size);
    // The text after the last line feed: the whole last line when the file
    // does not end with one, else empty.
    auto after_last_feed = lines.previous();
    if (!after_last_feed) return fail(after_last_feed.error());
    const std::string& last = **after_last_feed;
    tail.unterminated = !last.empty();
    tail.complete_length = *size - last.size();

    std::string unterminated_line = last;
    drop_carriage_return(unterminated_line);
    if (tail.unterminated && !blank(unterminated_line)) {
        tail.last_line = std::move(unterminated_line);
        tail.last_line_unterminated = true;
        auto before = previous_nonblank(lines);
        if (!before) return fail(before.error());
        tail.last_complete_line = std::move(*before);
        return tail;
    }
    auto found = previous_nonblank(lines);
    if (!found) return fail(found.error());
    tail.last_line = std::move(*found);
    return tail;
}

}  // namespace mwb::audit::detail
