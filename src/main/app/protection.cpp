/*
 * Picks one of four fixed status lines from the armed and lockdown flags: both set comes first,
 * then armed alone, then lockdown alone.
 */
#include "app/protection.hpp"

namespace mwb::app {

std::string protection_status_text(bool armed, bool lockdown) {
    if (armed && lockdown) return "ARMED + PANIC LOCKDOWN active. All new USB writes refused.";
    if (armed) return "ARMED. New USB devices auto-block at the physical-disk level.";
    if (lockdown) return "PANIC LOCKDOWN active. Global write-protect set by registry policy.";
    return "DISARMED. New USB devices mount with read-write access.";
}

}  // namespace mwb::app
