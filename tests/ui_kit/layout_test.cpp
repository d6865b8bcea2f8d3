/*
 * Tests visible_rows with a 20000-row list: a frame calls back only about a screenful of rows,
 * starting at row 0, yet the scroll range still spans every row. After scrolling to row 15000, the
 * rows drawn start just past it.
 */
#include "ui_kit/layout.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "ui_kit/harness/imgui_harness.hpp"

namespace mwb::ui_kit {
namespace {

// A long list costs the rows on screen: the others are passed over with their
// height, as the scroll position moves.
TEST(VisibleRows, DrawsOnlyTheRowsOnScreenAndKeepsTheListsHeight) {
    testing::Harness harness(ThemeMode::Dark, ImVec2(600.0f, 400.0f));
    std::vector<std::size_t> drawn;
    float scroll_max = 0;
    float row_height = 0;
    // A negative scroll leaves the scroll position alone. The row height is read inside the frame,
    // where the window's font is current.
    auto list = [&](float scroll) {
        row_height = ImGui::GetTextLineHeightWithSpacing();
        drawn.clear();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("list");
        if (scroll >= 0) ImGui::SetScrollY(scroll);
        visible_rows(20000, [&](std::size_t i) {
            drawn.push_back(i);
            ImGui::TextUnformatted(("row " + std::to_string(i)).c_str());
        });
        scroll_max = ImGui::GetScrollMaxY();
        ImGui::End();
    };
    harness.frame([&] { list(-1); });
    // The second frame sees values ImGui computed in the first, such as the content height behind
    // GetScrollMaxY.
    harness.frame([&] { list(-1); });
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), 0u);
    EXPECT_LT(drawn.size(), 60u);
    EXPECT_GT(scroll_max, row_height * 19000) << "the list keeps the height of every row";

    harness.frame([&] { list(row_height * 15000); });
    // SetScrollY takes effect in the next frame, so this frame is the one that draws around row
    // 15000.
    harness.frame([&] { list(-1); });
    ASSERT_FALSE(drawn.empty());
    EXPECT_LT(drawn.size(), 60u);
    EXPECT_GE(drawn.back(), 15000u);
    EXPECT_LE(drawn.back(), 15100u);
}

}  // namespace
}  // namespace mwb::ui_kit
