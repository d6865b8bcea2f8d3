// The one-program lock, against the host's implementation: flock on Linux,
// the named mutex when the Windows build runs under Wine.

#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace mwb::platform {
namespace {

TEST(InstanceLockContract, OneHolderPerFolderUntilItLetsGo) {
    test::TempDir dir;
    auto locks = make_host_instance_locks();
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");

    auto first = locks->acquire(dir.path() / "a");
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_NE(*first, nullptr);
    auto second = locks->acquire(dir.path() / "a");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, nullptr);

    auto other = locks->acquire(dir.path() / "b");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, nullptr);

    first->reset();
    auto again = locks->acquire(dir.path() / "a");
    ASSERT_TRUE(again);
    EXPECT_NE(*again, nullptr);
}

}  // namespace
}  // namespace mwb::platform
