#pragma once
// What the benchmarks share: a scratch folder under the system's temporary
// folder (MWB_BENCH_DIR overrides it), removed at exit; the process's memory
// figures come with it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/process_memory.hpp"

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

}  // namespace mwb::bench
