#include "platform/win32/dll_search.hpp"

#include <windows.h>

#include "platform/win32/os_error.hpp"

namespace mwb::platform::win32 {

Result<void> restrict_dll_search_to_system_folder() {
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return fail(last_os_error());
    return {};
}

}  // namespace mwb::platform::win32
