#pragma once
// The protection posture and the work that changes it: armed, the panic
// lockdown, the busy flags of the two workers, their errors and the notice
// line of failures that are not a worker's.

#include <optional>
#include <string>

namespace mwb::app {

// One of the four protection status lines.
std::string protection_status_text(bool armed, bool lockdown);

struct Protection {
    bool armed = false;
    bool lockdown = false;
    // A disk-list query or a lockdown write is in flight.
    bool refresh_busy = false;
    bool lockdown_busy = false;
    std::optional<std::string> disk_list_error;
    std::optional<std::string> lockdown_error;
    // The latest failure outside the workers (audit log, PnP listener).
    std::optional<std::string> notice;

    // Armed or in lockdown: what the rail and the status bar call ON.
    bool on() const { return armed || lockdown; }
    // The status line for the current armed and lockdown states.
    std::string status_line() const { return protection_status_text(armed, lockdown); }
};

}  // namespace mwb::app
