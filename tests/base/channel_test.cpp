#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace mwb {
namespace {

TEST(Channel, DeliversInOrderAndNeverBlocks) {
    auto [tx, rx] = Channel<int>::make();
    EXPECT_FALSE(rx.try_recv().has_value());
    std::thread worker([tx = tx] {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
    });
    worker.join();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(rx.try_recv(), i);
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(Channel, SendFailsOnceTheReceiverIsDropped) {
    auto [tx, rx] = Channel<std::string>::make();
    EXPECT_TRUE(tx.send("one"));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("two"));
}

TEST(Channel, ReportsDisconnectedOnlyWhenEverySenderIsGoneAndTheQueueIsDrained) {
    auto [tx, rx] = Channel<int>::make();
    EXPECT_FALSE(rx.disconnected());
    auto copy = std::optional<Channel<int>::Sender>(tx);
    auto moved = std::move(tx);  // the moved-from end no longer counts
    EXPECT_FALSE(tx.send(0));
    ASSERT_TRUE(moved.send(1));
    { auto gone = std::move(moved); }
    EXPECT_FALSE(rx.disconnected());  // the copy still holds the channel
    copy.reset();
    EXPECT_FALSE(rx.disconnected());  // a value still waits
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_TRUE(rx.disconnected());

    // A sender that ends on another thread after its last send.
    auto [tx2, rx2] = Channel<int>::make();
    std::thread([tx = std::move(tx2)] { ASSERT_TRUE(tx.send(7)); }).join();
    EXPECT_FALSE(rx2.disconnected());
    EXPECT_EQ(rx2.try_recv(), 7);
    EXPECT_TRUE(rx2.disconnected());
}

}  // namespace
}  // namespace mwb
