#include "app/arrival_decision.hpp"

#include <gtest/gtest.h>

namespace mwb::app::test {
namespace {

using records::Policy;

TEST(ArrivalDecision, PolicyArmedRowStateAndSerialDecideTheBlock) {
    const std::string rw_note(read_write_not_applied_note);
    struct Case {
        Policy policy;
        bool armed;
        DiskRowState row;
        bool has_serial;
        ArrivalDecision expected;
    };
    const Case cases[] = {
        {Policy::AutoBlock, false, DiskRowState::Unknown, true, {true, std::nullopt}},
        {Policy::AutoBlock, true, DiskRowState::Unblocked, false, {true, std::nullopt}},
        {Policy::WhitelistReadOnly, false, DiskRowState::Unblocked, true, {true, std::nullopt}},
        {Policy::WhitelistReadWrite, true, DiskRowState::Unknown, true, {false, std::nullopt}},
        {Policy::WhitelistReadWrite, false, DiskRowState::Unknown, true, {false, std::nullopt}},
        // Without a serial the key is the disk number: a read-write policy
        // cannot tell this disk from any other serial-less one on that number.
        {Policy::WhitelistReadWrite, true, DiskRowState::Unknown, false, {true, rw_note}},
        {Policy::WhitelistReadWrite, true, DiskRowState::Unblocked, false, {true, rw_note}},
        {Policy::WhitelistReadWrite, false, DiskRowState::Unknown, false, {false, std::nullopt}},
        {Policy::Ask, false, DiskRowState::Unknown, true, {false, std::nullopt}},
        {Policy::Ask, true, DiskRowState::Unknown, true, {true, std::nullopt}},
        {Policy::Ask, true, DiskRowState::Blocked, false, {true, std::nullopt}},
        // The examiner unblocked it in this run: armed does not block it again.
        {Policy::Ask, true, DiskRowState::Unblocked, true, {false, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_arrival(c.policy, c.armed, c.row, c.has_serial), c.expected)
            << records::policy_name(c.policy) << " armed=" << c.armed << " row=" << static_cast<int>(c.row)
            << " serial=" << c.has_serial;
    }
}

}  // namespace
}  // namespace mwb::app::test
