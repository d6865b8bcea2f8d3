/*
 * Drives the report card's view function on the headless harness and checks its caption,
 * paragraph, field rows, buttons, running-export state and message line. ReportCard owns the
 * harness and the model. Its draw() calls report_view once per frame, adds each frame's click
 * flags to running counters, and copies any edited folder text back into the model, as the
 * application frame does. settled() draws through draw() until the harness settles. click()
 * settles first so a label is found where it now stands, then clicks it through the same draw.
 * Tests set model fields directly between settles to choose the state that is drawn.
 */
#include "views/report_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "view_harness.hpp"

namespace mwb::app::views::test {
namespace {

// The counters and folder_edits add up over every frame drawn, so a test can read totals after
// several settles, while clicks holds only the last frame's result.
struct ReportCard {
    Harness harness;
    ReportViewModel model;
    ReportViewClicks clicks;
    int browses = 0;
    int exports = 0;
    int cancels = 0;
    // Every folder text the field reported, in order, so back() is the latest edit.
    std::vector<std::string> folder_edits;

    // Draws the card and, as the frame does, applies the fields' edits to
    // the model it draws from next.
    void draw() {
        // A flag set in one frame is counted once here, so a click that registers in a single
        // frame raises its counter by exactly one.
        clicks = report_view(kDark, model);
        browses += clicks.browse ? 1 : 0;
        exports += clicks.export_report ? 1 : 0;
        cancels += clicks.cancel_export ? 1 : 0;
        if (clicks.report_folder) {
            folder_edits.push_back(*clicks.report_folder);
            // Writing the edit back is what makes the next frame draw the typed text instead of
            // the hint. Without it the field would redraw the old value every frame.
            model.report_folder = *clicks.report_folder;
        }
        EXPECT_FALSE(clicks.case_label) << "only the folder field is typed into";
        EXPECT_FALSE(clicks.operator_label);
    }
    DrawnFrame settled() {
        return settle(harness, [&] { draw(); });
    }
    // A missing label fails the test at once, and the message lists every text drawn so the
    // failure can be read.
    void click(std::string_view text) {
        const DrawnFrame frame = settled();
        const DrawnText* t = frame.find(text);
        ASSERT_NE(t, nullptr) << text << ": " << all_texts(frame);
        test::click(harness, *t, [&] { draw(); });
    }
};

// The expected colour passes through shown() before the comparison, the same conversion every
// colour check in these tests applies.
void expect_text(const DrawnFrame& frame, std::string_view text, ui_kit::Color32 colour, float size) {
    const DrawnText* t = frame.find(text);
    ASSERT_NE(t, nullptr) << text << ": " << all_texts(frame);
    EXPECT_EQ(t->colour, shown(colour)) << text;
    EXPECT_EQ(t->size, size) << text;
}

// Checks the static layout: the caption in accent, the paragraph in secondary text at 11, the
// three labels stacked downward, BROWSE well to the right of the folder field, and EXPORT REPORT
// below the last row on an accent fill.
TEST(ReportView, CaptionParagraphFieldsAndButtons) {
    ReportCard card;
    const DrawnFrame frame = card.settled();
    expect_text(frame, "EXPORT FORENSIC REPORT", kDark.accent, kDark.size_caption);
    const auto paragraph = frame.containing("Walks the hash-chained audit log and writes a PDF + JSON report");
    ASSERT_FALSE(paragraph.empty()) << all_texts(frame);
    EXPECT_EQ(paragraph[0]->colour, shown(kDark.text_secondary));
    EXPECT_EQ(paragraph[0]->size, 11.0f);
    EXPECT_TRUE(frame.containing("signed PDF").empty()) << "the PDF itself is not signed";
    for (const char* label : {"Output folder:", "Case label:", "Operator:"}) {
        expect_text(frame, label, kDark.text_secondary, 11.0f);
    }
    // The empty folder field shows its hint; the rows stand top to bottom.
    ASSERT_NE(frame.find("C:\\Cases\\CASE-2026-0451"), nullptr) << all_texts(frame);
    EXPECT_LT(frame.find("Output folder:")->min.y, frame.find("Case label:")->min.y);
    EXPECT_LT(frame.find("Case label:")->min.y, frame.find("Operator:")->min.y);
    ASSERT_NE(frame.find("BROWSE..."), nullptr);
    // A gap of more than 200 points between the hint's right edge and BROWSE shows the field keeps
    // its own width instead of shrinking to the hint.
    EXPECT_GT(frame.find("BROWSE...")->min.x, frame.find("C:\\Cases\\CASE-2026-0451")->max.x + 200.0f)
        << "after the 360-point field";

    const DrawnText* export_label = frame.find("EXPORT REPORT");
    ASSERT_NE(export_label, nullptr);
    EXPECT_EQ(export_label->colour, shown(ui_kit::rgb(0x06, 0x18, 0x05)));
    EXPECT_EQ(export_label->size, 13.0f);
    EXPECT_GT(export_label->min.y, frame.find("Operator:")->max.y);
    // The centre of the label is the middle of its box, and the accent search runs 100 points each
    // side of it and 16 above and below.
    const ImVec2 c((export_label->min.x + export_label->max.x) / 2, (export_label->min.y + export_label->max.y) / 2);
    EXPECT_TRUE(
        frame.has_shape_colour_in(shown(kDark.accent), ImVec2(c.x - 100, c.y - 16), ImVec2(c.x + 100, c.y + 16)))
        << "an accent fill at least 200 x 32";
}

// BROWSE and EXPORT each raise only their own counter. Each status tone then picks the colour of
// the message line.
TEST(ReportView, ClicksAndTheMessageLine) {
    ReportCard card;
    card.click("BROWSE...");
    EXPECT_EQ(card.browses, 1);
    EXPECT_EQ(card.exports, 0);
    card.click("EXPORT REPORT");
    EXPECT_EQ(card.exports, 1);
    EXPECT_EQ(card.browses, 1);

    // No message line until an export sets one; a verdict that passed is in
    // the success colour, one that failed in the danger colour.
    const std::size_t without = card.settled().texts.size();
    struct Case {
        const char* status;
        ReportStatusTone tone;
        ui_kit::Color32 colour;
    } cases[] = {
        {"PASS - 3 entries: every hash link and signature from sequence 1 to 3 verified", ReportStatusTone::Success,
         kDark.success},
        {"FAIL - line 1 signature mismatch", ReportStatusTone::Danger, kDark.danger},
        {"Export failed: disk full", ReportStatusTone::Plain, kDark.text},
    };
    // The Plain tone falls back to the ordinary text colour, as the third case shows.
    for (const Case& c : cases) {
        card.model.report_status = c.status;
        card.model.status_tone = c.tone;
        const DrawnFrame frame = card.settled();
        expect_text(frame, c.status, c.colour, 11.0f);
        EXPECT_EQ(frame.texts.size(), without + 1);
        EXPECT_GT(frame.find(c.status)->min.y, frame.find("EXPORT REPORT")->max.y);
    }
}

// While an export runs, a progress bar and CANCEL stand where the export
// button was; the window keeps drawing.
TEST(ReportView, ARunningExportShowsProgressAndCancel) {
    ReportCard card;
    // A progress of 0.4 puts the card into its running state, and the bar shows it as a whole
    // percent, 0.4 giving 40%.
    card.model.export_progress = 0.4f;
    const DrawnFrame frame = card.settled();
    EXPECT_EQ(frame.find("EXPORT REPORT"), nullptr) << all_texts(frame);
    ASSERT_NE(frame.find("40%"), nullptr) << all_texts(frame);
    card.click("CANCEL");
    // exports stays 0 because the export button is not drawn while progress is set.
    EXPECT_EQ(card.cancels, 1);
    EXPECT_EQ(card.exports, 0);
}

// Only the folder field reports an edit. The case label set in the model is drawn, and it is not
// changed.
TEST(ReportView, FieldsReportTheirEdits) {
    ReportCard card;
    card.model.case_label = "CASE-1";
    DrawnFrame frame = card.settled();
    ASSERT_NE(frame.find("CASE-1"), nullptr) << all_texts(frame);
    // A click into the folder field, then typing.
    card.click("C:\\Cases\\CASE-2026-0451");
    // Typed characters go to the IO of the current ImGui context, so the harness's context must be
    // current before they are queued. They are taken in by the next frames drawn.
    ImGui::SetCurrentContext(card.harness.context());
    ImGui::GetIO().AddInputCharactersUTF8("D:\\Evidence");
    frame = card.settled();
    ASSERT_FALSE(card.folder_edits.empty());
    EXPECT_EQ(card.folder_edits.back(), "D:\\Evidence");
    // The case label stays as it was set, because draw() fails the test whenever the case field
    // reports an edit.
    EXPECT_EQ(card.model.case_label, "CASE-1");
    ASSERT_NE(frame.find("D:\\Evidence"), nullptr) << all_texts(frame);
    EXPECT_EQ(frame.find("C:\\Cases\\CASE-2026-0451"), nullptr) << "the hint goes once there is text";
}

}  // namespace
}  // namespace mwb::app::views::test
