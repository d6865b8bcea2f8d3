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
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    auto locks = platform::make_host_instance_locks();
    const std::string folder = platform::path_to_utf8(dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo");

    auto first = claim_data_folder(*locks, ctx);
    EXPECT_FALSE(first.refusal);
    ASSERT_NE(first.lock, nullptr);

    auto second = claim_data_folder(*locks, ctx);
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_EQ(second.refusal, "Another Marrowby USB Write Blocker is already running on the data folder " + folder +
                                  ". Only one may write its audit trail; this one did not start.");

    // Another data folder is another program's.
    sim::Machine other(dir.path() / "other");
    records::StoreContext other_ctx{other.files(), other.folders(), other.clock(), other.file_entries()};
    EXPECT_FALSE(claim_data_folder(*locks, other_ctx).refusal);

    first.lock.reset();
    auto after = claim_data_folder(*locks, ctx);
    EXPECT_FALSE(after.refusal);
    EXPECT_NE(after.lock, nullptr);
}

// A data folder someone else controls holds no trail of the run and takes no
// lock there: its owner could hold the lock to keep the program from starting.
TEST(SingleInstance, ARefusedDataFolderIsNotLocked) {
    test::TempDir dir;
    sim::Machine machine(dir.path());
    records::StoreContext ctx{machine.files(), machine.folders(), machine.clock(), machine.file_entries()};
    const platform::Path product = dir.path() / "ProgramData" / "Marrowby";
    std::filesystem::create_directories(product);
    machine.file_entries().set_owner(product, "EXAMINER-PC\\examiner");
    auto locks = platform::make_host_instance_locks();

    auto claim = claim_data_folder(*locks, ctx);
    EXPECT_FALSE(claim.refusal);
    EXPECT_EQ(claim.lock, nullptr);
    EXPECT_FALSE(std::filesystem::exists(product / "did-ezodizo"));
}

}  // namespace
}  // namespace mwb::app
