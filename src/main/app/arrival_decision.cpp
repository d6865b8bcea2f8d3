/*
 * Maps the stored policy, the armed state, the row's state and whether the disk has a serial to a
 * block decision and an optional note; it keeps no state.
 */
#include "app/arrival_decision.hpp"

namespace mwb::app {

ArrivalDecision decide_arrival(records::Policy policy, bool armed, DiskRowState row_state, bool has_serial) {
    switch (policy) {
        case records::Policy::AutoBlock:
        case records::Policy::WhitelistReadOnly:
            return {true, std::nullopt};
        case records::Policy::WhitelistReadWrite:
            if (armed && !has_serial) return {true, std::string(read_write_not_applied_note)};
            return {false, std::nullopt};
        case records::Policy::Ask:
            break;
    }
    // Only Ask reaches here. Armed with an Unknown row blocks; an Unblocked row, or a disarmed
    // blocker, does not.
    return {armed && row_state != DiskRowState::Unblocked, std::nullopt};
}

}  // namespace mwb::app
