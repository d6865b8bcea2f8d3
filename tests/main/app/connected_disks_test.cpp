/*
 * Tests of ConnectedDisks: which rows count as blocked, how per-disk write samples set a baseline
 * and a latest value, and what written_since_block reports from them. The fixture inserts rows
 * straight into `rows`, keyed by serial, so each test sets states and counters without any device.
 */
#include "app/connected_disks.hpp"

#include <gtest/gtest.h>

namespace mwb::app::test {
namespace {

// Builds a sample with only bytes_written set; every other field keeps its default.
DiskPerformance written(std::int64_t bytes) {
    DiskPerformance p;
    p.bytes_written = bytes;
    return p;
}

class Disks : public ::testing::Test {
protected:
    ConnectedDisks disks;
    DiskRow& add(const std::string& serial, std::uint32_t n, DiskRowState state) {
        auto key = DeviceKey::serial(serial);
        DiskRow row = new_disk_row(key, n, "", serial, 0, 0, 0);
        row.state = state;
        // Returns a reference to the row as stored in the map, not to the local copy, so cases can
        // pass it to written_since_block.
        return disks.rows.insert(row)->second;
    }
};

TEST_F(Disks, BlockedRowsAreCountedInKeyOrder) {
    add("C", 3, DiskRowState::Blocked);
    add("A", 7, DiskRowState::Blocked);
    add("B", 1, DiskRowState::Unblocked);
    add("D", 2, DiskRowState::Unknown);
    // The order follows the keys (A before C), not disk numbers or insertion order; the Unblocked
    // and Unknown rows are left out.
    EXPECT_EQ(disks.blocked_disk_numbers(), (std::vector<std::uint32_t>{7, 3}));
    EXPECT_EQ(disks.blocked_count(), 2u);
}

TEST_F(Disks, TheBaselineIsTheFirstSampleSinceTheLastRebase) {
    disks.note_sample(2, written(100));
    disks.note_sample(2, written(150));
    EXPECT_EQ(disks.io_baseline.at(2).bytes_written, 100);
    EXPECT_EQ(disks.io_latest.at(2).bytes_written, 150);

    disks.rebase_counters(2, written(400));
    EXPECT_EQ(disks.io_baseline.at(2).bytes_written, 400);
    EXPECT_EQ(disks.io_latest.at(2).bytes_written, 400);

    // Without a sample, the next poll's first one becomes the baseline.
    disks.rebase_counters(2, std::nullopt);
    EXPECT_FALSE(disks.io_baseline.contains(2));
    EXPECT_FALSE(disks.io_latest.contains(2));
    disks.note_sample(2, written(420));
    EXPECT_EQ(disks.io_baseline.at(2).bytes_written, 420);
}

TEST_F(Disks, TheWriteIndicatorOfABlockedRow) {
    struct Case {
        const char* name;
        DiskRowState state;
        std::optional<std::int64_t> baseline;
        std::optional<std::int64_t> latest;
        std::optional<WrittenSinceBlock> expected;
    };
    // Example: baseline 1000 and latest 2536 give 1536 written. A latest below the baseline is
    // flagged as a reset and reports the latest itself (512), with -4 floored at 0.
    const Case cases[] = {
        {"not blocked", DiskRowState::Unblocked, 0, 10, std::nullopt},
        {"no baseline", DiskRowState::Blocked, std::nullopt, 10, std::nullopt},
        {"no latest", DiskRowState::Blocked, 10, std::nullopt, std::nullopt},
        {"pristine", DiskRowState::Blocked, 1000, 1000, WrittenSinceBlock{0, false}},
        {"written", DiskRowState::Blocked, 1000, 2536, WrittenSinceBlock{1536, false}},
        {"counter reset", DiskRowState::Blocked, 1000, 512, WrittenSinceBlock{512, true}},
        {"reset below zero", DiskRowState::Blocked, 1000, -4, WrittenSinceBlock{0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears rows and both counter maps so no case inherits the previous one's samples.
        disks = {};
        const DiskRow& row = add("W", 4, c.state);
        if (c.baseline) disks.io_baseline.insert_or_assign(4, written(*c.baseline));
        if (c.latest) disks.io_latest.insert_or_assign(4, written(*c.latest));
        EXPECT_EQ(disks.written_since_block(row), c.expected);
    }
}

}  // namespace
}  // namespace mwb::app::test
