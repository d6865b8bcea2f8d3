#include "app/single_instance.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace mwb::app {
namespace {

TEST(SingleInstance, ASecondStartOnTheSameDataFolderIsRefused) {
    test::TempDir dir;
    sim::Machine machine(dir.path());
    records::StoreContext ctx{machine.files(), machine.environment(), machine.clock()};
    auto locks = platform::make_host_instance_locks();
    const std::string folder = platform::path_to_utf8(records::data_folder(machine.environment()));

    auto first = claim_data_folder(*locks, ctx);
    EXPECT_FALSE(first.refusal);
    ASSERT_NE(first.lock, nullptr);

    auto second = claim_data_folder(*locks, ctx);
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_EQ(second.refusal, "Another Marrowby USB Write Blocker is already running on the data folder " + folder +
                                  ". Only one may write its audit trail; this one did not start.");

    // Another data folder is another program's.
    sim::Machine other(dir.path() / "other");
    records::StoreContext other_ctx{other.files(), other.environment(), other.clock()};
    EXPECT_FALSE(claim_data_folder(*locks, other_ctx).refusal);

    first.lock.reset();
    auto after = claim_data_folder(*locks, ctx);
    EXPECT_FALSE(after.refusal);
    EXPECT_NE(after.lock, nullptr);
}

}  // namespace
}  // namespace mwb::app
