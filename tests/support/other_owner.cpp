#include "support/other_owner.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace mwb::test {

bool give_to_other_user(const std::filesystem::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    constexpr uid_t nobody = 65534;
    return ::lchown(path.c_str(), nobody, nobody) == 0;
#endif
}

void give_back(const std::filesystem::path& path) {
#ifdef _WIN32
    (void)path;
#else
    (void)::lchown(path.c_str(), ::geteuid(), ::getegid());
#endif
}

}  // namespace mwb::test
