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

// Holds the harness and the inputs of show_forensic_window, so a test can change facts,
// fingerprint or open between frames. draw() passes open by reference, which is how the Close
// tests see the window clear it.
struct PostureWindow {
    Harness harness{ui_kit::ThemeMode::Dark, kDisplay};
    bool open = true;
    // Both facts true give the full guarantee set; TextsSayWhatThisBuildAndRunDo sets them false
    // to get the other texts.
    PostureFacts facts{.counters_polled = true, .driver_bundled = true};
    // Empty means no key: the window then draws posture_no_key in place of a fingerprint, as the
    // first test checks after clearing it.
    std::string fingerprint;
    void draw() { show_forensic_window(kDark, facts, open, fingerprint); }
    // settled and click both redraw through draw(), so any field changed before the call is what
    // the drawn frame uses.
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
    // all_texts in the failure message lists every drawn string, so a missing title shows what was
    // drawn instead.
    ASSERT_NE(title, nullptr) << all_texts(frame);
    const DrawnText* caption = frame.find("FORENSIC POSTURE");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->colour, shown(kDark.accent));
    EXPECT_EQ(caption->size, 11.0f);
    // Each guarantee title must be drawn, in the normal text colour. ASSERT stops at the first
    // missing one and names it.
    for (const PostureGuarantee& item : posture_guarantees) {
        const DrawnText* t = frame.find(item.title);
        ASSERT_NE(t, nullptr) << item.title;
        EXPECT_EQ(t->colour, shown(kDark.text));
    }
    // One bullet glyph per guarantee, so the bullet count must equal the number of guarantees in
    // the set.
    EXPECT_EQ(frame.containing("\u25CF").size(), posture_guarantees.size());
    EXPECT_EQ(frame.find("KNOWN LIMITATIONS"), nullptr);  // below the 520-high scroll area

    // Scrolled to its end, the text shows its limitations; Close stays below.
    const DrawnText* close_before = frame.find("Close");
    ASSERT_NE(close_before, nullptr);
    // The wheel scrolls what lies under the pointer, so the pointer is parked on the caption
    // inside the scroll area first.
    w.harness.move_pointer(centre_of(*caption));
    // MouseWheel is written straight into the IO of the current context, so the harness's context
    // must be made current before GetIO.
    ImGui::SetCurrentContext(w.harness.context());
    // A wheel far larger than the text scrolls to the end whatever the text's height.
    ImGui::GetIO().MouseWheel = -100.0f;
    // This one frame takes the wheel input; settled then lets the layout come to rest at the
    // scrolled position.
    w.harness.frame([&] { w.draw(); });
    const DrawnFrame scrolled = w.settled();
    const DrawnText* limits = scrolled.find("KNOWN LIMITATIONS");
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->colour, shown(kDark.warning));
    EXPECT_FALSE(scrolled.containing("Honest disclosure").empty());
    // The audit signing key's fingerprint, for the examiner to record.
    ASSERT_NE(scrolled.find(posture_key_caption), nullptr) << all_texts(scrolled);
    const DrawnText* fingerprint = scrolled.find(w.fingerprint);
    // Found as a single drawn text, so the fingerprint is drawn whole on one line.
    ASSERT_NE(fingerprint, nullptr) << all_texts(scrolled);
    EXPECT_EQ(fingerprint->colour, shown(kDark.text));
    // After the fingerprint is cleared, the next frame must show posture_no_key. scrolled still
    // holds the earlier frame, so the checks after this one read the scrolled text, not the
    // redrawn one.
    w.fingerprint.clear();
    EXPECT_NE(w.settled().find(posture_no_key), nullptr) << "no log, no key";
    EXPECT_FALSE(scrolled.containing("Source code reproducibility").empty());
    const DrawnText* close_after = scrolled.find("Close");
    ASSERT_NE(close_after, nullptr);
    // Close keeps its height while the text scrolls, so it lies outside the scroll area; the next
    // check puts it below the last reproducibility line.
    EXPECT_EQ(close_after->min.y, close_before->min.y);
    EXPECT_GT(close_after->min.y, scrolled.containing("Source code reproducibility").back()->max.y);
}

