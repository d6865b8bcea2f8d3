#pragma once
// Owners of files and folders: the account's name and whether only the
// system and the administrators stand behind it.

#include <windows.h>

#include <string>

namespace mwb::platform::win32 {

// "DOMAIN\\name" of an account, or the SID's string form when it has no name.
std::string account_name(PSID sid);

// SYSTEM or the Administrators group. Wine keeps no owners on its files: it
// reports the user that runs Wine for every file the Unix user running it
// owns, and another SID for the files of other Unix users; there the running
// user stands for the administrators, as on the Linux workbench.
bool trusted_owner(PSID sid);

}  // namespace mwb::platform::win32
