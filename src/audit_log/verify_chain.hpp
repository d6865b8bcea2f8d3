#pragma once
// The tamper check of an audit log: walks the file from its first line to
// its last and tells whether its entries form one unbroken hash chain from
// sequence 1 and 64 zero digits. Signatures are not looked at.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "platform/files.hpp"

namespace mwb::audit {

// The number of entries verified (every non-blank line), 0 for a missing
// file; otherwise the first break found, an invalid-data error whose message
// names the zero-based line ("line {} parse error: {}", "line {} prev_hash
// mismatch: expected {}, got {}", "line {} sequence mismatch: expected {},
// got {}", "line {} hash mismatch: stored {}, recomputed {}"), or the error
// of opening or reading the file. Reads the file only, in memory bounded by
// its longest line and a few blocks of lines: blocks of lines are parsed and
// hashed on helper threads while the file is read, and checked in order.
Result<std::uint64_t> verify_chain(platform::FileSystem& files, const platform::Path& path);

// The zero-based index (every physical line counted, blank ones included) of
// the first line that does not continue the chain, by the same walk as
// verify_chain: a line that is not UTF-8 or does not read as an entry, a
// wrong prev_hash, a wrong sequence or a wrong hash; for a read that fails,
// the line it was reading. Absent when the chain is whole or the file cannot
// be opened.
std::optional<std::uint64_t> find_chain_break(platform::FileSystem& files, const platform::Path& path);

namespace detail {

struct ChainWalkOptions {
    std::size_t block_bytes;  // a block is handed over once it holds this much
    unsigned workers;         // helper threads; 0 reads every block on the caller's thread
};
ChainWalkOptions default_chain_walk_options();
Result<std::uint64_t> verify_chain(platform::FileSystem& files, const platform::Path& path,
                                   const ChainWalkOptions& options);

}  // namespace detail

}  // namespace mwb::audit
