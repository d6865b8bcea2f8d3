#include "audit_log/verify_chain.hpp"

#include <cstring>
#include <limits>
#include <optional>

#include "audit_log/audit_entry.hpp"
#include "audit_log/event_fields.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "crypto/crypto.hpp"

namespace mwb::audit {
namespace {

constexpr std::size_t buffer_size = 8192;

class ChainWalk {
public:
    // Checks one physical line (its line feed removed); false on a break.
    bool line(std::string_view text) {
        std::uint64_t index = index_++;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (!utf8::is_valid(text)) return stop(Error::invalid_data("stream did not contain valid UTF-8"));
        if (is_blank(text)) return true;

        std::size_t head = 0;
        if (!detail::read_entry(text, entry_, head, error_text_)) return stop_at(index, "parse error: " + error_text_);
        const AuditEntry& e = entry_;
        if (e.prev_hash != expected_prev_) {
            return stop_at(index, "prev_hash mismatch: expected " + expected_prev_ + ", got " + e.prev_hash);
        }
        if (!expected_sequence_ || e.sequence != *expected_sequence_) {
            std::string expected = expected_sequence_ ? std::to_string(*expected_sequence_)
                                                      : std::string("18446744073709551616");
            return stop_at(index, "sequence mismatch: expected " + expected + ", got " + std::to_string(e.sequence));
        }
        input_.clear();
        if (head > 0) {
            // The line begins with the hash input as the writer wrote it.
            input_.append(text.substr(0, head));
            input_ += '}';
        } else if (!detail::write_hash_input(input_, e.sequence, e.timestamp_unix_ms, e.event, e.prev_hash)) {
            return stop(Error::invalid_data("audit text is not valid UTF-8"));
        }
        auto digest = crypto::sha256(input_);
        recomputed_.clear();
        crypto::append_hex(recomputed_, digest);
        if (recomputed_ != e.hash) {
            return stop_at(index, "hash mismatch: stored " + e.hash + ", recomputed " + recomputed_);
        }
        expected_prev_.swap(entry_.hash);
        // A sequence at the largest u64 has no successor: nothing can follow it.
        if (e.sequence == std::numeric_limits<std::uint64_t>::max()) {
            expected_sequence_.reset();
        } else {
            expected_sequence_ = e.sequence + 1;
        }
        ++count_;
        return true;
    }

    std::uint64_t count() const { return count_; }
    const std::optional<Error>& error() const { return error_; }

private:
    static bool is_blank(std::string_view text) {
        // An entry line starts with its brace; anything else is looked at closely.
        if (!text.empty() && (text.front() == '{' || text.front() == '[')) return false;
        return unicode::trim_white_space(text).empty();
    }

    bool stop(Error e) {
        error_ = std::move(e);
        return false;
    }
    bool stop_at(std::uint64_t index, const std::string& what) {
        return stop(Error::invalid_data("line " + std::to_string(index) + " " + what));
    }

    std::uint64_t index_ = 0;
    std::uint64_t count_ = 0;
    std::string expected_prev_{genesis_prev_hash};
    std::optional<std::uint64_t> expected_sequence_ = 1;
    AuditEntry entry_;  // reused from line to line, with its buffers
    std::string error_text_;
    std::string input_;
    std::string recomputed_;
    std::optional<Error> error_;
};

}  // namespace

Result<std::uint64_t> verify_chain(platform::FileSystem& files, const platform::Path& path) {
    auto file = files.open(path, platform::OpenMode::Read);
    if (!file) {
        if (file.error().kind() == ErrorKind::NotFound) return std::uint64_t{0};
        return fail(file.error());
    }
    ChainWalk walk;
    char buffer[buffer_size];
    std::string pending;  // the start of a line that the buffer cut
    bool open_line = false;
    for (;;) {
        auto n = (*file)->read(buffer, sizeof buffer);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        std::string_view chunk(buffer, *n);
        while (!chunk.empty()) {
            const void* lf = std::memchr(chunk.data(), '\n', chunk.size());
            if (!lf) {
                pending.append(chunk);
                open_line = true;
                break;
            }
            std::size_t len = static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data());
            bool ok;
            if (open_line) {
                pending.append(chunk.substr(0, len));
                ok = walk.line(pending);
                pending.clear();
                open_line = false;
            } else {
                ok = walk.line(chunk.substr(0, len));
            }
            if (!ok) return fail(*walk.error());
            chunk.remove_prefix(len + 1);
        }
    }
    if (open_line && !walk.line(pending)) return fail(*walk.error());
    return walk.count();
}

}  // namespace mwb::audit
