#include "app/arrival_decision.hpp"

namespace mwb::app {

bool block_on_arrival(records::Policy policy, bool armed, DiskRowState row_state) {
    switch (policy) {
        case records::Policy::AutoBlock:
        case records::Policy::WhitelistReadOnly: return true;
        case records::Policy::WhitelistReadWrite: return false;
        case records::Policy::Ask: break;
    }
    return armed && row_state != DiskRowState::Unblocked;
}

}  // namespace mwb::app
