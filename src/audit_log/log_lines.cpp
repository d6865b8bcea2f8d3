/*
 * Splits a file into lines through a fixed buffer: a line lying whole in the buffer is returned as
 * a view into it, and one that spans refills is gathered in `pending_`. Each returned view lasts
 * only until the next call to `next`, which clears `pending_` and may refill the buffer.
 */
#include "audit_log/log_lines.hpp"

#include <cstring>

#include "common/unicode.hpp"

namespace mwb::audit {

std::string_view LogLineReader::take(std::string_view line) {
    // Strips one carriage return, so a CRLF line reads like an LF line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lines_;
    return line;
}

Result<std::optional<std::string_view>> LogLineReader::next() {
    pending_.clear();
    bool open_line = false;
    for (;;) {
        if (pos_ < len_) {
            const char* start = buffer_ + pos_;
            const void* lf = std::memchr(start, '\n', len_ - pos_);
            if (lf) {
                const auto n = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
                pos_ += n + 1;
                if (!open_line) return take(std::string_view(start, n));
                pending_.append(start, n);
                return take(pending_);
            }
            // No line feed remains in the buffer, so the piece is kept and the loop reads on.
            pending_.append(start, len_ - pos_);
            open_line = true;
            pos_ = len_;
        }
        if (at_end_) break;
        auto n = file_.read(buffer_, sizeof buffer_);
        if (!n) return fail(n.error());
        pos_ = 0;
        len_ = *n;
        if (*n == 0) {
            at_end_ = true;
            break;
        }
        // The digest sees every byte read, including bytes after the last line feed.
        if (digest_) digest_->update(std::string_view(buffer_, *n));
    }
    // A last line with no line feed is still returned.
    if (open_line) return take(pending_);
    return std::optional<std::string_view>{};
}

bool is_blank_line(std::string_view line) {
    // An entry line starts with its brace; anything else is looked at closely.
    if (!line.empty() && (line.front() == '{' || line.front() == '[')) return false;
    return unicode::trim_white_space(line).empty();
}

}  // namespace mwb::audit
