#pragma once
// Entries made first by another user, as the host's file system sees them:
// on the Linux workbench (run as root) the entry is given to the user
// "nobody" (uid 65534), whom the program does not trust. Where the host
// cannot do that (not root, or Windows), the test that needs it is skipped.

#include <filesystem>

namespace mwb::test {

// The owner name the program reads for such an entry.
inline constexpr const char* other_user = "nobody";

// Gives `path` itself (a link is not followed) to the other user; false
// where the host cannot.
bool give_to_other_user(const std::filesystem::path& path);
// Gives `path` itself back to the user running the test.
void give_back(const std::filesystem::path& path);

// The one entry beside `level` named "{name}.quarantine-{ms}-{16 hex
// digits}", where the program sets a foreign level aside; empty when there
// is none or more than one.
std::filesystem::path set_aside(const std::filesystem::path& level, unsigned long long ms);

}  // namespace mwb::test
