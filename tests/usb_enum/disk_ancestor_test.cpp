// The USB device above a disk interface, found through the device tree.

#include "usb_enum/disk_ancestor.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "support/temp_dir.hpp"

namespace mwb {
namespace {

TEST(DiskAncestor, InstanceIdOfAnInterfacePath) {
    EXPECT_EQ(
        interface_instance_id("\\\\?\\USBSTOR#Disk&Ven_SanDisk&Prod_Ultra&Rev_1.00#4C53&0#{53f56307-b6bf-11d0-94f2-"
                              "00a0c91efb8b}"),
        "USBSTOR\\Disk&Ven_SanDisk&Prod_Ultra&Rev_1.00\\4C53&0");
    EXPECT_EQ(interface_instance_id("\\\\?\\SCSI#Disk&Ven_Samsung&Prod_T7#7&2a&0&000000#{53f56307}"),
              "SCSI\\Disk&Ven_Samsung&Prod_T7\\7&2a&0&000000");
    EXPECT_EQ(interface_instance_id("USBSTOR#Disk#x#{c}"), std::nullopt);
    EXPECT_EQ(interface_instance_id("\\\\?\\#{c}"), std::nullopt);
    EXPECT_EQ(interface_instance_id("\\\\?\\nohash"), std::nullopt);
}

// A UAS disk: a SCSI node under a hub's USB device; a disk of another bus
// has no USB ancestor, and a path of no present node finds none.
TEST(DiskAncestor, NearestUsbDeviceAboveTheDisk) {
    test::TempDir dir;
    sim::Machine machine(dir.path());
    const char* scenario = R"({"usb_devices": [
      {"id": "USB\\VID_05E3&PID_0610\\5&1F&0&3", "enumerator": "USB"},
      {"id": "USB\\VID_04E8&PID_4001\\6&2A&0&1", "parent": "USB\\VID_05E3&PID_0610\\5&1F&0&3", "enumerator": "USB"},
      {"id": "SCSI\\DISK&VEN_SAMSUNG&PROD_T7\\7&3B&0&000000", "parent": "USB\\VID_04E8&PID_4001\\6&2A&0&1",
       "enumerator": "SCSI"},
      {"id": "PCI\\VEN_144D&DEV_A808\\4&1&0&0", "enumerator": "PCI"},
      {"id": "SCSI\\DISK&VEN_NVME&PROD_SYSTEM\\5&2&0&000000", "parent": "PCI\\VEN_144D&DEV_A808\\4&1&0&0",
       "enumerator": "SCSI"}]})";
    ASSERT_TRUE(machine.load_scenario(scenario));
    auto& nodes = machine.usb_devices().nodes_port();
    auto& tree = machine.usb_devices().tree_port();
    EXPECT_EQ(usb_ancestor_id(nodes, tree, "\\\\?\\scsi#disk&ven_samsung&prod_t7#7&3b&0&000000#{53f56307}"),
              "USB\\VID_04E8&PID_4001\\6&2A&0&1");
    EXPECT_EQ(usb_ancestor_id(nodes, tree, "\\\\?\\scsi#disk&ven_nvme&prod_system#5&2&0&000000#{53f56307}"),
              std::nullopt);
    EXPECT_EQ(usb_ancestor_id(nodes, tree, "\\\\?\\usbstor#disk&ven_gone#1&0#{53f56307}"), std::nullopt);
}

}  // namespace
}  // namespace mwb
