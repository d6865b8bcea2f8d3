#pragma once
// The tamper check of an audit log: walks the file from its first line to
// its last and tells whether its entries form one unbroken hash chain from
// sequence 1 and 64 zero digits, and, given the verifying keys, whether every
// entry carries the Ed25519 signature of the key in force at its sequence.

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "crypto/crypto.hpp"
#include "platform/files.hpp"

namespace mwb::audit {

// The number of entries verified (every line), 0 for a missing file;
// otherwise the first break found, an invalid-data error whose message names
// the zero-based line: "line {} is not UTF-8 at byte {}" (the zero-based
// offset in the line of its first ill-formed sequence), "line {} is not an
// entry as the program writes it" (blank, does not parse, or is not byte for
// byte the compact line of the entry it parses to, line feed excepted),
// "line {} prev_hash mismatch: expected {}, got {}", "line {} sequence
// mismatch: expected {}, got {}", "line {} hash mismatch: stored {},
// recomputed {}"; or the error of opening or reading the file. Reads the file
// only, in memory bounded by its longest line and a few blocks of lines:
// blocks of lines are parsed and hashed on helper threads while the file is
// read, and checked in order.
Result<std::uint64_t> verify_chain(platform::FileSystem& files, const platform::Path& path);

// The zero-based index (every physical line counted, blank ones included) of
// the first line that does not continue the chain, by the same walk as
// verify_chain: a line that is not UTF-8 or is not an entry as the program
// writes it, a wrong prev_hash, a wrong sequence or a wrong hash; for a read that fails,
// the line it was reading. Absent when the chain is whole or the file cannot
// be opened.
std::optional<std::uint64_t> find_chain_break(platform::FileSystem& files, const platform::Path& path);

// A run of entries that one verifying key signed, by sequence. A key that
// signed, gave way and signed again has a range for each run.
struct SignedRange {
    std::size_t key_index = 0;  // into the keys given
    std::uint64_t first_sequence = 0;
    std::uint64_t last_sequence = 0;
};

// What the signed walk found.
struct ChainVerdict {
    std::uint64_t entries = 0;  // entries verified when the chain is whole; 0 on a break
    // The first break (or the failure to open or read), and its line.
    std::optional<Error> error;
    std::optional<std::uint64_t> break_index;
    std::vector<SignedRange> ranges;  // in log order
    bool cancelled = false;
    bool intact() const { return !error && !cancelled; }
};

// Where the walk reports how far it got and learns that it should stop.
struct ChainWalkProgress {
    std::atomic<std::uint64_t>* lines = nullptr;  // physical lines checked so far
    const std::atomic<bool>* cancel = nullptr;
};

// The chain checks of verify_chain, and the signature of every entry: the
// signature (128 lowercase hexadecimal digits) of its `hash` text must verify
// under the key in force. `keys` are the known verifying keys, in any order.
// The first entry sets the key in force; at each session start the key in
// force becomes whichever known key verifies it (a key is installed when the
// program starts, and an earlier key may be installed again), and in the
// middle of a session no other key takes over. The breaks, after those of
// verify_chain: "line {} unknown signing key: sequence
// {} verifies under no known verifying key" (where a key may take over),
// "line {} signature mismatch: sequence {} does not verify under the
// verifying key in force ({64 hex})". Signatures are checked on helper
// threads while the file is read.
ChainVerdict verify_signed_chain(platform::FileSystem& files, const platform::Path& path,
                                 std::span<const crypto::Ed25519PublicKey> keys, ChainWalkProgress progress = {});
// The same walk over what `file` reads from its position to its end: the
// first bytes of a log that goes on growing, as a report covers them.
ChainVerdict verify_signed_chain(platform::File& file, std::span<const crypto::Ed25519PublicKey> keys,
                                 ChainWalkProgress progress = {});

namespace detail {

struct ChainWalkOptions {
    std::size_t block_bytes;  // a block is handed over once it holds this much
    unsigned workers;         // helper threads; 0 reads every block on the caller's thread
};
ChainWalkOptions default_chain_walk_options();
// More helpers where every signature is checked: that is most of the work.
ChainWalkOptions signed_chain_walk_options();
Result<std::uint64_t> verify_chain(platform::FileSystem& files, const platform::Path& path,
                                   const ChainWalkOptions& options);
ChainVerdict verify_signed_chain(platform::FileSystem& files, const platform::Path& path,
                                 std::span<const crypto::Ed25519PublicKey> keys, ChainWalkProgress progress,
                                 const ChainWalkOptions& options);

}  // namespace detail

}  // namespace mwb::audit
