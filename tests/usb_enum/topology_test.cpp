/*
 * Checks that build_tree arranges a flat list of UsbDeviceInfo into a forest by parent_id. shape
 * renders a forest as one string so that table rows compare easily. The remaining tests cover a
 * repeated id, where the later record wins, a result that is the same for every input order, and
 * nodes that carry their full record.
 */
#include "usb_enum/topology.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace mwb {
namespace {

// Sets only id, parent and name and leaves every other field at its default, so equality checks
// compare just these three.
UsbDeviceInfo dev(std::string id, std::optional<std::string> parent = std::nullopt, std::string name = "") {
    UsbDeviceInfo d;
    d.id = std::move(id);
    d.parent_id = std::move(parent);
    d.friendly_name = std::move(name);
    return d;
}

// The forest as text: each node's id, its children in brackets, siblings
// separated by spaces.
std::string shape(const std::vector<TreeNode>& nodes) {
    // Recursive: RH with children a and b, where a has child k, renders as "RH[a[k] b]".
    std::string out;
    for (const TreeNode& n : nodes) {
        if (!out.empty()) out += ' ';
        out += n.info.id;
        if (!n.children.empty()) {
            out += '[';
            out += shape(n.children);
            out += ']';
        }
    }
    return out;
}

// A record becomes a root when its parent is absent or not listed. A record that is its own
// parent, or sits in a cycle, is dropped together with everything under it (Z under X). Bytes
// compare unsigned, so "Z" < "z" < 0xC3.
TEST(TopologyTree, ShapeOfTheForest) {
    using V = std::vector<UsbDeviceInfo>;
    struct Case {
        const char* name;
        V devices;
        const char* forest;
    } cases[] = {
        {"empty list", V{}, ""},
        {"root hub under a host controller that is not listed", V{dev("RH", "PCI"), dev("H", "RH"), dev("K", "H")},
         "RH[H[K]]"},
        {"children sorted by id", V{dev("RH"), dev("c", "RH"), dev("b", "RH"), dev("a", "RH")}, "RH[a b c]"},
        {"roots sorted by id", V{dev("USB\\V1"), dev("USB\\R2"), dev("USB\\R")}, "USB\\R USB\\R2 USB\\V1"},
        {"bytes compared unsigned", V{dev("\xC3\xA9"), dev("z"), dev("Z")}, "Z z \xC3\xA9"},
        {"parent outside the list makes a root", V{dev("A"), dev("B", "gone")}, "A B"},
        {"own parent: not in the forest", V{dev("A"), dev("S", "S")}, "A"},
        {"cycle: not in the forest", V{dev("A"), dev("X", "Y"), dev("Y", "X"), dev("Z", "X")}, "A"},
        {"repeated id listed once", V{dev("P"), dev("C", "P"), dev("C", "P")}, "P[C]"},
        {"repeated id under the parent its later record names", V{dev("P"), dev("Q"), dev("C", "P"), dev("C", "Q")},
         "P Q[C]"},
        {"replaced record leaves no loop behind", V{dev("A", "B"), dev("B", "A"), dev("A")}, "A[B]"},
    };
    for (const auto& c : cases) EXPECT_EQ(shape(build_tree(c.devices)), c.forest) << c.name;
}

TEST(TopologyTree, LaterRecordOfAnIdWins) {
    // Both C records name P, so only the friendly name can show which one survived.
    auto forest = build_tree({dev("P"), dev("C", "P", "first"), dev("C", "P", "second")});
    ASSERT_EQ(forest.size(), 1u);
    ASSERT_EQ(forest[0].children.size(), 1u);
    EXPECT_EQ(forest[0].children[0].info.friendly_name, "second");
}

TEST(TopologyTree, OrderDoesNotDependOnTheInput) {
    std::vector<UsbDeviceInfo> devices{dev("RH"),      dev("H2", "RH"), dev("H1", "RH"), dev("K", "H1"),
                                       dev("M", "H1"), dev("X"),        dev("D", "H2")};
    const auto expected = build_tree(devices);
    EXPECT_EQ(shape(expected), "RH[H1[K M] H2[D]] X");
    // Sorting by id first lets next_permutation start from the smallest order and visit all 5040
    // orders of the seven distinct ids; each one must build the same forest.
    std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    do {
        EXPECT_EQ(build_tree(devices), expected);
    } while (std::next_permutation(devices.begin(), devices.end(),
                                   [](const auto& a, const auto& b) { return a.id < b.id; }));
}

TEST(TopologyTree, NodeCarriesTheWholeRecord) {
    UsbDeviceInfo k = dev("K", "RH", "Keyboard");
    k.vid = 0x413C;
    k.hardware_ids = {"USB\\VID_413C"};
    k.kind = UsbDeviceKind::Keyboard;
    auto forest = build_tree({dev("RH"), k});
    ASSERT_EQ(forest.size(), 1u);
    // Whole-record equality: the root keeps its parent, name and every other field exactly as
    // given.
    EXPECT_EQ(forest[0].info, dev("RH"));
    ASSERT_EQ(forest[0].children.size(), 1u);
    // The child must equal the input record, vid, hardware ids and kind included, with no
    // children.
    EXPECT_EQ(forest[0].children[0], (TreeNode{k, {}}));
}

}  // namespace
}  // namespace mwb