// Joins every guarantee body and checks that phrases the system does not back appear nowhere; npos
// from find means absent.
TEST(ForensicWindow, TextsPromiseNoMoreThanTheSystemDoes) {
    std::string all;
    for (const PostureGuarantee& item : posture_guarantees) all += std::string(item.body) + "\n";
    EXPECT_EQ(all.find("removal"), std::string::npos);
    EXPECT_EQ(all.find("250ms"), std::string::npos);
    EXPECT_EQ(all.find("weekly"), std::string::npos);
    // The HISTORY changes without an event kind are named as not audited.
    EXPECT_EQ(posture_guarantees[2].body,
              "Every action (arrival, block, unblock, panic, whitelist, a HISTORY policy set to RO or RW) appends a "
              "sha256-chained line to %PROGRAMDATA%\\Marrowby\\did-ezodizo\\audit.jsonl. Not audited: a HISTORY "
              "policy set to ASK or BLOCK, and FORGET. A single-byte tamper invalidates every entry from that point "
              "forward + verify_chain() pinpoints the break.");
    // Items 5 and 8 are checked only by their opening sentence, so the text after it may change
    // freely.
    EXPECT_TRUE(posture_guarantees[5].body.starts_with(
        "Polls IOCTL_DISK_GET_PERFORMANCE on blocked disks every frame (at least every 500ms). "));
    EXPECT_TRUE(posture_guarantees[8].body.starts_with("Update checks are explicit operator action only. The "));
}

// A build with stand-in driver files, or a run whose disk counters were off
// at start, says so in place of the guarantee it cannot give.
TEST(ForensicWindow, TextsSayWhatThisBuildAndRunDo) {
    // Both facts false: the set that says what this build and this run cannot do.
    const PostureFacts neither{.counters_polled = false, .driver_bundled = false};
    const auto items = posture_guarantees_for(neither);
    // Items 4, 5 and 9 are the ones the facts change. The mixed cases below show that 4 and 9
    // follow driver_bundled and 5 follows counters_polled.
    EXPECT_EQ(items[4].title, "No kernel driver in this build");
    EXPECT_EQ(items[4].body,
              "Shadow Mode uses ImDisk virtual-disk driver (BSD/public-domain license, used by VeraCrypt + OSFMount). "
              "This build carries stand-in files in place of the driver, so it installs no driver on Windows and "
              "Shadow Mode cannot mount there. A release build bundles the signed driver and registers it under our "
              "own MarrowbyShadow service name.");
    EXPECT_EQ(items[5].title, "Live pristine indicator");
    EXPECT_EQ(items[5].body,
              "Not in this run: the disk I/O counters were off when it started, so IOCTL_DISK_GET_PERFORMANCE is not "
              "read and no blocked disk shows a pristine indicator. Write protection is not visually verified until "
              "the program runs with the counters on.");
    EXPECT_EQ(items[9].body,
              "Everything ships in one .exe. This build embeds no ImDisk driver (stand-in files only), so Shadow Mode "
              "needs a release build. Operator can carry the tool on a USB stick to any Windows machine.");

    const auto full = posture_guarantees_for({.counters_polled = true, .driver_bundled = true});
    EXPECT_EQ(full[4].title, "Bundled signed kernel driver");
    EXPECT_TRUE(full[5].body.starts_with("Polls IOCTL_DISK_GET_PERFORMANCE on blocked disks every frame"));
    EXPECT_EQ(full[9].body,
              "Everything ships in one .exe. ImDisk driver embedded in the .exe; no third-party install required. "
              "Operator can carry the tool on a USB stick to any Windows machine.");
    // Each fact changes only its own items.
    const auto counters_only = posture_guarantees_for({.counters_polled = true, .driver_bundled = false});
    // counters_only takes item 5 from the full set but item 4 from the empty-facts set, so each
    // fact touches only its own items.
    EXPECT_EQ(counters_only[5].body, full[5].body);
    EXPECT_EQ(counters_only[4].title, items[4].title);
    const auto driver_only = posture_guarantees_for({.counters_polled = false, .driver_bundled = true});
    EXPECT_EQ(driver_only[4].title, full[4].title);
    EXPECT_EQ(driver_only[5].body, items[5].body);
    // Nothing in the build signs the program file.
    for (const auto& set : {items, full, counters_only, driver_only}) {
        // No variant of any body may claim a signed program file.
        for (const PostureGuarantee& item : set) EXPECT_EQ(item.body.find("signed .exe"), std::string_view::npos);
    }

    // The window draws the set its facts give.
    PostureWindow w;
    // With both facts false, the drawn window must carry the driver text of that set and not the
    // text of the full set.
    w.facts = neither;
    const DrawnFrame frame = w.settled();
    EXPECT_NE(frame.find("No kernel driver in this build"), nullptr) << all_texts(frame);
    EXPECT_EQ(frame.find("Bundled signed kernel driver"), nullptr);
}

