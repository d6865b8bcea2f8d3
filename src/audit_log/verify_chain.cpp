#include "audit_log/verify_chain.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audit_log/audit_entry.hpp"
#include "audit_log/event_fields.hpp"
#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "base/hex.hpp"

namespace mwb::audit {
namespace {

constexpr std::size_t buffer_size = 8192;

// The offset of the first byte of `text` that starts no well-formed sequence.
std::size_t first_ill_formed(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && utf8::next(text, pos)) {}
    return pos;
}

// What one line holds, found without looking at any other line: the parse
// and the recomputed hash are the costly part of the walk, and lines can be
// looked at in parallel. Only the links between lines are checked in order.
struct LineFacts {
    enum class Kind : std::uint8_t {
        NotUtf8,
        NotAnEntry,  // blank, does not parse, or not the compact form of what it parses to
        Entry
    };
    Kind kind = Kind::NotAnEntry;
    std::size_t bad_byte = 0;  // for NotUtf8: where the first ill-formed sequence starts
    std::uint64_t sequence = 0;
    std::string prev_hash;
    std::string hash;
    std::string recomputed;
    bool session_start = false;
    // The first of the keys (in their order) whose signature the entry
    // carries; -1 for none, or when signatures are not checked.
    int signed_by = -1;
};

// Finds the facts of lines; one per thread, its buffers reused line to line.
class LineReader {
public:
    explicit LineReader(std::span<const crypto::Ed25519PublicKey> keys = {}) : keys_(keys) {}

    // Every byte of the line counts: it is an entry only when it is, byte
    // for byte, the compact line the writer makes of what it parses to, so
    // that nothing in the log stands outside what the hash and the
    // signature cover.
    void read(std::string_view text, LineFacts& out) {
        if (!utf8::is_valid(text)) {
            out.kind = LineFacts::Kind::NotUtf8;
            out.bad_byte = first_ill_formed(text);
            return;
        }
        if (!detail::read_entry(text, entry_, parse_error_)) {
            out.kind = LineFacts::Kind::NotAnEntry;
            return;
        }
        compact_.clear();
        std::size_t head_end = 0;
        if (!detail::write_entry_line(compact_, entry_, head_end) || compact_ != text) {
            out.kind = LineFacts::Kind::NotAnEntry;
            return;
        }
        // The hash input is the line's beginning, closed.
        compact_.resize(head_end);
        compact_ += '}';
        out.kind = LineFacts::Kind::Entry;
        out.session_start = std::holds_alternative<SessionStart>(entry_.event.value());
        out.signed_by = keys_.empty() ? -1 : signer();
        out.sequence = entry_.sequence;
        out.prev_hash.swap(entry_.prev_hash);
        out.hash.swap(entry_.hash);
        out.recomputed.clear();
        hex::append(out.recomputed, crypto::sha256(compact_));
    }

private:
    // Lines signed by one key come in long runs: the key of the line before
    // is tried first.
    int signer() {
        crypto::Ed25519Signature sig;
        if (!hex::decode(entry_.signature, sig)) return -1;
        auto verifies = [&](int k) {
            return crypto::ed25519_verify(keys_[static_cast<std::size_t>(k)], entry_.hash, sig);
        };
        if (last_key_ >= 0 && verifies(last_key_)) return last_key_;
        for (int k = 0; k < static_cast<int>(keys_.size()); ++k) {
            if (k != last_key_ && verifies(k)) return last_key_ = k;
        }
        return -1;
    }

    std::span<const crypto::Ed25519PublicKey> keys_;
    int last_key_ = -1;
    AuditEntry entry_;
    std::string parse_error_;
    std::string compact_;
};

// The checks that link each line to the one before, in file order.
class ChainCheck {
public:
    explicit ChainCheck(std::span<const crypto::Ed25519PublicKey> keys = {}) : keys_(keys) {}

