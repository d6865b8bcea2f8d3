#include "support/temp_dir.hpp"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

namespace mwb::test {

TempDir::TempDir() {
    // Test cases run as processes of their own, many at once: a random part
    // keeps two of them from ever sharing a folder, and a folder that exists
    // already is never taken.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (;;) {
        const std::uint64_t salt = (std::uint64_t{random()} << 32) | random();
        path_ = std::filesystem::temp_directory_path() /
                ("mwb-test-" + std::to_string(salt) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace mwb::test
