// Win32-only checks that run under Wine: the enumeration and the device-node
// calls through the real SetupAPI and Configuration Manager. Wine has few
// devices and no USB ones, so these check the translation, not the rules.

#include <gtest/gtest.h>

#include "common/utf16.hpp"
#include "platform/win32/device_tree.hpp"
#include "usb_enum/device_nodes.hpp"
#include "usb_enum/enumerate.hpp"
#include "usb_enum/properties.hpp"

namespace mwb {
namespace {

TEST(Win32DeviceTree, EnumerationWalksTheRealDeviceSet) {
    platform::win32::Win32DeviceTree tree;
    auto devices = enumerate_usb_devices(tree);
    ASSERT_TRUE(devices) << devices.error().message();
    for (const UsbDeviceInfo& d : *devices) EXPECT_FALSE(d.id.empty());
}

// The set's instance ids and the Configuration Manager's ids of the same
// nodes agree, so buffers and lengths cross the seam as the calls wrote them.
TEST(Win32DeviceTree, SetAndConfigurationManagerAgreeOnIds) {
    platform::win32::Win32DeviceTree tree;
    auto set = tree.open_present_devices();
    ASSERT_TRUE(set) << set.error().message();
    for (std::uint32_t index = 0;; ++index) {
        auto node = (*set)->enum_device(index);
        if (!node) {
            EXPECT_EQ(node.error().os_code(), 259) << node.error().message();
            break;
        }
        std::uint32_t length = (*set)->instance_id_length(index);
        ASSERT_GT(length, 1u);
        auto bytes = (*set)->instance_id(index, length);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), std::size_t{length} * 2);
        const std::string id = decode_utf16le_to_nul(*bytes);
        EXPECT_EQ(utf16::from_utf8(id).size() + 1, length) << id;

        auto size = tree.device_id_size(*node);
        ASSERT_TRUE(size) << id;
        EXPECT_EQ(*size + 1, length) << id;
        auto cm_bytes = tree.device_id(*node, *size + 1);
        ASSERT_TRUE(cm_bytes) << id;
        EXPECT_EQ(decode_utf16le_to_nul(*cm_bytes), id);
    }
}

TEST(Win32DeviceNodes, UnknownIdFailsTheLocate) {
    platform::win32::Win32DeviceNodes nodes;
    platform::win32::Win32DeviceTree tree;
    platform::SystemClock clock;
    auto r = disable_devnode(nodes, tree, clock, "USB\\VID_0000&PID_0000\\NOT-PRESENT");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("CM_Locate_DevNodeW failed (CONFIGRET=0x")) << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(") for instance_id=USB\\VID_0000&PID_0000\\NOT-PRESENT"));
}

}  // namespace
}  // namespace mwb