    // False on a break, whose error is then kept.
    bool line(std::uint64_t index, LineFacts& f) {
        switch (f.kind) {
            case LineFacts::Kind::NotUtf8:
                return stop_at(index, "is not UTF-8 at byte " + std::to_string(f.bad_byte));
            case LineFacts::Kind::NotAnEntry:
                return stop_at(index, "is not an entry as the program writes it");
            case LineFacts::Kind::Entry:
                break;
        }
        if (f.prev_hash != expected_prev_) {
            return stop_at(index, "prev_hash mismatch: expected " + expected_prev_ + ", got " + f.prev_hash);
        }
        if (!expected_sequence_ || f.sequence != *expected_sequence_) {
            std::string expected =
                expected_sequence_ ? std::to_string(*expected_sequence_) : std::string("18446744073709551616");
            return stop_at(index, "sequence mismatch: expected " + expected + ", got " + std::to_string(f.sequence));
        }
        if (f.recomputed != f.hash) {
            return stop_at(index, "hash mismatch: stored " + f.hash + ", recomputed " + f.recomputed);
        }
        if (!keys_.empty() && !signature_in_force(index, f)) return false;
        expected_prev_.swap(f.hash);
        // A sequence at the largest u64 has no successor: nothing can follow it.
        if (f.sequence == std::numeric_limits<std::uint64_t>::max()) {
            expected_sequence_.reset();
        } else {
            expected_sequence_ = f.sequence + 1;
        }
        ++count_;
        return true;
    }

    std::uint64_t count() const { return count_; }
    const std::vector<SignedRange>& ranges() const { return ranges_; }
    const Error& error() const { return *error_; }
    // The zero-based index of the line that broke the chain.
    std::uint64_t break_index() const { return break_index_; }

private:
    // The key in force is set by the first entry; at a session start any
    // known key may take over (a key is installed when the program starts,
    // and an earlier key may be installed again), in the middle of a session
    // none.
    bool signature_in_force(std::uint64_t index, const LineFacts& f) {
        const int in_force = ranges_.empty() ? -1 : static_cast<int>(ranges_.back().key_index);
        if (f.signed_by >= 0 && f.signed_by == in_force) {
            ranges_.back().last_sequence = f.sequence;
            return true;
        }
        const bool may_change = in_force < 0 || f.session_start;
        if (may_change && f.signed_by >= 0) {
            ranges_.push_back(SignedRange{static_cast<std::size_t>(f.signed_by), f.sequence, f.sequence});
            return true;
        }
        if (may_change && f.signed_by < 0) {
            return stop_at(index, "unknown signing key: sequence " + std::to_string(f.sequence) +
                                      " verifies under no known verifying key");
        }
        return stop_at(index, "signature mismatch: sequence " + std::to_string(f.sequence) +
                                  " does not verify under the verifying key in force (" +
                                  hex::encode(keys_[static_cast<std::size_t>(in_force)]) + ")");
    }

    bool stop_at(std::uint64_t index, const std::string& what) {
        break_index_ = index;
        error_ = Error::invalid_data("line " + std::to_string(index) + " " + what);
        return false;
    }

    std::uint64_t count_ = 0;
    std::string expected_prev_{genesis_prev_hash};
    std::optional<std::uint64_t> expected_sequence_ = 1;
    std::optional<Error> error_;
    std::uint64_t break_index_ = 0;
    std::span<const crypto::Ed25519PublicKey> keys_;
    std::vector<SignedRange> ranges_;
};

// A run of consecutive lines, looked at by one thread.
struct Block {
    std::uint64_t first_index = 0;
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // offset and length in `text`
    std::vector<LineFacts> facts;
    bool done = false;

    void clear() {
        text.clear();
        lines.clear();
        done = false;
    }
    void read_all(LineReader& reader) {
        if (facts.size() < lines.size()) facts.resize(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            reader.read(std::string_view(text).substr(lines[i].first, lines[i].second), facts[i]);
        }
    }
};

// Reads blocks on helper threads while the file is read; the results are
// checked in file order. Memory is bounded by the blocks in flight.
class Walk {
public:
    Walk(const detail::ChainWalkOptions& options, std::span<const crypto::Ed25519PublicKey> keys,
         ChainWalkProgress progress)
        : options_(options), keys_(keys), progress_(progress), check_(keys), own_reader_(keys) {}
    ~Walk() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (auto& t : threads_) t.join();
    }

