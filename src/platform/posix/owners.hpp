#pragma once
// Owners of files and folders on the workbench: root or the process's own
// user stand for SYSTEM and the Administrators.

#include <sys/types.h>

#include "platform/files.hpp"

namespace mwb::platform::posix {

// The user's name ("uid N" when it has none), trusted when it is root or
// the process's effective user.
FileOwner owner_of(uid_t uid);

}  // namespace mwb::platform::posix
