// The forensic posture window on the headless harness: its texts, its width,
// and the two ways it closes itself (Close button, title-bar close control).

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "view_harness.hpp"
#include "views/forensic_window.hpp"

namespace mwb::app::views::test {
namespace {

// Tall enough that the scroll area, at most 520, holds the whole text: the
// test reads everything it draws.
const ImVec2 kDisplay(1020.0f, 900.0f);

struct PostureWindow {
    Harness harness{ui_kit::ThemeMode::Dark, kDisplay};
    bool open = true;
    std::string fingerprint;
    void draw() { show_forensic_window(kDark, open, fingerprint); }
    DrawnFrame settled() {
        return settle(harness, [&] { draw(); });
    }
    DrawnFrame click(const DrawnText& text) {
        return test::click(harness, text, [&] { draw(); });
    }
};

TEST(ForensicWindow, StatesTheGuaranteesAndLimitations) {
    PostureWindow w;
    w.fingerprint = "39f7 13d0 a644 253f 0452 9421 b9f5 1b9b 0897 9d08 2959 59c4 f399 0ee6 17f5 139f";
    const DrawnFrame frame = w.settled();
    const DrawnText* title = frame.find(forensic_window_title);
    ASSERT_NE(title, nullptr) << all_texts(frame);
    const DrawnText* caption = frame.find("FORENSIC POSTURE");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->colour, shown(kDark.accent));
    EXPECT_EQ(caption->size, 11.0f);
    for (const PostureGuarantee& item : posture_guarantees) {
        const DrawnText* t = frame.find(item.title);
        ASSERT_NE(t, nullptr) << item.title;
        EXPECT_EQ(t->colour, shown(kDark.text));
    }
    EXPECT_EQ(frame.containing("\u25CF").size(), posture_guarantees.size());
    EXPECT_EQ(frame.find("KNOWN LIMITATIONS"), nullptr);  // below the 520-high scroll area

    // Scrolled to its end, the text shows its limitations; Close stays below.
    const DrawnText* close_before = frame.find("Close");
    ASSERT_NE(close_before, nullptr);
    w.harness.move_pointer(centre_of(*caption));
    ImGui::SetCurrentContext(w.harness.context());
    ImGui::GetIO().MouseWheel = -100.0f;
    w.harness.frame([&] { w.draw(); });
    const DrawnFrame scrolled = w.settled();
    const DrawnText* limits = scrolled.find("KNOWN LIMITATIONS");
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->colour, shown(kDark.warning));
    EXPECT_FALSE(scrolled.containing("Honest disclosure").empty());
    // The audit signing key's fingerprint, for the examiner to record.
    ASSERT_NE(scrolled.find(posture_key_caption), nullptr) << all_texts(scrolled);
    const DrawnText* fingerprint = scrolled.find(w.fingerprint);
    ASSERT_NE(fingerprint, nullptr) << all_texts(scrolled);
    EXPECT_EQ(fingerprint->colour, shown(kDark.text));
    w.fingerprint.clear();
    EXPECT_NE(w.settled().find(posture_no_key), nullptr) << "no log, no key";
    EXPECT_FALSE(scrolled.containing("Source code reproducibility").empty());
    const DrawnText* close_after = scrolled.find("Close");
    ASSERT_NE(close_after, nullptr);
    EXPECT_EQ(close_after->min.y, close_before->min.y);
    EXPECT_GT(close_after->min.y, scrolled.containing("Source code reproducibility").back()->max.y);
}

TEST(ForensicWindow, TextsPromiseNoMoreThanTheSystemDoes) {
    std::string all;
    for (const PostureGuarantee& item : posture_guarantees) all += std::string(item.body) + "\n";
    EXPECT_EQ(all.find("removal"), std::string::npos);
    EXPECT_EQ(all.find("250ms"), std::string::npos);
    EXPECT_EQ(all.find("weekly"), std::string::npos);
    EXPECT_TRUE(posture_guarantees[2].body.starts_with("Every action (arrival, block, unblock, panic, whitelist) "));
    EXPECT_TRUE(posture_guarantees[5].body.starts_with(
        "Polls IOCTL_DISK_GET_PERFORMANCE on blocked disks every frame (at least every 500ms). "));
    EXPECT_TRUE(posture_guarantees[8].body.starts_with("Update checks are explicit operator action only. The "));
}

TEST(ForensicWindow, ContentIsAtLeast600Wide) {
    PostureWindow w;
    const DrawnFrame frame = w.settled();
    const DrawnText* title = frame.find(forensic_window_title);
    const DrawnText* close = frame.find("Close");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(close, nullptr);
    float right = 0.0f;
    float left = 1e9f;
    for (const DrawnText& t : frame.texts) {
        if (t.min.y > title->max.y) right = std::max(right, t.max.x), left = std::min(left, t.min.x);
    }
    EXPECT_GE(right - left, 560.0f);  // wrapped paragraphs reach across the 600-wide body
    EXPECT_LE(right - left, 600.0f);
}

TEST(ForensicWindow, CloseButtonClearsTheFlag) {
    PostureWindow w;
    const DrawnFrame frame = w.settled();
    const DrawnText* close = frame.find("Close");
    ASSERT_NE(close, nullptr);
    w.click(*close);
    EXPECT_FALSE(w.open);
    EXPECT_EQ(w.settled().find("FORENSIC POSTURE"), nullptr);
    w.open = true;
    EXPECT_NE(w.settled().find("FORENSIC POSTURE"), nullptr);
}

TEST(ForensicWindow, TitleBarCloseControlClearsTheFlag) {
    PostureWindow w;
    const DrawnFrame frame = w.settled();
    const DrawnText* title = frame.find(forensic_window_title);
    ASSERT_NE(title, nullptr);
    // The close control sits at the right end of the title bar.
    ImGui::SetCurrentContext(w.harness.context());
    ImGuiWindow* window = ImGui::FindWindowByName(std::string(forensic_window_title).c_str());
    ASSERT_NE(window, nullptr);
    const ImVec2 close_centre(window->Pos.x + window->Size.x - ImGui::GetFrameHeight() * 0.5f - 2.0f,
                              window->Pos.y + ImGui::GetFrameHeight() * 0.5f);
    w.harness.click(close_centre, [&] { w.draw(); });
    EXPECT_FALSE(w.open);
}

}  // namespace
}  // namespace mwb::app::views::test