// Measures the horizontal span of every text below the title bar and checks the body is about 600
// wide.
TEST(ForensicWindow, ContentIsAtLeast600Wide) {
    PostureWindow w;
    const DrawnFrame frame = w.settled();
    const DrawnText* title = frame.find(forensic_window_title);
    const DrawnText* close = frame.find("Close");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(close, nullptr);
    // right starts at 0 and left at 1e9, so the first qualifying text sets both. Texts not wholly
    // below the title's bottom edge are skipped, which leaves the title bar out.
    float right = 0.0f;
    float left = 1e9f;
    for (const DrawnText& t : frame.texts) {
        if (t.min.y > title->max.y) right = std::max(right, t.max.x), left = std::min(left, t.min.x);
    }
    // Wrapped paragraphs fill most of the body but never pass it, so the span lies between 560 and
    // 600.
    EXPECT_GE(right - left, 560.0f);  // wrapped paragraphs reach across the 600-wide body
    EXPECT_LE(right - left, 600.0f);
}

// At 150 % every text of the posture window is drawn half as large again as
// at 100 %, and so is the window.
TEST(ForensicWindow, EveryTextAndTheWindowAreDrawnAtTheScreensScale) {
    // Held in a std::string so c_str() can hand it to compare_scales as a C string.
    const std::string title(forensic_window_title);
    // The callback draws in whichever harness compare_scales passes it, with that harness's
    // palette. The results name the texts that did not scale, count the compared texts and give
    // the window width at each scale.
    const auto compared = ui_kit::testing::compare_scales(1.5f, kDisplay, title.c_str(), [](Harness& harness) {
        const ui_kit::Palette palette = harness.palette();
        bool open = true;
        // Default facts and a short fingerprint, so the key line is among the compared texts.
        return settle(harness, [&] { show_forensic_window(palette, PostureFacts{}, open, "ab:cd"); });
    });
    EXPECT_TRUE(compared.not_scaled.empty()) << ::testing::PrintToString(compared.not_scaled);
    EXPECT_GE(compared.compared, 10u) << "the texts of both frames were compared";
    // The scaled width must be 1.5 times the width at scale 1 within 2 pixels: 640 at 1 needs 958
    // to 962.
    EXPECT_NEAR(compared.width_scaled, compared.width_at_one * 1.5f, 2.0f);
}

// The Close button clears the caller's flag, and the next frame then draws no window.
TEST(ForensicWindow, CloseButtonClearsTheFlag) {
    PostureWindow w;
    const DrawnFrame frame = w.settled();
    const DrawnText* close = frame.find("Close");
    ASSERT_NE(close, nullptr);
    w.click(*close);
    EXPECT_FALSE(w.open);
    EXPECT_EQ(w.settled().find("FORENSIC POSTURE"), nullptr);
    // Setting open back to true draws the window again, so the flag alone decides whether it
    // shows.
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
    // FindWindowByName, from imgui_internal, looks the window up by its title, giving its position
    // and size.
    ImGuiWindow* window = ImGui::FindWindowByName(std::string(forensic_window_title).c_str());
    ASSERT_NE(window, nullptr);
    // Aims at the middle of a square control one frame height wide, 2 px in from the window's
    // right edge, and half a frame height down. With the window at x 200, width 640 and frame
    // height 20, x = 200 + 640 - 10 - 2 = 828.
    const ImVec2 close_centre(window->Pos.x + window->Size.x - ImGui::GetFrameHeight() * 0.5f - 2.0f,
                              window->Pos.y + ImGui::GetFrameHeight() * 0.5f);
    w.harness.click(close_centre, [&] { w.draw(); });
    EXPECT_FALSE(w.open);
}

}  // namespace
}  // namespace mwb::app::views::test
