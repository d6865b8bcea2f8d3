/*
 * Reads one system folder under the lock; a folder set to none fails with path-not-found.
 */
#include "platform/sim/system_folders.hpp"

#include "platform/sim/win_errors.hpp"

namespace mwb::sim {

Result<platform::Path> SystemFolders::get(const std::optional<platform::Path>& p) const {
    std::lock_guard l(mutex_);
    if (!p) return fail(os_error(error_path_not_found));
    return *p;
}

}  // namespace mwb::sim
