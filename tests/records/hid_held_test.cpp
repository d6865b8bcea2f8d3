#include "records/hid_held.hpp"

#include <gtest/gtest.h>

#include "records/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace mwb::records {
namespace {

using test::slurp;

class HidHeldStoreTest : public StoreFixture {};

TEST_F(HidHeldStoreTest, FileBytesAreExactAndReadBack) {
    HidHeldStore store = expect_ok(load_hid_held(ctx));
    EXPECT_TRUE(store.ids.empty());
    store.ids = {"USB\\VID_12AB&PID_00CD\\7&1C0D4A2&0&4", "HID\\VID_1A86&PID_E026\\8&3A1F2B7&0&0000"};
    ASSERT_TRUE(save_hid_held(ctx, store));
    EXPECT_EQ(slurp(in_folder("hid-held.json")), R"({
  "version": 1,
  "held": [
    "HID\\VID_1A86&PID_E026\\8&3A1F2B7&0&0000",
    "USB\\VID_12AB&PID_00CD\\7&1C0D4A2&0&4"
  ]
})");
    EXPECT_EQ(expect_ok(load_hid_held(ctx)).ids, store.ids);
}

// A list that does not read is moved aside: the next start enables nothing
// on its word, and the devices stay listed as found disabled.
TEST_F(HidHeldStoreTest, AFileThatDoesNotParseIsQuarantined) {
    std::int64_t ms = 1'700'000'000'000;
    for (const char* text : {R"({"version": 2, "held": []})", R"({"version": 1, "held": ["A", 5]})", "[]"}) {
        SCOPED_TRACE(text);
        at_time(++ms);
        place("hid-held.json", text);
        HidHeldStore store = expect_ok(load_hid_held(ctx));
        EXPECT_TRUE(store.ids.empty());
        ASSERT_TRUE(store.quarantined_to);
        EXPECT_EQ(slurp(*store.quarantined_to), text);
    }
}

}  // namespace
}  // namespace mwb::records
