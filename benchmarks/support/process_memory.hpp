#pragma once
// The process's resident memory, from /proc/self/status (Linux).

#include <fstream>
#include <string>
#include <string_view>

namespace mwb::bench {

// A line of /proc/self/status such as "VmHWM:" in MiB; 0 when missing.
inline double status_mib(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == key) {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// Peak resident memory so far (VmHWM) and now (VmRSS).
inline double peak_rss_mib() { return status_mib("VmHWM:"); }
inline double current_rss_mib() { return status_mib("VmRSS:"); }
// Starts the peak afresh from the current resident memory.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace mwb::bench