    // One physical line, its line feed removed; false on a break.
    bool line(std::string_view text) {
        if (!current_) current_ = take_block();
        if (current_->lines.empty()) current_->first_index = next_index_;
        current_->lines.emplace_back(current_->text.size(), text.size());
        current_->text.append(text);
        ++next_index_;
        if (current_->text.size() >= options_.block_bytes) return submit();
        return true;
    }

    // The end of the file; false on a break.
    bool finish() {
        if (current_ && !current_->lines.empty() && !submit(true)) return false;
        while (!in_flight_.empty()) {
            if (!check_oldest()) return false;
        }
        return true;
    }

    std::uint64_t count() const { return check_.count(); }
    const std::vector<SignedRange>& ranges() const { return check_.ranges(); }
    bool cancelled() const { return progress_.cancel && progress_.cancel->load(std::memory_order_relaxed); }
    const Error& error() const { return check_.error(); }
    std::uint64_t break_index() const { return check_.break_index(); }
    // Physical lines handed over so far: the index of the line a read is for.
    std::uint64_t lines_seen() const { return next_index_; }

private:
    std::unique_ptr<Block> take_block() {
        if (spare_.empty()) return std::make_unique<Block>();
        auto b = std::move(spare_.back());
        spare_.pop_back();
        b->clear();
        return b;
    }

    // `last`: no block follows; a log of one block is read on this thread.
    bool submit(bool last = false) {
        Block* b = current_.get();
        in_flight_.push_back(std::move(current_));
        if (options_.workers == 0 || (last && threads_.empty())) {
            b->read_all(own_reader_);
            b->done = true;
        } else {
            if (threads_.size() < options_.workers) threads_.emplace_back([this] { work(); });
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(b);
            }
            work_ready_.notify_one();
        }
        while (in_flight_.size() > std::max<std::size_t>(2 * options_.workers, 1)) {
            if (!check_oldest()) return false;
        }
        return true;
    }

    bool check_oldest() {
        auto b = std::move(in_flight_.front());
        in_flight_.pop_front();
        {
            std::unique_lock lock(mutex_);
            block_done_.wait(lock, [&] { return b->done; });
        }
        for (std::size_t i = 0; i < b->lines.size(); ++i) {
            if (!check_.line(b->first_index + i, b->facts[i])) return false;
        }
        if (progress_.lines) progress_.lines->store(b->first_index + b->lines.size(), std::memory_order_relaxed);
        spare_.push_back(std::move(b));
        return true;
    }

    void work() {
        LineReader reader(keys_);
        for (;;) {
            Block* b = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_ || queue_.empty()) return;
                b = queue_.front();
                queue_.pop_front();
            }
            b->read_all(reader);
            {
                std::lock_guard lock(mutex_);
                b->done = true;
            }
            block_done_.notify_all();
        }
    }

    detail::ChainWalkOptions options_;
    std::span<const crypto::Ed25519PublicKey> keys_;
    ChainWalkProgress progress_;
    ChainCheck check_;
    LineReader own_reader_;
    std::uint64_t next_index_ = 0;
    std::unique_ptr<Block> current_;
    std::deque<std::unique_ptr<Block>> in_flight_;
    std::vector<std::unique_ptr<Block>> spare_;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable block_done_;
    std::deque<Block*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

namespace detail {

ChainWalkOptions default_chain_walk_options() {
    unsigned cores = std::thread::hardware_concurrency();
    return ChainWalkOptions{std::size_t{256} << 10, std::clamp(cores > 1 ? cores - 1 : 0u, 0u, 3u)};
}

ChainWalkOptions signed_chain_walk_options() {
    // One helper for each core: the reading thread only hands blocks over and
    // links their lines, which costs little beside the signatures.
    unsigned cores = std::thread::hardware_concurrency();
    return ChainWalkOptions{std::size_t{128} << 10, std::max(cores, 1u)};
}

}  // namespace detail

