#pragma once
// What the benchmarks share: a scratch folder under the system's temporary
// folder (MWB_BENCH_DIR overrides it), removed at exit, and the process's
// peak resident memory.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace mwb::bench {

class Workspace {
public:
    // The folder "{prefix}-{pid}".
    explicit Workspace(std::string_view prefix) {
        const char* base = std::getenv("MWB_BENCH_DIR");
        root_ = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
                (std::string(prefix) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
    }
    ~Workspace() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// Peak resident memory of the process so far, in MiB (VmHWM).
inline double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace mwb::bench
