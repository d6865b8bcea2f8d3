#pragma once
// Where the elevated program loads DLLs from.

#include "base/result.hpp"

namespace mwb::platform::win32 {

// Makes the system folder the only place any later load of a DLL by name
// looks (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32): not the
// exe's folder, which may be a USB stick, nor the current folder nor PATH.
// The system DLLs that Windows does not map from its KnownDLLs are
// delay-loaded, so this is in force before the first of them loads. Must be
// the program's first act.
Result<void> restrict_dll_search_to_system_folder();

}  // namespace mwb::platform::win32