namespace {

// Where a walk of the log ended: the count of entries, or the break (or the
// failure to open or read) with the index of the line it lies on.
struct WalkEnd {
    Result<std::uint64_t> count;
    std::optional<std::uint64_t> break_index;
    std::vector<SignedRange> ranges;
    bool cancelled = false;
};

WalkEnd broken(const Walk& walk) { return {fail(walk.error()), walk.break_index(), walk.ranges()}; }

WalkEnd walk_file(platform::File& file, const detail::ChainWalkOptions& options,
                  std::span<const crypto::Ed25519PublicKey> keys, ChainWalkProgress progress) {
    Walk walk(options, keys, progress);
    char buffer[buffer_size];
    std::string pending;  // the start of a line that the buffer cut
    bool open_line = false;
    for (;;) {
        auto n = file.read(buffer, sizeof buffer);
        if (!n) {
            // A break in the lines read so far comes first.
            if (!walk.finish()) return broken(walk);
            return {fail(n.error()), walk.lines_seen(), walk.ranges()};
        }
        if (*n == 0) break;
        if (walk.cancelled()) return {fail(Error::other("cancelled")), std::nullopt, walk.ranges(), true};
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
            if (!ok) return broken(walk);
            chunk.remove_prefix(len + 1);
        }
    }
    if (open_line && !walk.line(pending)) return broken(walk);
    if (!walk.finish()) return broken(walk);
    return {walk.count(), std::nullopt, walk.ranges()};
}

WalkEnd walk_log(platform::FileSystem& files, const platform::Path& path, const detail::ChainWalkOptions& options,
                 std::span<const crypto::Ed25519PublicKey> keys = {}, ChainWalkProgress progress = {}) {
    auto file = files.open(path, platform::OpenMode::Read);
    if (!file) {
        if (file.error().kind() == ErrorKind::NotFound) return {std::uint64_t{0}, std::nullopt, {}};
        return {fail(file.error()), std::nullopt, {}};
    }
    return walk_file(**file, options, keys, progress);
}

ChainVerdict to_verdict(WalkEnd end) {
    ChainVerdict v;
    v.cancelled = end.cancelled;
    v.ranges = std::move(end.ranges);
    v.break_index = end.break_index;
    if (end.count) {
        v.entries = *end.count;
    } else if (!end.cancelled) {
        v.error = end.count.error();
    }
    return v;
}

}  // namespace

namespace detail {

Result<std::uint64_t> verify_chain(platform::FileSystem& files, const platform::Path& path,
                                   const ChainWalkOptions& options) {
    return walk_log(files, path, options).count;
}

ChainVerdict verify_signed_chain(platform::FileSystem& files, const platform::Path& path,
                                 std::span<const crypto::Ed25519PublicKey> keys, ChainWalkProgress progress,
                                 const ChainWalkOptions& options) {
    return to_verdict(walk_log(files, path, options, keys, progress));
}

}  // namespace detail

ChainVerdict verify_signed_chain(platform::FileSystem& files, const platform::Path& path,
                                 std::span<const crypto::Ed25519PublicKey> keys, ChainWalkProgress progress) {
    return detail::verify_signed_chain(files, path, keys, progress, detail::signed_chain_walk_options());
}

ChainVerdict verify_signed_chain(platform::File& file, std::span<const crypto::Ed25519PublicKey> keys,
                                 ChainWalkProgress progress) {
    return to_verdict(walk_file(file, detail::signed_chain_walk_options(), keys, progress));
}

Result<std::uint64_t> verify_chain(platform::FileSystem& files, const platform::Path& path) {
    return detail::verify_chain(files, path, detail::default_chain_walk_options());
}

std::optional<std::uint64_t> find_chain_break(platform::FileSystem& files, const platform::Path& path) {
    return walk_log(files, path, detail::default_chain_walk_options()).break_index;
}

}  // namespace mwb::audit
