/*
 * Tests history_view, which draws a grid of every device ever seen and returns the policy actions
 * clicked. The History fixture keeps the records and rebuilds the pointer list the model reads on
 * each draw, inside a child window, then stores the returned clicks. A test edits records or model
 * fields and then draws or clicks. The tests cover the cell texts and badges, cutting with whole
 * text on hover, per-row action keys, the hold on moved buttons, the status line, button places
 * that stay fixed at two scales, empty and unavailable stores, drawing only visible rows, and the
 * UTC time text.
 */
#include "views/history_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "view_harness.hpp"
#include "views/view_texts.hpp"

namespace mwb::app::views::test {
namespace {

using records::Policy;

using Record = records::HistoryRecord;

struct History {
    // scale multiplies the display size and goes to the harness, so at 1.5 the display is 1530 by
    // 1110.
    explicit History(float scale = 1.0f)
        : harness(ui_kit::ThemeMode::Dark, ImVec2(1020.0f * scale, 740.0f * scale), scale) {}
    Harness harness;
    // Read from harness during construction, which works because harness is declared, and so
    // initialised, before palette.
    ui_kit::Palette palette = harness.palette();
    std::vector<Record> records;  // as listed, most recently seen first
    // Pointers into records, rebuilt on every draw because editing records can move its elements.
    std::vector<const Record*> rows;
    // The model holds the address of rows, so the view reads whatever draw() has just rebuilt.
    HistoryViewModel model{true, std::nullopt, "/data/history.json", &rows};
    HistoryViewClicks clicks;

