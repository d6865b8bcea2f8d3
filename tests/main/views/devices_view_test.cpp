/*
 * Draws the central panel's DEVICES view in the headless ImGui harness from hand-built
 * CentralModel values and checks what it shows and which clicks it reports. The Devices fixture
 * holds the harness, the model and the CentralClicks of the latest draw. Its click and hover find
 * a drawn text in a settled frame and move the pointer over it. Tests compare each text's colour,
 * size, font and position with the dark palette, inspect the shapes behind buttons and badges, and
 * check which row a button's action names. They cover the posture card, the device grid and the
 * how-it-works card.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "view_harness.hpp"
#include "views/central_panel.hpp"

namespace mwb::app::views::test {
namespace {

// The central panel on the DEVICES view, as the frame update draws it.
struct Devices {
    // Tall enough for the three cards without scrolling.
    explicit Devices(float width = 1020.0f) : harness(ui_kit::ThemeMode::Dark, ImVec2(width, 1600.0f)) {}
    Harness harness;
    CentralModel model;
    // Overwritten by every draw, so it holds only the clicks of the last frame drawn.
    CentralClicks clicks;

    void draw() { clicks = central_panel(kDark, model); }
    DrawnFrame settled() {
        // Returns the frame the harness's settle helper gives for the panel drawn from the current
        // model.
        return settle(harness, [&] { draw(); });
    }
    // Clicks the `nth` drawn text equal to `text` (top to bottom).
    void click(std::string_view text, std::size_t nth = 0) {
        const DrawnFrame frame = settled();
        std::vector<const DrawnText*> found;
        for (const DrawnText& t : frame.texts)
            if (t.text == text) found.push_back(&t);
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->min.y < b->min.y; });
        ASSERT_GT(found.size(), nth) << text << ": " << all_texts(frame);
        test::click(harness, *found[nth], [&] { draw(); });
    }
    // Records a failure and returns the unhovered frame when the text is missing. After hovering
    // it moves the pointer away, so later frames are not drawn hovered.
    DrawnFrame hover(std::string_view text) {
        const DrawnFrame frame = settled();
        const DrawnText* t = frame.find(text);
        EXPECT_NE(t, nullptr) << text << ": " << all_texts(frame);
        if (t == nullptr) return frame;
        DrawnFrame hovered = test::hover(harness, *t, [&] { draw(); });
        harness.pointer_away();
        return hovered;
    }
};

// Expects `text` drawn once or more, the first in `colour` at `size`.
void expect_text(const DrawnFrame& frame, std::string_view text, ui_kit::Color32 colour, float size) {
    const DrawnText* t = frame.find(text);
    ASSERT_NE(t, nullptr) << text << ": " << all_texts(frame);
    EXPECT_EQ(t->colour, shown(colour)) << text;
    EXPECT_EQ(t->size, size) << text;
}

// Expects the grid's header row: every header at 11 in `text_secondary`.
// Neighbouring headers may read as one run of the harness.
void expect_grid_headers(const DrawnFrame& frame) {
    for (const char* header : {"STATUS", "DRIVE", "MODEL", "SERIAL", "SIZE", "LAST ACTION", "ACTIONS"}) {
        const auto runs = frame.containing(header);
        ASSERT_FALSE(runs.empty()) << header << ": " << all_texts(frame);
        EXPECT_EQ(runs[0]->colour, shown(kDark.text_secondary)) << header;
        EXPECT_EQ(runs[0]->size, 11.0f) << header;
    }
}

// The ACTIONS header is drawn only when the grid itself is drawn.
bool has_grid(const DrawnFrame& frame) { return !frame.containing("ACTIONS").empty(); }

// The sorted opaque colours of the shapes of a button `size` big that is
// centred on its drawn label.
std::vector<ImU32> button_colours(const DrawnFrame& frame, const DrawnText& label, ImVec2 size) {
    const ImVec2 c((label.min.x + label.max.x) * 0.5f, (label.min.y + label.max.y) * 0.5f);
    std::vector<ImU32> colours = frame.shape_colours_in(ImVec2(c.x - size.x * 0.5f - 1.0f, c.y - size.y * 0.5f - 1.0f),
                                                        ImVec2(c.x + size.x * 0.5f + 1.0f, c.y + size.y * 0.5f + 1.0f));
    std::sort(colours.begin(), colours.end());
    return colours;
}

std::vector<ImU32> sorted(std::vector<ImU32> colours) {
    std::sort(colours.begin(), colours.end());
    return colours;
}

// --- PROTECTION POSTURE -------------------------------------------------------------

TEST(PostureCard, HeadlineBadgesAndButtonsInEveryArmedLockdownState) {
    // Dark text on the disarmed arm button's accent fill.
    const ui_kit::Color32 arm_dark = ui_kit::rgb(0x06, 0x18, 0x05);
    // Dark text on the lockdown button when it is filled with the danger colour.
    const ui_kit::Color32 panic_dark = ui_kit::rgb(0x20, 0x06, 0x06);
    // Dark text on warning-coloured badges such as PANIC ACTIVE.
    const ui_kit::Color32 warning_badge_text = ui_kit::rgb(0x1A, 0x1A, 0x1A);
    struct Case {
        bool armed;
        bool lockdown;
        const char* dot;
        const char* headline;
        const char* state_badge;
        const char* arm;
        const char* panic;
    } cases[] = {
        {true, true, "\u25CF", "ARMED - per-device write blocking active", "ARMED", "DISARM", "DISABLE PANIC LOCKDOWN"},
        {true, false, "\u25CF", "ARMED - per-device write blocking active", "ARMED", "DISARM",
         "PANIC LOCKDOWN (NEW DISKS)"},
        {false, true, "\u25CB", "DISARMED - per-device blocking inactive", "DISARMED", "ARM PROTECTION",
         "DISABLE PANIC LOCKDOWN"},
        {false, false, "\u25CB", "DISARMED - per-device blocking inactive", "DISARMED", "ARM PROTECTION",
         "PANIC LOCKDOWN (NEW DISKS)"},
    };
    // A fresh view for each case, so no hover or press carries over from the previous state.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.headline) + (c.lockdown ? " + lockdown" : ""));
        Devices view;
        view.model.devices.posture.armed = c.armed;
        view.model.devices.posture.lockdown = c.lockdown;
        // The same disarmed status line in every case, to show the card draws the given line
        // whatever the armed state.
        view.model.devices.posture.status_line = "DISARMED. New USB devices mount with read-write access.";
        const DrawnFrame frame = view.settled();

        expect_text(frame, "PROTECTION POSTURE", kDark.accent, 11.0f);
        // The headline follows the armed state only.
        const ui_kit::Color32 headline_colour = c.armed ? kDark.success : kDark.text_secondary;
        expect_text(frame, c.dot, headline_colour, 22.0f);
        expect_text(frame, c.headline, headline_colour, 17.0f);
        // Disarmed under the lockdown, the card says that the lockdown keeps
        // new devices read-only, never that they mount read-write.
        const char* explanation = c.armed      ? "When a USB mass-storage device is detected, Marrowby"
                                  : c.lockdown ? "The global PANIC LOCKDOWN keeps new USB storage devices read-only"
                                               : "New USB devices will mount with read-write access.";
        EXPECT_FALSE(frame.containing(explanation).empty()) << all_texts(frame);
        if (c.lockdown) {
            EXPECT_TRUE(frame.containing("will mount with read-write").empty()) << all_texts(frame);
        }

        expect_text(frame, c.state_badge, c.armed ? kDark.success : kDark.text_secondary, 11.0f);
        const DrawnText* panic_badge = frame.find("PANIC ACTIVE");
        if (c.lockdown) {
            ASSERT_NE(panic_badge, nullptr) << all_texts(frame);
            EXPECT_EQ(panic_badge->colour, shown(warning_badge_text));
            // Compared with the state badge found by its own text, so the pill order is ARMED or
            // DISARMED, then PANIC ACTIVE.
            EXPECT_GT(panic_badge->min.x, frame.find(c.state_badge)->max.x) << "PANIC ACTIVE is rightmost";
            const ImVec2 pad(10.0f, 6.0f);  // the pill reaches 8 and 3 beyond its text
            EXPECT_TRUE(frame.has_shape_colour_in(shown(kDark.warning),
                                                  ImVec2(panic_badge->min.x - pad.x, panic_badge->min.y - pad.y),
                                                  ImVec2(panic_badge->max.x + pad.x, panic_badge->max.y + pad.y)));
        } else {
            EXPECT_EQ(panic_badge, nullptr);
        }

        // The arm button has dark text on an accent fill when disarmed, and plain text on the card
        // with a border when armed.
        expect_text(frame, c.arm, c.armed ? kDark.text : arm_dark, 14.0f);
        expect_text(frame, c.panic, c.lockdown ? panic_dark : kDark.danger, 12.0f);
        // Fill and outline of the two buttons, 220 x 36 and 220 x 32.
        EXPECT_EQ(button_colours(frame, *frame.find(c.arm), ImVec2(220.0f, 36.0f)),
                  c.armed ? sorted({shown(kDark.card), shown(kDark.border)}) : sorted({shown(kDark.accent)}));
        EXPECT_EQ(button_colours(frame, *frame.find(c.panic), ImVec2(220.0f, 32.0f)),
                  c.lockdown ? sorted({shown(kDark.danger)}) : sorted({shown(kDark.card), shown(kDark.danger)}));
        expect_text(frame, "DISARMED. New USB devices mount with read-write access.", kDark.text_muted, 11.0f);

        const DrawnFrame hovered = view.hover(c.panic);
        EXPECT_FALSE(hovered.containing("Sets the global registry write-protect").empty()) << all_texts(hovered);

        // Each click reports only its own flag, since clicks hold just the last frame's result.
        view.click(c.arm);
        EXPECT_TRUE(view.clicks.devices.posture.toggle_armed);
        EXPECT_FALSE(view.clicks.devices.posture.toggle_lockdown);
        view.click(c.panic);
        EXPECT_TRUE(view.clicks.devices.posture.toggle_lockdown);
        EXPECT_FALSE(view.clicks.devices.posture.toggle_armed);
    }
}

// Armed, a disk left writable turns the headline to the danger colour and
// says how many; disarmed, the headline says DISARMED whatever the disks.
TEST(PostureCard, TheHeadlineSaysWhenArmedDisksAreNotReadOnly) {
    struct Case {
        bool armed;
        std::uint32_t not_read_only;
        const char* headline;
        ui_kit::Color32 colour;
    } cases[] = {
        {true, 0, "ARMED - per-device write blocking active", kDark.success},
        {true, 1, "ARMED - 1 disk(s) not read-only", kDark.danger},
        {true, 3, "ARMED - 3 disk(s) not read-only", kDark.danger},
        {false, 0, "DISARMED - per-device blocking inactive", kDark.text_secondary},
    };
    for (const Case& c : cases) {
        Devices view;
        view.model.devices.posture.armed = c.armed;
        view.model.devices.posture.not_read_only = c.not_read_only;
        const DrawnFrame frame = view.settled();
        // The headline and its dot share one colour. Armed, 1 and 3 writable disks turn both to
        // danger and the count appears in the headline.
        expect_text(frame, c.headline, c.colour, 17.0f);
        expect_text(frame, c.armed ? "\u25CF" : "\u25CB", c.colour, 22.0f);
    }
}

// Arming, disarming and the lockdown change the explanation above the
// buttons; the buttons stay where they were drawn, down to the window's least
// width.
TEST(PostureCard, TheButtonsStandStillInEveryState) {
    // 560 is taken as the window's least width.
    for (const float width : {1020.0f, 560.0f}) {
        Devices view(width);
        std::optional<ImVec2> first;
        // Going disarmed, armed, then disarmed again also checks that coming back does not move
        // the button.
        for (const bool armed : {false, true, false}) {
            for (const bool lockdown : {false, true}) {
                view.model.devices.posture.armed = armed;
                view.model.devices.posture.lockdown = lockdown;
                const DrawnFrame frame = view.settled();
                const DrawnText* arm = frame.find(armed ? "DISARM" : "ARM PROTECTION");
                ASSERT_NE(arm, nullptr) << all_texts(frame);
                const ImVec2 centre = centre_of(*arm);
                if (!first) first = centre;
                // Only the vertical centre is compared: the label changes between ARM PROTECTION
                // and DISARM, so its horizontal extent can differ.
                EXPECT_EQ(centre.y, first->y) << width << (armed ? " armed" : "") << (lockdown ? " lockdown" : "");
            }
        }
    }
}

TEST(PostureCard, PanicButtonIgnoresClicksWhileTheLockdownWriteRuns) {
    Devices view;
    view.model.devices.posture.lockdown_busy = true;
    const DrawnFrame frame = view.settled();
    // While busy, the panic button's label is replaced, so the normal label must be gone.
    ASSERT_NE(frame.find("Working..."), nullptr) << all_texts(frame);
    EXPECT_EQ(frame.find("PANIC LOCKDOWN (NEW DISKS)"), nullptr);

    view.click("Working...");
    EXPECT_FALSE(view.clicks.devices.posture.toggle_lockdown);
    view.click("ARM PROTECTION");
    // The busy state disables only the panic button.
    EXPECT_TRUE(view.clicks.devices.posture.toggle_armed) << "the arm button stays usable";
}

TEST(PostureCard, ErrorNoticeAndStatusLinesInThatOrder) {
    Devices view;
    view.model.devices.posture.lockdown_error = "PANIC LOCKDOWN toggle failed: Access is denied. (os error 5)";
    view.model.devices.posture.notice = "audit append failed: disk full";
    view.model.devices.posture.status_line = "ARMED. New USB devices auto-block at the physical-disk level.";
    DrawnFrame frame = view.settled();
    const DrawnText* error = frame.find("\u26A0  PANIC LOCKDOWN toggle failed: Access is denied. (os error 5)");
    const DrawnText* notice = frame.find("\u26A0  audit append failed: disk full");
    const DrawnText* status = frame.find("ARMED. New USB devices auto-block at the physical-disk level.");
    // The lockdown error, the notice and the status line are drawn top to bottom in that order,
    // each prefixed with the warning sign.
    ASSERT_TRUE(error && notice && status) << all_texts(frame);
    EXPECT_EQ(error->colour, shown(kDark.danger));
    EXPECT_EQ(error->size, 12.0f);
    EXPECT_EQ(notice->colour, shown(kDark.warning));
    EXPECT_EQ(notice->size, 12.0f);
    EXPECT_EQ(status->colour, shown(kDark.text_muted));
    EXPECT_LT(error->max.y, notice->min.y);
    EXPECT_LT(notice->max.y, status->min.y);

    // The stores' texts follow the notice, one line each.
    view.model.devices.posture.store_statuses = {
        {"history unavailable: /pd/history.json is owned by mallory, not by the administrators; it was not loaded",
         true},
        {"hid guard unavailable: Access is denied. (os error 5)", true}};
    frame = view.settled();
    const DrawnText* history = frame.find(
        "\u26A0  history unavailable: /pd/history.json is owned by mallory, not by the administrators; it was not "
        "loaded");
    const DrawnText* hid = frame.find("\u26A0  hid guard unavailable: Access is denied. (os error 5)");
    notice = frame.find("\u26A0  audit append failed: disk full");
    ASSERT_TRUE(history && hid && notice) << all_texts(frame);
    EXPECT_EQ(history->colour, shown(kDark.danger)) << "an unavailable store is a failure";
    EXPECT_LT(notice->max.y, history->min.y);
    EXPECT_LT(history->max.y, hid->min.y);

    view.model.devices.posture.lockdown_error.reset();
    view.model.devices.posture.notice.reset();
    view.model.devices.posture.store_statuses.clear();
    frame = view.settled();
    // With the error, notice and store statuses cleared, no warning sign is drawn anywhere in the
    // panel.
    EXPECT_TRUE(frame.containing("\u26A0").empty()) << all_texts(frame);
}

TEST(PostureCard, StoreStatusesAreDrawnFailuresInDangerQuarantinesInWarning) {
    Devices view;
    view.model.devices.posture.notice = "audit append failed: disk full";
    view.model.devices.posture.store_statuses = {{"history unavailable: Access is denied. (os error 5)", true},
                                                 {"hid-policy.json did not parse and was moved to x", false}};
    view.model.devices.posture.status_line = "DISARMED. New USB devices mount with read-write access.";
    const DrawnFrame frame = view.settled();
    expect_text(frame, "\u26A0  history unavailable: Access is denied. (os error 5)", kDark.danger, 12.0f);
    expect_text(frame, "\u26A0  hid-policy.json did not parse and was moved to x", kDark.warning, 12.0f);
    // Below the notice, above the status line, inside the posture card.
    const DrawnText* notice = frame.find("\u26A0  audit append failed: disk full");
    ASSERT_NE(notice, nullptr) << all_texts(frame);
    // Both store lines sit between the notice and the status line.
    EXPECT_GT(frame.find("\u26A0  history unavailable: Access is denied. (os error 5)")->min.y, notice->max.y);
    EXPECT_LT(frame.find("\u26A0  hid-policy.json did not parse and was moved to x")->max.y,
              frame.find("DISARMED. New USB devices mount with read-write access.")->min.y);
}

// --- CONNECTED USB DEVICES -------------------------------------------------------------

DeviceRowModel row(DeviceKey key, std::uint32_t disk, DiskRowState state, std::string drive, std::string model,
                   std::string serial, std::uint64_t size, std::string note) {
    DeviceRowModel r;
    r.key = std::move(key);
    r.attachment = 100 + disk;
    r.disk_number = disk;
    r.state = state;
    r.drive = std::move(drive);
    r.model = std::move(model);
    r.serial = std::move(serial);
    r.size = size;
    r.note = std::move(note);
    r.first_seen = 1700000000;
    r.seen = 2;
    return r;
}

// Five rows, each aimed at particular cells: a padded model trimmed for display, an empty drive
// and model shown as "disk 7" and "(unknown model)", a UTF-8 serial, two serial-less composite
// keys, and the three written-since-block cases.
std::vector<DeviceRowModel> sample_rows() {
    std::vector<DeviceRowModel> rows;
    rows.push_back(row(DeviceKey::serial("ABCDEFGHIJKLMN"), 1, DiskRowState::Blocked, "E:", "  SanDisk Ultra ",
                       "ABCDEFGHIJKLMN", 1536, "set readonly @ T+12ms (ioctl 3ms)"));
    // 1536 bytes written after the block, drawn as "1.5 KB written".
    rows.back().written = WrittenSinceBlock{1536, false};
    rows.push_back(
        row(DeviceKey::serial("ABCDEFGHIJKLMNO"), 7, DiskRowState::Unknown, "", "", "ABCDEFGHIJKLMNO", 0, "arrived"));
    rows.push_back(row(DeviceKey::serial("ABCDEFGHIJKLM\xC3\xA9"
                                         "9"),
                       2, DiskRowState::Unblocked, "F:", "Kingston",
                       "ABCDEFGHIJKLM\xC3\xA9"
                       "9",
                       3355443, "operator-cleared"));
    rows.push_back(row(DeviceKey::composite(0x0781, 0x5581, 3), 3, DiskRowState::Blocked, "G:", "Lexar", "   ",
                       1073741824, "set readonly @ T+9ms (ioctl 2ms)"));
    // Zero bytes with the flag unset draws "pristine".
    rows.back().written = WrittenSinceBlock{0, false};
    rows.push_back(row(DeviceKey::composite(0x0781, 0x5581, 4), 4, DiskRowState::Blocked, "H:", "Lexar", "", 512,
                       "set readonly @ T+9ms (ioctl 2ms)"));
    // Zero bytes with the flag set draws "counter reset".
    rows.back().written = WrittenSinceBlock{0, true};
    return rows;
}

TEST(DevicesCard, GridCellsFollowTheRows) {
    Devices view;
    view.model.devices.grid.rows = sample_rows();
    const DrawnFrame frame = view.settled();

    expect_text(frame, "CONNECTED USB DEVICES", kDark.accent, 11.0f);
    expect_grid_headers(frame);

    const ui_kit::Color32 warning_badge_text = ui_kit::rgb(0x1A, 0x1A, 0x1A);
    struct Cell {
        const char* text;
        ui_kit::Color32 colour;
        float size;
        const char* font;
    } cells[] = {
        {"BLOCKED", kDark.success, 11.0f, "proportional 11"},
        {"UNKNOWN", kDark.text_secondary, 11.0f, "proportional 11"},
        {"UNBLOCKED", warning_badge_text, 11.0f, "proportional 11"},
        {"E:", kDark.accent, 12.0f, "monospace 12"},
        {"disk 7", kDark.accent, 12.0f, "monospace 12"},
        {"SanDisk Ultra", kDark.text, 11.0f, "proportional 11"},
        {"(unknown model)", kDark.text, 11.0f, "proportional 11"},
        {"ABCDEFGHIJKLMN", kDark.text_secondary, 11.0f, "monospace 11"},
        {"ABCDEFGHIJKLMNO", kDark.text_secondary, 11.0f, "monospace 11"},  // serials that fit are whole
        {"ABCDEFGHIJKLM\xC3\xA9"
         "9",
         kDark.text_secondary, 11.0f, "monospace 11"},
        {"(no serial)", kDark.text_secondary, 11.0f, "monospace 11"},
        {"1.5 KB", kDark.text, 11.0f, "monospace 11"},
        {"3.2 MB", kDark.text, 11.0f, "monospace 11"},
        {"1.00 GB", kDark.text, 11.0f, "monospace 11"},
        {"1.5 KB written", kDark.warning, 10.0f, "proportional 10"},
        {"pristine", kDark.success, 10.0f, "proportional 10"},
        {"counter reset", kDark.warning, 10.0f, "proportional 10"},
        {"arrived", kDark.text_muted, 10.0f, "proportional 10"},
        {"operator-cleared", kDark.text_muted, 10.0f, "proportional 10"},
        {"Unblock", kDark.warning, 11.0f, "proportional 11"},
        {"Block", kDark.accent, 11.0f, "proportional 11"},
    };
    // A cell that is missing fails in expect_text, so the font is checked only when the text was
    // found.
    for (const Cell& cell : cells) {
        expect_text(frame, cell.text, cell.colour, cell.size);
        if (const DrawnText* t = frame.find(cell.text)) {
            EXPECT_EQ(t->font_name(), cell.font) << cell.text;
        }
    }
    std::vector<ImU32> dots;
    for (const DrawnText* t : frame.containing("\u25CF")) dots.push_back(t->colour);
    // The three dots match, in row order, the colours of the three written-since-block notes:
    // warning, success, warning.
    EXPECT_EQ(dots, (std::vector<ImU32>{shown(kDark.warning), shown(kDark.success), shown(kDark.warning)}));

    // Three rows are BLOCKED (E:, G: and H:), so three Unblock buttons. UNBLOCKED does not count,
    // because it has no lowercase "Unblock" in it.
    EXPECT_EQ(frame.containing("Unblock").size(), 3u);

    // Rows in model order, each on a line of its own.
    const char* order[] = {"E:", "disk 7", "F:", "G:", "H:"};
    for (std::size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(frame.find(order[i - 1])->max.y, frame.find(order[i])->min.y) << order[i];
    // Striped rows on the faint background: the first row under the headers,
    // then every second one, so three plain rectangles for five rows.
    std::vector<float> stripe_ys;
    for (const ImDrawVert& v : frame.shape_vertices)
        if (v.col == shown(kDark.panel)) stripe_ys.push_back(v.pos.y);
    ASSERT_EQ(stripe_ys.size(), 12u);
    const float first_row_top = *std::min_element(stripe_ys.begin(), stripe_ys.end());
    EXPECT_GT(first_row_top, frame.containing("STATUS")[0]->max.y);
    EXPECT_LT(first_row_top, frame.find("E:")->min.y);
}

// The SERIAL cell shows the whole serial where the column holds it, and cuts
// it in the middle only where it does not: two serials of one batch that
// differ in the middle or at the end read apart.
TEST(DevicesCard, ASerialIsWholeWhereItFitsAndCutInTheMiddleOnlyWhereNot) {
    Devices view;
    // Forty equal characters ahead of a differing tail force a cut. The two tails can only be told
    // apart if the cut keeps the end.
    const std::string long_head(40, 'M');
    view.model.devices.grid.rows = {
        row(DeviceKey::serial("BATCH-0012-000000000"), 1, DiskRowState::Unknown, "E:", "Flash", "BATCH-0012-000000000",
            1, "arrived"),
        row(DeviceKey::serial("BATCH-0013-000000000"), 2, DiskRowState::Unknown, "F:", "Flash", "BATCH-0013-000000000",
            1, "arrived"),
        row(DeviceKey::serial(long_head + "0012"), 3, DiskRowState::Unknown, "G:", "Flash", long_head + "0012", 1,
            "arrived"),
        row(DeviceKey::serial(long_head + "0013"), 4, DiskRowState::Unknown, "H:", "Flash", long_head + "0013", 1,
            "arrived"),
    };
    const DrawnFrame frame = view.settled();
    EXPECT_NE(frame.find("BATCH-0012-000000000"), nullptr) << all_texts(frame);
    EXPECT_NE(frame.find("BATCH-0013-000000000"), nullptr) << all_texts(frame);

    std::vector<std::string> cut;
    for (const DrawnText& t : frame.texts)
        if (t.text.starts_with("MMMM")) cut.push_back(t.text);
    ASSERT_EQ(cut.size(), 2u) << all_texts(frame);
    EXPECT_NE(cut[0], cut[1]);
    for (const std::string& text : cut) {
        EXPECT_NE(text.find("\u2026"), std::string::npos) << text;
        // More than 14 bytes: the cut keeps as much as the column holds, not a short fixed stub.
        EXPECT_GT(text.size(), 14u) << "as much as the column holds: " << text;
    }
    EXPECT_TRUE(cut[0].ends_with("0012")) << cut[0];
    EXPECT_TRUE(cut[1].ends_with("0013")) << cut[1];

    const DrawnFrame hovered = view.hover(cut[0]);
    EXPECT_NE(hovered.find(long_head + "0012"), nullptr) << "the whole serial on hover";
}

TEST(DevicesCard, HoverTextsOfSerialAndNote) {
    Devices view;
    view.model.devices.grid.rows = sample_rows();
    DrawnFrame frame = view.hover("ABCDEFGHIJKLMNO");
    // The tooltip repeats the whole serial, so the text is found more than once while hovered.
    EXPECT_NE(frame.containing("ABCDEFGHIJKLMNO").size(), 1u) << "the serial again on hover: " << all_texts(frame);

    frame = view.hover("arrived");
    EXPECT_NE(frame.find("first seen: 1700000000"), nullptr) << all_texts(frame);
    EXPECT_NE(frame.find("seen: 2"), nullptr) << all_texts(frame);

    frame = view.hover("(no serial)");
    // Hovering the blank serial's cell draws no additional text, so the count matches an unhovered
    // frame.
    EXPECT_EQ(frame.texts.size(), view.settled().texts.size()) << "no hover text for a blank serial";
}

TEST(DevicesCard, ErrorLineOrGridOrPlaceholder) {
    struct Case {
        const char* name;
        std::size_t rows;
        bool busy;
        bool armed;
        std::optional<std::string> error;
        const char* shown_line;  // drawn; null for the grid
        bool grid;
    } cases[] = {
        {"no rows", 0, false, false, std::nullopt, "Arm protection above, then plug in a USB device to auto-block it.",
         false},
        {"no rows, armed", 0, false, true, std::nullopt, "ARMED. Plug in a USB device; it will be auto-blocked.",
         false},
        {"no rows, refreshing", 0, true, false, std::nullopt, nullptr, true},
        {"rows", 2, false, false, std::nullopt, nullptr, true},
        // A failed query keeps the grid with its rows and buttons, below the error.
        {"failed query", 3, false, false, "access denied", "\u26A0  Could not enumerate USB devices: access denied",
         true},
        {"failed query, no rows", 0, false, false, "access denied",
         "\u26A0  Could not enumerate USB devices: access denied", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devices view;
        view.model.devices.grid.refresh_busy = c.busy;
        view.model.devices.grid.armed = c.armed;
        view.model.devices.grid.disk_list_error = c.error;
        view.model.devices.grid.rows = sample_rows();
        // Takes the first c.rows sample rows, none when it is 0.
        view.model.devices.grid.rows.resize(c.rows);
        const DrawnFrame frame = view.settled();

        EXPECT_EQ(has_grid(frame), c.grid) << all_texts(frame);
        if (c.grid) expect_grid_headers(frame);
        // E: is the first sample row's drive, so it is drawn only when the grid is drawn with
        // rows.
        EXPECT_EQ(frame.find("E:") != nullptr, c.grid && c.rows > 0) << "rows only in the grid";
        const DrawnText* placeholder = frame.find("No USB mass-storage devices connected.");
        // The placeholder appears only when neither the grid nor an error is drawn. A refresh with
        // no rows shows empty headers instead.
        EXPECT_EQ(placeholder != nullptr, !c.grid && !c.error);
        if (c.shown_line == nullptr) continue;
        const DrawnText* line = frame.find(c.shown_line);
        ASSERT_NE(line, nullptr) << all_texts(frame);
        if (c.error) {
            EXPECT_EQ(line->colour, shown(kDark.danger));
            EXPECT_EQ(line->size, 12.0f);
            if (c.grid) {
                EXPECT_LT(line->max.y, frame.find("STATUS")->min.y) << "the error stands above the grid";
                EXPECT_NE(frame.find("Unblock"), nullptr) << "the BLOCKED row keeps its Unblock";
            }
        } else {
            EXPECT_EQ(line->colour, shown(kDark.text_muted));
            EXPECT_EQ(line->size, 11.0f);
            EXPECT_EQ(placeholder->colour, shown(kDark.text_secondary));
            EXPECT_EQ(placeholder->size, 12.0f);
            // Both lines are centred in the card.
            const float centre = (placeholder->min.x + placeholder->max.x) * 0.5f;
            // Within 4 px of each other's horizontal centre.
            EXPECT_NEAR(centre, (line->min.x + line->max.x) * 0.5f, 4.0f);
        }
    }
}

TEST(DevicesCard, RefreshButtonStartsARefreshUnlessOneRuns) {
    Devices view;
    view.click("Refresh");
    EXPECT_TRUE(view.clicks.devices.grid.refresh);
    // Checked on a settled frame, after the click has been taken.
    expect_text(view.settled(), "Refresh", kDark.accent, 12.0f);

    view.model.devices.grid.refresh_busy = true;
    view.click("Refreshing...");
    // Busy, the label changes and a click reports nothing.
    EXPECT_FALSE(view.clicks.devices.grid.refresh);
}

TEST(DevicesCard, RowButtonsQueueActionsForTheirOwnRows) {
    Devices view;
    view.model.devices.grid.rows = sample_rows();
    view.settled();
    EXPECT_TRUE(view.clicks.devices.grid.row_actions.empty());

    struct Case {
        const char* button;
        std::size_t nth;
        std::size_t row;
        bool unblock;
    } cases[] = {{"Unblock", 0, 0, true}, {"Block", 0, 1, false}, {"Block", 1, 2, false}, {"Unblock", 2, 4, true}};
    for (const Case& c : cases) {
        view.click(c.button, c.nth);
        ASSERT_EQ(view.clicks.devices.grid.row_actions.size(), 1u) << c.button << c.nth;
        const DeviceRowAction& action = view.clicks.devices.grid.row_actions[0];
        EXPECT_EQ(action.key, view.model.devices.grid.rows[c.row].key);
        EXPECT_EQ(action.attachment, view.model.devices.grid.rows[c.row].attachment);
        EXPECT_EQ(action.disk_number, view.model.devices.grid.rows[c.row].disk_number);
        EXPECT_EQ(action.unblock, c.unblock);
    }
}

// A long grid (drawn through the UI kit's visible_rows) shows its first rows,
// and their buttons act on the rows they stand for.
TEST(DevicesCard, ALongGridShowsItsFirstRowsAndTheirButtonsAct) {
    Devices view;
    std::vector<DeviceRowModel> rows;
    // Twenty thousand rows; only row 1 is blocked, so the first Unblock drawn is its own.
    for (std::uint32_t i = 0; i < 20000; ++i) {
        char serial[16];
        // "SN" plus five digits fits the 16-byte buffer for every index up to 19999.
        std::snprintf(serial, sizeof serial, "SN%05u", i);
        rows.push_back(row(DeviceKey::serial(serial), i, i == 1 ? DiskRowState::Blocked : DiskRowState::Unknown, "",
                           "Flash", serial, 1024, "arrived"));
    }
    view.model.devices.grid.rows = std::move(rows);
    const DrawnFrame frame = view.settled();
    EXPECT_NE(frame.find("SN00000"), nullptr) << all_texts(frame);
    EXPECT_NE(frame.find("SN00005"), nullptr);

    // The scroll bar that a long grid brings moved the ACTIONS column in the
    // first frames: its buttons take clicks once they have stood still.
    for (int i = 0; i < 31; ++i) view.harness.frame([&] { view.draw(); });
    view.click("Unblock");
    ASSERT_EQ(view.clicks.devices.grid.row_actions.size(), 1u);
    EXPECT_EQ(view.clicks.devices.grid.row_actions[0].key, DeviceKey::serial("SN00001"));
    EXPECT_TRUE(view.clicks.devices.grid.row_actions[0].unblock);
}

// The drawn texts equal to `text`, top to bottom.
std::vector<const DrawnText*> all_of(const DrawnFrame& frame, std::string_view text) {
    std::vector<const DrawnText*> found;
    for (const DrawnText& t : frame.texts)
        if (t.text == text) found.push_back(&t);
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->min.y < b->min.y; });
    return found;
}

TEST(DevicesCard, ARowButtonActsOnTheRowPressedWhenARowIsInsertedAboveBeforeTheRelease) {
    struct Case {
        const char* name;
        bool release_over_buttons;
    } cases[] = {{"released over the buttons", true}, {"released away from them", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devices view;
        view.model.devices.grid.rows = sample_rows();
        const DrawnFrame before = view.settled();
        // The first Block: the row of disk 7, below the BLOCKED row of disk 1.
        const auto blocks = all_of(before, "Block");
        ASSERT_FALSE(blocks.empty()) << all_texts(before);
        // A copy of the pressed row, taken before the insert shifts the vector.
        const DeviceRowModel pressed = view.model.devices.grid.rows[1];
        view.harness.move_pointer(centre_of(*blocks[0]));
        view.harness.frame([&] { view.draw(); });
        view.harness.press();
        view.harness.frame([&] { view.draw(); });

        // An arrival puts a row above it: another row's button now lies under
        // the pointer.
        view.model.devices.grid.rows.insert(
            view.model.devices.grid.rows.begin(),
            row(DeviceKey::serial("AAA"), 9, DiskRowState::Unknown, "K:", "New", "AAA", 1, "arrived"));
        const DrawnFrame moved = view.harness.frame([&] { view.draw(); });
        // A press alone reports nothing, even on the frame where another row's button slides under
        // the pointer.
        EXPECT_TRUE(view.clicks.devices.grid.row_actions.empty());
        // Moves the pointer 300 px left of the button, near the top of the window, so the release
        // lands away from any row button.
        if (!c.release_over_buttons) view.harness.move_pointer(ImVec2(centre_of(*blocks[0]).x - 300.0f, 5.0f));
        view.harness.release();
        view.harness.frame([&] { view.draw(); });
        // A release over the buttons acts on the row that was pressed, disk 7. It does not act on
        // the row that now lies under the pointer.
        if (c.release_over_buttons) {
            ASSERT_EQ(view.clicks.devices.grid.row_actions.size(), 1u) << all_texts(moved);
            const DeviceRowAction& action = view.clicks.devices.grid.row_actions[0];
            EXPECT_EQ(action.key, pressed.key);
            EXPECT_EQ(action.disk_number, 7u);
            EXPECT_FALSE(action.unblock);
        } else {
            EXPECT_TRUE(view.clicks.devices.grid.row_actions.empty()) << "a release elsewhere cancels the press";
        }
        view.harness.pointer_away();
    }
}

// A row button that moved, or that now stands for another attachment of its
// disk, takes no click until it has stood still for the hold; then it acts.
TEST(DevicesCard, ARowButtonThatMovedOrNowStandsForAnotherAttachmentWaitsBeforeItActs) {
    struct Case {
        const char* name;
        void (*change)(std::vector<DeviceRowModel>&);
        // The inserted row is Unknown and so has its own Block button above. The aimed row's
        // becomes the 2nd Block, while a changed attachment leaves it 1st.
        std::size_t nth;  // which Block, top to bottom, is the aimed row's after the change
    } cases[] = {
        {"a disk arrived above its row",
         [](std::vector<DeviceRowModel>& rows) {
             rows.insert(rows.begin(),
                         row(DeviceKey::serial("AAA"), 9, DiskRowState::Unknown, "K:", "New", "AAA", 1, "arrived"));
         },
         1},
        {"its disk was plugged in again", [](std::vector<DeviceRowModel>& rows) { rows[1].attachment = 2; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devices view;
        view.model.devices.grid.rows = sample_rows();
        // Gives every row attachment 1, so the second case's change to 2 really is a new
        // attachment.
        for (std::size_t i = 0; i < view.model.devices.grid.rows.size(); ++i)
            view.model.devices.grid.rows[i].attachment = 1;
        const DeviceKey aimed = view.model.devices.grid.rows[1].key;  // disk 7, the first Block
        view.settled();
        c.change(view.model.devices.grid.rows);
        view.click("Block", c.nth);
        // The button lies under the pointer after the change, but takes no click because it has
        // not yet stood still.
        EXPECT_TRUE(view.clicks.devices.grid.row_actions.empty()) << "a click right after the change";

        // Extra frames, enough for the hold, after which the same click acts on the aimed row.
        for (int i = 0; i < 31; ++i) view.harness.frame([&] { view.draw(); });
        view.click("Block", c.nth);
        ASSERT_EQ(view.clicks.devices.grid.row_actions.size(), 1u);
        EXPECT_EQ(view.clicks.devices.grid.row_actions[0].key, aimed);
    }
}

TEST(DevicesCard, AFailedBlockDrawsItsNoteInDangerAndLongNotesAreCutWithTheWholeOnHover) {
    Devices view;
    view.model.devices.grid.rows = sample_rows();
    DeviceRowModel& failed = view.model.devices.grid.rows[1];
    failed.block_failed = true;
    failed.note = "block FAILED: Access is denied. (os error 5)";
    DeviceRowModel& long_note = view.model.devices.grid.rows[2];
    long_note.note = "unblock FAILED: disk 2 now holds another device: Serial(\"SOMETHING-RATHER-LONG-0123456789\")";
    const DrawnFrame frame = view.settled();

    const auto failed_note = frame.containing("block FAILED: Access");
    ASSERT_FALSE(failed_note.empty()) << all_texts(frame);
    EXPECT_EQ(failed_note[0]->colour, shown(kDark.danger));
    EXPECT_EQ(failed_note[0]->size, 10.0f);

    const auto cut = frame.containing("unblock FAILED");
    ASSERT_EQ(cut.size(), 1u) << all_texts(frame);
    // A note too long for its column ends with an ellipsis, in the muted note colour; the whole
    // note appears on hover.
    EXPECT_TRUE(cut[0]->text.ends_with("\u2026")) << cut[0]->text;
    EXPECT_EQ(cut[0]->colour, shown(kDark.text_muted));
    const DrawnFrame hovered = test::hover(view.harness, *cut[0], [&] { view.draw(); });
    EXPECT_NE(hovered.find(long_note.note), nullptr) << all_texts(hovered);
    view.harness.pointer_away();
}

TEST(DevicesCard, WhatMayLeaveADiskWritableStandsOutAndARemovedDiskClaimsNothing) {
    Devices view;
    view.model.devices.grid.armed = true;
    view.model.devices.grid.rows = sample_rows();
    // E: was blocked and then removed; disk 7's block failed; F: was
    // attached before arming and never switched read-only.
    view.model.devices.grid.rows[0].departed = true;
    view.model.devices.grid.rows[1].block_failed = true;
    view.model.devices.grid.rows[2].state = DiskRowState::Unknown;
    view.model.devices.grid.rows[2].writable = true;
    const DrawnFrame frame = view.settled();

    struct Badge {
        const char* label;
        const char* drive;  // the row's DRIVE cell
        ui_kit::Color32 text;
        std::optional<ui_kit::Color32> fill;
    } badges[] = {
        {"REMOVED", "E:", kDark.text_secondary, std::nullopt},
        {"FAILED", "disk 7", ui_kit::rgb(0xFF, 0xFF, 0xFF), kDark.danger},
        {"WRITABLE", "F:", ui_kit::rgb(0x1A, 0x1A, 0x1A), kDark.warning},
    };
    for (const Badge& b : badges) {
        const auto found = frame.containing(b.label);
        ASSERT_EQ(found.size(), 1u) << b.label << ": " << all_texts(frame);
        const DrawnText& t = *found[0];
        EXPECT_EQ(t.text, b.label);
        EXPECT_EQ(t.colour, shown(b.text)) << b.label;
        const DrawnText* drive = frame.find(b.drive);
        ASSERT_NE(drive, nullptr) << b.drive;
        // Twice the vertical centres are compared, within 4 px, so each badge shares its row's
        // line.
        EXPECT_LE(std::abs((t.min.y + t.max.y) - (drive->min.y + drive->max.y)), 4.0f) << b.label << " on its row";
        if (b.fill) {
            const auto colours = frame.shape_colours_in(ImVec2(t.min.x - 10.0f, t.min.y - 6.0f),
                                                        ImVec2(t.max.x + 10.0f, t.max.y + 6.0f));
            EXPECT_NE(std::find(colours.begin(), colours.end(), shown(*b.fill)), colours.end()) << b.label;
        }
    }
    // The two blocked rows still attached keep BLOCKED and Unblock; the
    // removed row has no button at all.
    EXPECT_EQ(frame.containing("BLOCKED").size() - frame.containing("UNBLOCKED").size(), 2u) << all_texts(frame);
    EXPECT_EQ(frame.containing("Unblock").size(), 2u) << all_texts(frame);
    // Block is matched with a capital B, so Unblock is excluded. The two Block buttons belong to
    // disk 7 and F:.
    EXPECT_EQ(frame.containing("Block").size(), 2u) << all_texts(frame);
}

// --- HOW IT WORKS ------------------------------------------------------------------------------

TEST(HowItWorksCard, StepsNotesAndTheAuditLineWhileTheLogIsOpen) {
    Devices view;
    view.model.devices.how_it_works.audit_log_path = "C:\\ProgramData\\Marrowby\\did-ezodizo\\audit.jsonl";
    DrawnFrame frame = view.settled();
    expect_text(frame, "HOW IT WORKS", kDark.accent, 11.0f);
    expect_text(frame, "When a USB device is plugged in:", kDark.text, 12.0f);
    const char* titles[] = {"Windows fires a PnP notification.",
                            "Marrowby resolves the physical disk + hardware serial.",
                            "If ARMED, the disk is switched read-only and read back.",
                            "Every action is appended to a tamper-evident audit log."};
    const char* bodies[] = {
        "Marrowby listens on a hidden message-only window via RegisterDeviceNotificationW.",
        "IOCTL_STORAGE_GET_DEVICE_NUMBER + IOCTL_STORAGE_QUERY_PROPERTY.",
        "IOCTL_DISK_SET_DISK_ATTRIBUTES with DISK_ATTRIBUTE_READ_ONLY, then read back. A volume Windows mounted first "
        "is dismounted to remount read-only. Race-window timing recorded from the notification.",
        "Hash-chained JSONL. Each entry signed and ed25519 signature slot reserved."};
    for (int i = 0; i < 4; ++i) {
        const std::string number = std::to_string(i + 1) + ".";
        expect_text(frame, number, kDark.accent, 12.0f);
        EXPECT_EQ(frame.find(number)->font_name(), "monospace 12");
        expect_text(frame, titles[i], kDark.text, 12.0f);
        expect_text(frame, bodies[i], kDark.text_secondary, 11.0f);
        EXPECT_LT(frame.find(number)->max.x, frame.find(titles[i])->min.x);
        EXPECT_LT(frame.find(titles[i])->max.y, frame.find(bodies[i])->min.y) << "the body under its title";
    }
    expect_text(frame, "PANIC LOCKDOWN", kDark.danger, 11.0f);
    expect_text(frame,
                "sets the global registry write-protect for new USB disks; attached disks stay as they are. The "
                "sledgehammer; ARMED is the scalpel.",
                kDark.text_secondary, 11.0f);
    expect_text(frame, "AUDIT LOG", kDark.accent, 11.0f);
    // The log path is drawn as given, in the monospace font.
    expect_text(frame, "C:\\ProgramData\\Marrowby\\did-ezodizo\\audit.jsonl", kDark.text_secondary, 11.0f);
    EXPECT_EQ(frame.find("C:\\ProgramData\\Marrowby\\did-ezodizo\\audit.jsonl")->font_name(), "monospace 11");
    EXPECT_GT(frame.find("AUDIT LOG")->min.y, frame.find("PANIC LOCKDOWN")->max.y);

    frame = view.hover("C:\\ProgramData\\Marrowby\\did-ezodizo\\audit.jsonl");
    EXPECT_NE(frame.find("Hash-chained JSONL audit trail. Use verify_chain() to validate integrity."), nullptr)
        << all_texts(frame);

    // Without an open log, the audit section is left out and the PANIC LOCKDOWN line ends the
    // card.
    view.model.devices.how_it_works.audit_log_path.reset();
    frame = view.settled();
    EXPECT_EQ(frame.find("AUDIT LOG"), nullptr);
    ASSERT_NE(frame.find("PANIC LOCKDOWN"), nullptr);
    const float panic_line = frame.find("PANIC LOCKDOWN")->max.y;
    for (const DrawnText& t : frame.texts)
        EXPECT_LE(t.min.y, panic_line) << t.text << " below the PANIC LOCKDOWN line, which ends the card";
}

}  // namespace
}  // namespace mwb::app::views::test
