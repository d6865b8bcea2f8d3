#include "audit_log/verify_chain.hpp"

#include <limits>
#include <optional>

#include "audit_log/audit_entry.hpp"
#include "audit_log/event_fields.hpp"
#include "audit_log/log_lines.hpp"
#include "common/utf8.hpp"
#include "crypto/crypto.hpp"

namespace mwb::audit {
namespace {

class ChainWalk {
public:
    // Checks one physical line (its line terminator removed); false on a break.
    bool line(std::string_view text) {
        std::uint64_t index = index_++;
        if (!utf8::is_valid(text)) return stop_at_line(index, Error::invalid_data("stream did not contain valid UTF-8"));
        if (is_blank_line(text)) return true;

        auto entry = parse_audit_entry(text);
        if (!entry) return stop_at(index, "parse error: " + entry.error().message());
        if (entry->prev_hash != expected_prev_) {
            return stop_at(index, "prev_hash mismatch: expected " + expected_prev_ + ", got " + entry->prev_hash);
        }
        if (!expected_sequence_ || entry->sequence != *expected_sequence_) {
            std::string expected = expected_sequence_ ? std::to_string(*expected_sequence_)
                                                      : std::string("18446744073709551616");
            return stop_at(index, "sequence mismatch: expected " + expected + ", got " +
                                      std::to_string(entry->sequence));
        }
        input_.clear();
        if (!detail::write_hash_input(input_, entry->sequence, entry->timestamp_unix_ms, entry->event,
                                      entry->prev_hash)) {
            return stop_at_line(index, Error::invalid_data("audit text is not valid UTF-8"));
        }
        std::string recomputed = crypto::sha256_hex(input_);
        if (recomputed != entry->hash) {
            return stop_at(index, "hash mismatch: stored " + entry->hash + ", recomputed " + recomputed);
        }
        expected_prev_ = std::move(entry->hash);
        // A sequence at the largest u64 has no successor: nothing can follow it.
        if (entry->sequence == std::numeric_limits<std::uint64_t>::max()) {
            expected_sequence_.reset();
        } else {
            expected_sequence_ = entry->sequence + 1;
        }
        ++count_;
        return true;
    }

    std::uint64_t count() const { return count_; }
    const std::optional<Error>& error() const { return error_; }
    // The zero-based index of the line that broke the chain.
    std::uint64_t break_index() const { return break_index_; }

private:
    bool stop(Error e) {
        error_ = std::move(e);
        return false;
    }
    bool stop_at_line(std::uint64_t index, Error e) {
        break_index_ = index;
        return stop(std::move(e));
    }
    bool stop_at(std::uint64_t index, const std::string& what) {
        return stop_at_line(index, Error::invalid_data("line " + std::to_string(index) + " " + what));
    }

    std::uint64_t index_ = 0;
    std::uint64_t count_ = 0;
    std::string expected_prev_{genesis_prev_hash};
    std::optional<std::uint64_t> expected_sequence_ = 1;
    std::string input_;
    std::optional<Error> error_;
    std::uint64_t break_index_ = 0;
};

// Where a walk of the log at `path` ended.
struct WalkEnd {
    std::optional<ChainWalk> walk;  // absent when the file does not exist
    std::optional<Error> error;     // the break, or the failure to open or read
    std::optional<std::uint64_t> break_index;  // the line of a break or of a failed read
};

WalkEnd walk_chain(platform::FileSystem& files, const platform::Path& path) {
    WalkEnd end;
    auto file = files.open(path, platform::OpenMode::Read);
    if (!file) {
        if (file.error().kind() != ErrorKind::NotFound) end.error = file.error();
        return end;
    }
    ChainWalk& walk = end.walk.emplace();
    LogLineReader lines(**file);
    for (;;) {
        auto line = lines.next();
        if (!line) {
            end.error = line.error();
            end.break_index = lines.lines_read();  // the line the read was for
            return end;
        }
        if (!*line) return end;
        if (!walk.line(**line)) {
            end.error = *walk.error();
            end.break_index = walk.break_index();
            return end;
        }
    }
}

}  // namespace

Result<std::uint64_t> verify_chain(platform::FileSystem& files, const platform::Path& path) {
    WalkEnd end = walk_chain(files, path);
    if (end.error) return fail(*end.error);
    return end.walk ? end.walk->count() : std::uint64_t{0};
}

std::optional<std::uint64_t> find_chain_break(platform::FileSystem& files, const platform::Path& path) {
    return walk_chain(files, path).break_index;
}

}  // namespace mwb::audit
