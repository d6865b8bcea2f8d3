#include "support/other_owner.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>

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

std::filesystem::path set_aside(const std::filesystem::path& level, unsigned long long ms) {
    const std::string stem = level.filename().string() + ".quarantine-" + std::to_string(ms) + "-";
    std::filesystem::path found;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(level.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.size() != stem.size() + 16 || !name.starts_with(stem)) continue;
        if (name.find_first_not_of("0123456789abcdef", stem.size()) != std::string::npos) continue;
        found = entry.path();
        ++count;
    }
    return count == 1 ? found : std::filesystem::path();
}

}  // namespace mwb::test