    void draw() {
        rows.clear();
        for (const Record& r : records) rows.push_back(&r);
        // The view is drawn inside a child window filling the space left, which gives the grid a
        // scroll region that clips rows.
        ImGui::BeginChild("scroll", ImVec2(0.0f, 0.0f));
        clicks = history_view(palette, model);
        ImGui::EndChild();
    }
    DrawnFrame settled() {
        return settle(harness, [&] { draw(); });
    }
};

// Builds a record keyed by serial. last is in Unix seconds; the same value in LastSeenAsUtc
// converts to the time text checked here.
Record row(std::string serial, std::string model, Policy policy, std::uint32_t seen, std::int64_t last) {
    return {DeviceKey::serial(serial), policy, std::move(model), "", std::move(serial), 0, last, seen, ""};
}

TEST(HistoryView, GridTextsAndBadges) {
    History view;
    view.records = {
        row("AA00000000012345AA00000000012345", "  Kingston DT  ", Policy::WhitelistReadWrite, 3, 1772373909),
        row("", "", Policy::Ask, 1, 0)};
    // The second record gets a composite key and an empty serial, drawn as the no-serial
    // placeholder.
    view.records[1].key = DeviceKey::composite(0x0781, 0x5581, 2);
    const DrawnFrame frame = view.settled();
    for (const char* text : {"MODEL",        "SERIAL",
                             "SEEN",         "LAST",
                             "POLICY",       "ACTIONS",
                             "Kingston DT",  "AA000000000123\u2026",
                             "3x",           "2026-03-01 14:05:09Z",
                             "WHITELIST RW", "(unknown)",
                             "(no serial)",  "1x",
                             "...",          "ASK",
                             "BLOCK",        "RO",
                             "RW",           "FORGET"})
        EXPECT_FALSE(frame.containing(text).empty()) << text << ": " << all_texts(frame);
    EXPECT_NE(frame.find("2 device(s) ever seen. Stored at /data/history.json"), nullptr);
    EXPECT_EQ(frame.find("...")->colour, shown(kDark.text_muted));
    EXPECT_EQ(frame.find("FORGET")->colour, shown(kDark.warning));
    EXPECT_EQ(frame.find("RW")->colour, shown(kDark.danger));
    // The serial, longer than its column, is cut in the middle to what the
    // column holds, keeping its end; the whole serial shows on hover.
    const auto cut = frame.containing("AA000000000123\u2026");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(cut[0]->text.ends_with("12345")) << cut[0]->text;
    const DrawnFrame hovered = hover(view.harness, *cut[0], [&] { view.draw(); });
    EXPECT_NE(hovered.find("AA00000000012345AA00000000012345"), nullptr) << all_texts(hovered);
}

TEST(HistoryView, ButtonsQueueTheRowsKey) {
    History view;
    view.records = {row("FIRST", "One", Policy::Ask, 1, 200), row("SECOND", "Two", Policy::Ask, 1, 100)};
    DrawnFrame frame = view.settled();
    auto click_in_row = [&](std::string_view button, std::string_view row_text) {
        frame = view.settled();
        const DrawnText* anchor = frame.find(row_text);
        ASSERT_NE(anchor, nullptr) << all_texts(frame);
        for (const DrawnText& t : frame.texts) {
            if (t.text == button && t.min.y < anchor->max.y && t.max.y > anchor->min.y) {
                test::click(view.harness, t, [&] { view.draw(); });
                return;
            }
        }
        FAIL() << button << " in the row of " << row_text;
    };
    // RW in row Two queues SECOND's key with the read-write whitelist.
    click_in_row("RW", "Two");
    ASSERT_EQ(view.clicks.actions.size(), 1u);
    EXPECT_EQ(view.clicks.actions[0].key, DeviceKey::serial("SECOND"));
    EXPECT_EQ(view.clicks.actions[0].policy, Policy::WhitelistReadWrite);
    // FORGET carries no policy. The list holds only that click's action, since each draw replaces
    // the clicks.
    click_in_row("FORGET", "One");
    ASSERT_EQ(view.clicks.actions.size(), 1u);
    EXPECT_EQ(view.clicks.actions[0].key, DeviceKey::serial("FIRST"));
    EXPECT_FALSE(view.clicks.actions[0].policy);
}

// A sighting puts a device first: every row below moves, and a button that
// moved or now stands for another device takes no click until it has stood
// still for the hold.
TEST(HistoryView, ButtonsThatMovedWaitBeforeTheyAct) {
    History view;
    view.records = {row("FIRST", "One", Policy::Ask, 1, 200), row("SECOND", "Two", Policy::Ask, 1, 100)};
    view.settled();
    // SECOND moves to the top, as after a fresh sighting, so the first row's RW now stands for
    // SECOND.
    std::swap(view.records[0], view.records[1]);  // SECOND was seen again
    auto click_rw_of_first_row = [&] {
        const DrawnFrame frame = view.settled();
        const DrawnText* rw = frame.find("RW");
        ASSERT_NE(rw, nullptr) << all_texts(frame);
        test::click(view.harness, *rw, [&] { view.draw(); });
    };
    click_rw_of_first_row();
    EXPECT_TRUE(view.clicks.actions.empty()) << "RW now stands for SECOND where FIRST's stood";
    // Thirty-one frames with the row still, long enough to pass the hold before the click is
    // retried.
    for (int i = 0; i < 31; ++i) view.harness.frame([&] { view.draw(); });
    click_rw_of_first_row();
    ASSERT_EQ(view.clicks.actions.size(), 1u);
    EXPECT_EQ(view.clicks.actions[0].key, DeviceKey::serial("SECOND"));
}

TEST(HistoryView, AnErrorStaysAboveAGridThatKeepsWorking) {
    History view;
    view.model.history_status = "policy save failed: Access is denied. (os error 5)";
    view.records = {row("ONLY", "Only", Policy::WhitelistReadWrite, 1, 100)};
    const DrawnFrame frame = view.settled();
    const DrawnText* error = frame.find("\u26A0  policy save failed: Access is denied. (os error 5)");
    ASSERT_NE(error, nullptr) << all_texts(frame);
    EXPECT_EQ(error->colour, shown(kDark.danger));
    const DrawnText* cell = frame.find("Only");
    ASSERT_NE(cell, nullptr);
    EXPECT_LT(error->max.y, cell->min.y);
    const DrawnText* ask = nullptr;
    for (const DrawnText& t : frame.texts)
        if (t.text == "ASK") ask = &t;
    ASSERT_NE(ask, nullptr);
    test::click(view.harness, *ask, [&] { view.draw(); });
    ASSERT_EQ(view.clicks.actions.size(), 1u);
    EXPECT_EQ(view.clicks.actions[0].policy, Policy::Ask);
}

// The policy buttons stand where they were drawn whatever the rows hold:
// every policy's badge, a failure line above the grid and a model name of 200
// characters move none of them, at scale 1 and 1.5; each stays on the card.
TEST(HistoryView, ButtonsKeepTheirPlacesWhateverTheRowsAndMessagesHold) {
    constexpr const char* kButtons[] = {"ASK", "BLOCK", "RO", "RW", "FORGET"};
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        History view(scale);
        view.records = {row("FIRST", "One", Policy::Ask, 1, 200), row("SECOND", "Two", Policy::Ask, 1, 100)};
        // Every button's label box, in drawing order.
        auto places = [&] {
            const DrawnFrame frame = view.settled();
            std::vector<ImVec2> out;
            for (const DrawnText& t : frame.texts) {
                for (const char* b : kButtons)
                    if (t.text == b) out.push_back(t.min);
            }
            // Five buttons on each of two rows give 10.
            EXPECT_EQ(out.size(), 10u) << all_texts(frame);
            for (const DrawnText& t : frame.texts)
                EXPECT_LE(t.max.x, 1020.0f * scale) << t.text << " runs off the window";
            return std::make_pair(out, frame);
        };
        const std::vector<ImVec2> first = places().first;
        auto expect_same = [&](const char* change) -> DrawnFrame {
            const auto [now, frame] = places();
            EXPECT_EQ(now.size(), first.size()) << change;
            for (std::size_t i = 0; i < std::min(now.size(), first.size()); ++i) {
                EXPECT_EQ(now[i].x, first[i].x) << change << ": button " << i;
                EXPECT_EQ(now[i].y, first[i].y) << change << ": button " << i;
            }
            return frame;
        };
        // Each policy in turn on the first row; its badge must not shift any button.
        for (const Policy p : {Policy::AutoBlock, Policy::WhitelistReadOnly, Policy::WhitelistReadWrite, Policy::Ask}) {
            view.records[0].policy = p;
            expect_same("a policy");
        }
        view.model.history_status = "policy save failed: Access is denied. (os error 5)";
        expect_same("a failure line");
        view.model.history_status.reset();
        const std::string long_model(200, 'M');
        view.records[0].last_model = long_model;
        // A 64-character serial is added too, so both text columns are over-long at once.
        view.records[1].last_serial = std::string(64, '7');
        const DrawnFrame frame = expect_same("a 200-character model");
        const std::vector<const DrawnText*> cut = frame.containing("MMM");
        ASSERT_EQ(cut.size(), 1u) << all_texts(frame);
        EXPECT_TRUE(cut[0]->text.ends_with("\u2026")) << cut[0]->text;
        const DrawnFrame hovered = hover(view.harness, *cut[0], [&] { view.draw(); });
        view.harness.pointer_away();
        // The hover text, wrapped over lines of its own.
        std::string whole;
        for (const DrawnText& t : hovered.texts)
            if (t.text.find_first_not_of('M') == std::string::npos) whole += t.text;
        EXPECT_EQ(whole, long_model) << "the whole model on hover";
    }
}

TEST(HistoryView, EmptyAndUnavailableStores) {
    History view;
    DrawnFrame frame = view.settled();
    EXPECT_NE(frame.find("0 device(s) ever seen. Stored at /data/history.json"), nullptr) << all_texts(frame);
    EXPECT_NE(frame.find("No devices recorded yet. Plug in a USB drive to start the history."), nullptr);

    view.model.store_available = false;
    view.model.history_status = "history unavailable: stream did not contain valid UTF-8";
    frame = view.settled();
    EXPECT_NE(frame.find("\u26A0  history unavailable: stream did not contain valid UTF-8"), nullptr);
    EXPECT_TRUE(frame.containing("ever seen").empty());
}

TEST(HistoryView, ManyRecordsDrawOnlyTheVisibleRows) {
    History view;
    // Last-seen times fall as i rises, so Model 0 is listed first and Model 19999 last.
    for (int i = 0; i < 20000; ++i)
        view.records.push_back(row("S" + std::to_string(i), "Model " + std::to_string(i), Policy::Ask, 1, 20000 - i));
    const DrawnFrame frame = view.settled();
    EXPECT_NE(frame.find("Model 0"), nullptr);
    EXPECT_EQ(frame.find("Model 19999"), nullptr);
    // Fewer than 40 rows are drawn out of 20000, so rows outside the scroll region are skipped.
    EXPECT_LT(frame.containing("Model ").size(), 40u);
}

TEST(HistoryView, LastSeenAsUtc) {
    EXPECT_EQ(utc_date_time_text(1772373909), "2026-03-01 14:05:09Z");
    // A leap-day timestamp, so the date arithmetic must count the extra day.
    EXPECT_EQ(utc_date_time_text(951782400), "2000-02-29 00:00:00Z");
    EXPECT_EQ(utc_date_time_text(1), "1970-01-01 00:00:01Z");
}

}  // namespace
}  // namespace mwb::app::views::test
