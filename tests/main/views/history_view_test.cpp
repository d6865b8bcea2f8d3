#include "views/history_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "view_harness.hpp"
#include "views/view_texts.hpp"

namespace mwb::app::views::test {
namespace {

using records::Policy;

using Record = records::HistoryRecord;

struct History {
    Harness harness{ui_kit::ThemeMode::Dark, ImVec2(1020.0f, 740.0f)};
    std::vector<Record> records;  // as listed, most recently seen first
    std::vector<const Record*> rows;
    HistoryViewModel model{true, std::nullopt, "/data/history.json", &rows};
    HistoryViewClicks clicks;

    void draw() {
        rows.clear();
        for (const Record& r : records) rows.push_back(&r);
        ImGui::BeginChild("scroll", ImVec2(0.0f, 0.0f));
        clicks = history_view(kDark, model);
        ImGui::EndChild();
    }
    DrawnFrame settled() {
        return settle(harness, [&] { draw(); });
    }
};

Record row(std::string serial, std::string model, Policy policy, std::uint32_t seen, std::int64_t last) {
    return {DeviceKey::serial(serial), policy, std::move(model), "", std::move(serial), 0, last, seen, ""};
}

TEST(HistoryView, GridTextsAndBadges) {
    History view;
    view.records = {
        row("AA00000000012345AA00000000012345", "  Kingston DT  ", Policy::WhitelistReadWrite, 3, 1772373909),
        row("", "", Policy::Ask, 1, 0)};
    view.records[1].key = DeviceKey::composite(0x0781, 0x5581, 2);
    const DrawnFrame frame = view.settled();
    for (const char* text : {"MODEL",        "SERIAL",
                             "SEEN",         "LAST",
                             "POLICY",       "ACTIONS",
                             "Kingston DT",  "AA00000000012345AA00000000012345",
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
    click_in_row("RW", "Two");
    ASSERT_EQ(view.clicks.actions.size(), 1u);
    EXPECT_EQ(view.clicks.actions[0].key, DeviceKey::serial("SECOND"));
    EXPECT_EQ(view.clicks.actions[0].policy, Policy::WhitelistReadWrite);
    click_in_row("FORGET", "One");
    ASSERT_EQ(view.clicks.actions.size(), 1u);
    EXPECT_EQ(view.clicks.actions[0].key, DeviceKey::serial("FIRST"));
    EXPECT_FALSE(view.clicks.actions[0].policy);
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
    for (int i = 0; i < 20000; ++i)
        view.records.push_back(row("S" + std::to_string(i), "Model " + std::to_string(i), Policy::Ask, 1, 20000 - i));
    const DrawnFrame frame = view.settled();
    EXPECT_NE(frame.find("Model 0"), nullptr);
    EXPECT_EQ(frame.find("Model 19999"), nullptr);
    EXPECT_LT(frame.containing("Model ").size(), 40u);
}

TEST(HistoryView, LastSeenAsUtc) {
    EXPECT_EQ(utc_date_time_text(1772373909), "2026-03-01 14:05:09Z");
    EXPECT_EQ(utc_date_time_text(951782400), "2000-02-29 00:00:00Z");
    EXPECT_EQ(utc_date_time_text(1), "1970-01-01 00:00:01Z");
}

}  // namespace
}  // namespace mwb::app::views::test
