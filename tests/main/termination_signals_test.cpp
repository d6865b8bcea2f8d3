#include "entry/termination_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace mwb::entry {
namespace {

// Each termination signal wakes the window at once (the loop would otherwise
// sleep until its next timer) and asks it to close.
TEST(TerminationSignals, EachSignalWakesTheWindowAndAsksItToClose) {
    TerminationSignals signals;
    EXPECT_FALSE(signals.requested());
    std::atomic<int> wakes{0};
    signals.set_wake([&] { ++wakes; });
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        const int before = wakes.load();
        ASSERT_EQ(kill(getpid(), sig), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (wakes.load() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(wakes.load(), before + 1);
        EXPECT_TRUE(signals.requested());
    }
}

}  // namespace
}  // namespace mwb::entry
