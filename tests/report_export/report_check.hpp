#pragma once
// A check of a JSON report from the report alone, written from the README's
// "Checking a report" and nothing else of the system: its own compact JSON
// writer, SHA-256 and Ed25519 from libsodium, and the strict JSON reader for
// the file. It refuses a report that is signed by any key but the expected
// one, that holds a member the README does not define or lacks one it does,
// whose fields outside the signed statement differ from the statement's,
// whose entries do not read back as the log's bytes that the statement
// names, or whose verdict, break or key listing is not the one that the
// entries give.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mwb::report_check {

// The 64 lowercase hexadecimal digits of a key fingerprint given as the
// forensic posture window prints it (groups of four digits) or in one piece,
// in either case; absent for any other text.
std::optional<std::string> read_fingerprint(std::string_view text);

// Checks `report_text` against the fingerprint of the key that should have
// signed it (64 lowercase hexadecimal digits). Returns what was checked, one
// line; or the first reason the report does not check out.
Result<std::string> check_report(std::string_view report_text, std::string_view expected_fingerprint);

}  // namespace mwb::report_check
