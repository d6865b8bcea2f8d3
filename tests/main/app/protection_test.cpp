/*
 * Checks Protection's status line for all four combinations of the armed and lockdown flags, and
 * checks that on() is true when either flag is set.
 */
#include "app/protection.hpp"

#include <gtest/gtest.h>

namespace mwb::app::test {
namespace {

TEST(Protection, TheStatusLineAndOnFollowArmedAndLockdown) {
    struct Case {
        bool armed, lockdown;
        const char* line;
    };
    const Case cases[] = {
        {false, false, "DISARMED. New USB devices mount with read-write access."},
        {true, false, "ARMED. New USB devices auto-block at the physical-disk level."},
        {false, true, "PANIC LOCKDOWN active. Global write-protect set by registry policy."},
        {true, true, "ARMED + PANIC LOCKDOWN active. All new USB writes refused."},
    };
    for (const Case& c : cases) {
        // A fresh Protection for each case keeps flags from carrying over between cases.
        Protection p;
        p.armed = c.armed;
        p.lockdown = c.lockdown;
        EXPECT_EQ(p.status_line(), c.line);
        EXPECT_EQ(p.on(), c.armed || c.lockdown) << c.line;
    }
}

}  // namespace
}  // namespace mwb::app::test
