#include "app/arrival_decision.hpp"

#include <gtest/gtest.h>

namespace mwb::app::test {
namespace {

using records::Policy;

TEST(ArrivalDecision, PolicyArmedAndRowStateDecideTheBlock) {
    struct Case {
        Policy policy;
        bool armed;
        DiskRowState row;
        bool block;
    };
    const Case cases[] = {
        {Policy::AutoBlock, false, DiskRowState::Unknown, true},
        {Policy::AutoBlock, false, DiskRowState::Unblocked, true},
        {Policy::AutoBlock, true, DiskRowState::Unblocked, true},
        {Policy::WhitelistReadOnly, false, DiskRowState::Unknown, true},
        {Policy::WhitelistReadOnly, false, DiskRowState::Unblocked, true},
        {Policy::WhitelistReadWrite, true, DiskRowState::Unknown, false},
        {Policy::WhitelistReadWrite, false, DiskRowState::Unknown, false},
        {Policy::Ask, false, DiskRowState::Unknown, false},
        {Policy::Ask, true, DiskRowState::Unknown, true},
        {Policy::Ask, true, DiskRowState::Blocked, true},
        // The examiner unblocked it in this run: armed does not block it again.
        {Policy::Ask, true, DiskRowState::Unblocked, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(block_on_arrival(c.policy, c.armed, c.row), c.block)
            << records::policy_name(c.policy) << " armed=" << c.armed << " row=" << static_cast<int>(c.row);
    }
}

}  // namespace
}  // namespace mwb::app::test
