/*
 * Checks the widget kit by drawing widgets through an off-screen ImGui harness and reading what
 * each frame recorded: text runs with their font name, size and colour, the shape colours inside a
 * rectangle, and the Response fields for hover, hold and click. Pure helpers such as byte
 * formatting, nav counts, icon label layouts, badge looks and text fitting are checked against
 * tables without drawing. The harness keeps pointer and mouse-button state from one frame to the
 * next. Tests that read a hover effect therefore move the pointer, draw one frame, and inspect the
 * next. Sizes are in points at scale 1, except in the scale test, where each fixed size is
 * multiplied by 1.5.
 */
#include "ui_kit/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui_kit/demo.hpp"
#include "ui_kit/harness/imgui_harness.hpp"
#include "ui_kit/icons.hpp"

namespace mwb::ui_kit {
namespace {

using testing::DrawnFrame;
using testing::DrawnText;
using testing::Harness;
using testing::shown;

// Every test draws with the dark palette, except the scale test and the demo test. Palette colours
// go through shown() to get the ImU32 form that the recorded frame is compared in.
const Palette kDark = palette_for(ThemeMode::Dark);

// Makes colour lists comparable without depending on the order in which fill and outline are
// drawn. Sorting keeps duplicates, so a colour drawn twice still counts twice.
std::vector<ImU32> sorted(std::vector<ImU32> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Midpoint of a rectangle: min (0,0) and max (40,40) give (20,20). It is used as a pointer target
// and to check that glyphs are centred.
ImVec2 centre(ImVec2 min, ImVec2 max) { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }

// Units are binary. Whole bytes are shown below 1024, KB and MB with one decimal, and GB with two,
// with nothing above GB. The unit is picked from the raw count, not from the rounded value:
// 1048575 / 1024 = 1023.999 is still KB and rounds to "1024.0 KB". UINT64_MAX / 2^30 gives
// 17179869184 GB.
TEST(FormatBytes, Table) {
    struct Case {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1280, "1.2 KB"},  // 1.25 exactly: ties go to the even digit
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {1610612736, "1.50 GB"},
        {500107862016, "465.76 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
}

// An absent count and a zero count both give no text. Anything above 99 is capped at "99+".
TEST(NavCountText, Table) {
    EXPECT_EQ(nav_count_text(std::nullopt), std::nullopt);
    EXPECT_EQ(nav_count_text(0), std::nullopt);
    EXPECT_EQ(nav_count_text(1), "1");
    EXPECT_EQ(nav_count_text(99), "99");
    EXPECT_EQ(nav_count_text(100), "99+");
    EXPECT_EQ(nav_count_text(5000), "99+");
}

// The job has three runs, all in the palette's text colour: the glyph at 15 in the icon family,
// two spaces at 13, then the label at 13 proportional. icon_text instead gives a single RichText
// with the icon family and the size and colour passed in.
TEST(IconLabelJob, GlyphThenTwoSpacesThenLabel) {
    const TextLayout job = icon_label_job(icons::arrow_clockwise, "Refresh", kDark);
    ASSERT_EQ(job.runs.size(), 3u);
    struct Want {
        std::string text;
        float size;
        FontFamily family;
    } want[] = {{"\xEE\x80\xB6", 15.0f, FontFamily::Phosphor},
                {"  ", 13.0f, FontFamily::Proportional},
                {"Refresh", 13.0f, FontFamily::Proportional}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(job.runs[i].text, want[i].text);
        EXPECT_EQ(job.runs[i].size, want[i].size);
        EXPECT_EQ(job.runs[i].family, want[i].family);
        EXPECT_EQ(job.runs[i].colour, kDark.text);
    }
    const RichText icon = icon_text(icons::sun, kDark.warning, 18.0f);
    EXPECT_EQ(icon.text, icons::sun);
    EXPECT_EQ(icon.font_family, phosphor_family());
    EXPECT_EQ(icon.font_size, 18.0f);
    EXPECT_EQ(icon.text_colour, kDark.warning);
}

TEST(Buttons, MinimumSizesAndPadding) {
    Harness h;
    // measure() needs a current ImGui context for its fonts, so the harness context is made
    // current before any frame is drawn.
    ImGui::SetCurrentContext(h.context());
    // Each width is measured once and reused, because a label's expected width is its text width
    // plus 12 points of padding on each side.
    const float long_label = measure(RichText("Why this is a forensic tool, in detail")).x;
    const float job = measure(icon_label_job(icons::arrow_clockwise, "Refresh", kDark)).x;
    const float glyph = measure(icon_text(icons::sun, kDark.text, 16.0f)).x;
    struct Case {
        const char* name;
        std::function<Response()> draw;
        ImVec2 size;
    } cases[] = {
        {"outline, short", [] { return outline_button(kDark, "OK"); }, {118.0f, 28.0f}},
        {"outline, long",
         [] { return outline_button(kDark, "Why this is a forensic tool, in detail"); },
         {long_label + 24.0f, 28.0f}},
        {"primary, short", [] { return primary_button(kDark, "GO"); }, {120.0f, 28.0f}},
        {"primary, long",
         [] { return primary_button(kDark, "Why this is a forensic tool, in detail"); },
         {long_label + 24.0f, 28.0f}},
        {"icon", [] { return icon_button(kDark, icons::sun, "Switch to light theme"); }, {glyph + 24.0f, 28.0f}},
        {"icon and text",
         [] { return icon_text_button(kDark, icons::arrow_clockwise, "Refresh"); },
         {job + 24.0f, 28.0f}},
    };
    // Each case is drawn alone in a fresh frame, so it starts at the window's left edge and
    // r.min.x is 0.
    for (const Case& c : cases) {
        Response r;
        h.frame([&] { r = c.draw(); });
        EXPECT_FLOAT_EQ(r.size().x, c.size.x) << c.name;
        EXPECT_FLOAT_EQ(r.size().y, c.size.y) << c.name;
        EXPECT_GE(r.size().x, 28.0f) << c.name;
        EXPECT_EQ(r.min.x, 0.0f) << c.name;
    }
}

TEST(Buttons, ClickIsAPressAndReleaseOnTheButton) {
    Harness h;
    Response r;
    auto draw = [&] { r = primary_button(kDark, "EXPORT REPORT"); };

    // Point (10,10) lies inside the button, which is drawn at the origin.
    h.move_pointer({10.0f, 10.0f});
    h.frame(draw);
    EXPECT_TRUE(r.hovered);
    EXPECT_FALSE(r.clicked);
    // Holding the press shows held but no click yet. The click appears only on the frame after
    // release, and it is cleared again on the next frame.
    h.press();
    h.frame(draw);
    EXPECT_TRUE(r.held);
    EXPECT_FALSE(r.clicked);
    h.release();
    h.frame(draw);
    EXPECT_TRUE(r.clicked);
    h.frame(draw);
    EXPECT_FALSE(r.clicked);

    // Pressed elsewhere and released over the button: no click.
    h.move_pointer({500.0f, 500.0f});
    // The press starts at (500,500), outside the button. Moving onto the button while held and
    // then releasing must not count as a click.
    h.press();
    h.frame(draw);
    h.move_pointer({10.0f, 10.0f});
    h.frame(draw);
    h.release();
    h.frame(draw);
    EXPECT_FALSE(r.clicked);

    // With the pointer removed altogether, hover clears.
    h.pointer_away();
    h.frame(draw);
    EXPECT_FALSE(r.hovered);
}

TEST(Buttons, DisabledButtonIsFadedAndNeverClicked) {
    Harness h;
    ButtonStyle style;
    style.fill = kDark.accent;
    // A disabled button with an accent fill: the check below requires that the accent colour is
    // not drawn anywhere inside the button.
    style.enabled = false;
    Response r;
    // The harness click presses and releases at (10,10) around the draw. The button still reports
    // hover, but it is never held or clicked.
    const DrawnFrame f = h.click({10.0f, 10.0f}, [&] { r = button(kDark, RichText("SUBMIT").colour(black), style); });
    EXPECT_FALSE(r.clicked);
    EXPECT_FALSE(r.held);
    EXPECT_TRUE(r.hovered);
    EXPECT_FALSE(f.has_shape_colour_in(shown(kDark.accent), r.min, r.max));
}

TEST(Buttons, GivenLooksHoldInEveryStateAndTheThemeLookFollowsIt) {
    Harness h;
    Response outline;
    Response plain;
    auto draw = [&] {
        outline = outline_button(kDark, "Why");
        plain = button(kDark, RichText("REFRESH").size(11.0f).colour(kDark.accent), ButtonStyle{});
    };
    // A point on the second button: the 28-point outline row, 4 points of item spacing, then 14
    // points into the plain button.
    const ImVec2 on_plain(5.0f, 28.0f + 4.0f + 14.0f);

    struct State {
        const char* name;
        ImVec2 pointer;
        bool pressed;
        // The plain ButtonStyle{} follows the theme. Inactive draws the border only, hover adds
        // border_strong, and pressed draws an accent_dim fill with an accent outline.
        std::vector<ImU32> plain_colours;  // fill and outline of the theme look
    } states[] = {
        {"inactive", {600.0f, 600.0f}, false, {shown(kDark.border)}},
        {"hovered", on_plain, false, {shown(kDark.border), shown(kDark.border_strong)}},
        {"pressed", on_plain, true, {shown(kDark.accent_dim), shown(kDark.accent)}},
    };
    for (const State& s : states) {
        h.move_pointer(s.pointer);
        if (s.pressed) h.press();
        // The first frame lets hover or press register. The second frame, drawn with the same
        // input, is the one inspected.
        h.frame(draw);
        const DrawnFrame f = h.frame(draw);
        // Released before the next state, so a press does not carry over into the hovered-only
        // case.
        h.release();
        EXPECT_EQ(sorted(f.shape_colours_in(plain.min, plain.max)), sorted(s.plain_colours)) << s.name;
        // The outline button keeps its given card fill and border in every state, and its text
        // stays accent in proportional 12.
        EXPECT_EQ(sorted(f.shape_colours_in(outline.min, outline.max)),
                  sorted({shown(kDark.card), shown(kDark.border)}))
            << s.name;
        const DrawnText* text = f.find("Why");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->colour, shown(kDark.accent));
        EXPECT_EQ(text->font_name(), "proportional 12");
    }
}

TEST(Buttons, IconButtonShowsItsHoverText) {
    Harness h;
    Response r;
    auto draw = [&] { r = icon_button(kDark, icons::sun, "Switch to light theme"); };
    DrawnFrame f = h.frame(draw);
    // The hover text is absent until the pointer rests on the button. After one frame to register
    // hover it appears exactly once.
    EXPECT_TRUE(f.containing("Switch to light theme").empty());
    const DrawnText* glyph = f.find(std::string(icons::sun));
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->font_name(), "phosphor 16");
    EXPECT_EQ(glyph->colour, shown(kDark.text));
    // No fill and no outline in any state.
    h.move_pointer(centre(r.min, r.max));
    h.frame(draw);
    f = h.frame(draw);
    EXPECT_TRUE(r.hovered);
    EXPECT_EQ(f.containing("Switch to light theme").size(), 1u);
    // Even while pressed, the icon button draws no shape inside its rectangle.
    h.press();
    f = h.frame(draw);
    EXPECT_TRUE(f.shape_colours_in(r.min, r.max).empty());
}

TEST(Badges, LooksOfEveryKind) {
    struct Case {
        BadgeKind kind;
        Color32 text;
        std::optional<Color32> fill;
        std::optional<Color32> outline;
    } cases[] = {
        {BadgeKind::Accent, kDark.accent, kDark.accent_dim, kDark.accent},
        {BadgeKind::Neutral, kDark.text_secondary, std::nullopt, kDark.border},
        {BadgeKind::Danger, white, kDark.danger, std::nullopt},
        {BadgeKind::Warning, rgb(0x1A, 0x1A, 0x1A), kDark.warning, std::nullopt},
        {BadgeKind::Success, kDark.success, std::nullopt, kDark.success},
        {BadgeKind::Info, kDark.info, std::nullopt, kDark.info},
    };
    Harness h;
    ImGui::SetCurrentContext(h.context());
    // A badge is its 11-point text plus 8 points each side and 3 points above and below. The width
    // is text + 16, the height text + 6.
    const ImVec2 text = measure(RichText("BLOCKED").size(11.0f));
    for (const Case& c : cases) {
        // Tags failures with the kind's integer value, since the loop otherwise gives no case
        // name.
        SCOPED_TRACE(static_cast<int>(c.kind));
        const BadgeLook look = badge_look(c.kind, kDark);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.fill, c.fill.value_or(transparent));
        EXPECT_EQ(look.outline.width, c.outline ? 1.0f : 0.0f);
        if (c.outline) {
            EXPECT_EQ(look.outline.colour, *c.outline);
        }

        Response r;
        const DrawnFrame f = h.frame([&] { r = status_badge(kDark, c.kind, "BLOCKED"); });
        EXPECT_FLOAT_EQ(r.size().x, text.x + 16.0f);
        EXPECT_FLOAT_EQ(r.size().y, text.y + 6.0f);
        // Only the parts a kind has are drawn, so the expected shape colours are built from
        // whichever of fill and outline the case sets.
        std::vector<ImU32> want;
        if (c.fill) want.push_back(shown(*c.fill));
        if (c.outline) want.push_back(shown(*c.outline));
        EXPECT_EQ(sorted(f.shape_colours_in(r.min, r.max)), sorted(want));
        const DrawnText* t = f.find("BLOCKED");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->colour, shown(c.text));
        EXPECT_EQ(t->font_name(), "proportional 11");
        EXPECT_NEAR(t->min.x, r.min.x + 8.0f, 1.5f);  // left edge at +8, less the glyph's bearing
        EXPECT_NEAR((t->min.y + t->max.y) * 0.5f, (r.min.y + r.max.y) * 0.5f, 2.0f);
    }
}

TEST(Badges, SenseClicks) {
    Harness h;
    Response r;
    // Point (6,6) lies inside the badge drawn at the origin, so badges sense clicks like buttons
    // do.
    h.click({6.0f, 6.0f}, [&] { r = status_badge(kDark, BadgeKind::Danger, "DISABLED"); });
    EXPECT_TRUE(r.clicked);
}

struct NavFrame {
    Response response;
    DrawnFrame drawn;
};

// Draws one nav item in one frame and returns its Response together with the recorded frame.
// Pointer state stays in the harness between calls.
NavFrame draw_nav(Harness& h, bool selected, std::optional<std::size_t> count, bool expanded) {
    NavFrame nav;
    nav.drawn = h.frame([&] { nav.response = nav_item(kDark, icons::shield, "DEVICES", selected, count, expanded); });
    return nav;
}

TEST(NavItem, CountBadge) {
    struct Case {
        std::optional<std::size_t> count;
        const char* shown_text;  // null: no badge
    } cases[] = {{std::nullopt, nullptr}, {0, nullptr}, {7, "7"}, {99, "99"}, {100, "99+"}, {5000, "99+"}};
    Harness h;
    for (bool expanded : {true, false}) {
        for (const Case& c : cases) {
            const NavFrame nav = draw_nav(h, false, c.count, expanded);
            // An expanded item is 176 wide and 40 high, and its pill is centred 16 from the right
            // edge at mid-height (160,20). A collapsed item is 40 wide, and its pill sits on the
            // top-right corner at (32,8).
            const ImVec2 badge_centre = expanded ? ImVec2(176.0f - 16.0f, 20.0f) : ImVec2(40.0f - 8.0f, 8.0f);
            // A 20 by 14 probe around the pill centre must hold the danger colour exactly when a
            // count text is expected.
            const bool pill =
                nav.drawn.has_shape_colour_in(shown(kDark.danger), {badge_centre.x - 10.0f, badge_centre.y - 7.0f},
                                              {badge_centre.x + 10.0f, badge_centre.y + 7.0f});
            EXPECT_EQ(pill, c.shown_text != nullptr) << expanded << " " << c.count.value_or(0);
            // A number is shown only when a badge is drawn. It is white proportional 10, centred
            // on the pill within 1.5 horizontally and 2 vertically.
            if (c.shown_text == nullptr) continue;
            const DrawnText* number = nav.drawn.find(c.shown_text);
            ASSERT_NE(number, nullptr) << c.shown_text;
            EXPECT_EQ(number->colour, shown(white));
            EXPECT_EQ(number->font_name(), "proportional 10");
            const ImVec2 mid = centre(number->min, number->max);
            EXPECT_NEAR(mid.x, badge_centre.x, 1.5f);
            EXPECT_NEAR(mid.y, badge_centre.y, 2.0f);
        }
    }
}

TEST(NavItem, CollapsedShowsTheGlyphCentredAndTheLabelAsTooltip) {
    Harness h;
    NavFrame nav = draw_nav(h, false, std::nullopt, false);
    EXPECT_EQ(nav.response.size().x, 40.0f);
    EXPECT_EQ(nav.response.size().y, 40.0f);
    // Collapsed, the label is not drawn at all. The icon at phosphor 20 sits in the centre of the
    // 40 by 40 square.
    EXPECT_TRUE(nav.drawn.containing("DEVICES").empty());
    const DrawnText* glyph = nav.drawn.find(std::string(icons::shield));
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->font_name(), "phosphor 20");
    EXPECT_NEAR(centre(glyph->min, glyph->max).x, 20.0f, 2.0f);
    EXPECT_NEAR(centre(glyph->min, glyph->max).y, 20.0f, 2.0f);

    h.move_pointer({20.0f, 20.0f});
    // The first draw registers hover. The second draws the label as a tooltip and a card-coloured
    // hover background.
    draw_nav(h, false, std::nullopt, false);
    nav = draw_nav(h, false, std::nullopt, false);
    EXPECT_TRUE(nav.response.hovered);
    EXPECT_EQ(nav.drawn.containing("DEVICES").size(), 1u);
    EXPECT_TRUE(nav.drawn.has_shape_colour_in(shown(kDark.card), {0.0f, 0.0f}, {40.0f, 40.0f}));
}

TEST(NavItem, ExpandedShowsTheLabelAndNoTooltip) {
    Harness h;
    h.move_pointer({100.0f, 20.0f});
    draw_nav(h, false, std::nullopt, true);
    const NavFrame nav = draw_nav(h, false, std::nullopt, true);
    EXPECT_EQ(nav.response.size().x, 176.0f);
    EXPECT_EQ(nav.response.size().y, 40.0f);
    EXPECT_TRUE(nav.response.hovered);
    const std::vector<const DrawnText*> labels = nav.drawn.containing("DEVICES");
    // Expanded, the label starts 44 points from the left, and hovering adds no tooltip, so the
    // label appears once.
    ASSERT_EQ(labels.size(), 1u);  // the label itself, no tooltip
    EXPECT_NEAR(labels[0]->min.x, 44.0f, 1.5f);
    EXPECT_EQ(labels[0]->font_name(), "proportional 13");
    const DrawnText* glyph = nav.drawn.find(std::string(icons::shield));
    ASSERT_NE(glyph, nullptr);
    EXPECT_NEAR(centre(glyph->min, glyph->max).x, 20.0f, 2.0f);
}

TEST(NavItem, SelectionColours) {
    struct Case {
        bool selected;
        Color32 glyph;
        Color32 label;
        bool bar;
    } cases[] = {{true, kDark.accent, kDark.text, true}, {false, kDark.text_secondary, kDark.text_secondary, false}};
    Harness h;
    for (const Case& c : cases) {
        const NavFrame nav = draw_nav(h, c.selected, std::nullopt, true);
        EXPECT_EQ(nav.drawn.find(std::string(icons::shield))->colour, shown(c.glyph));
        EXPECT_EQ(nav.drawn.find("DEVICES")->colour, shown(c.label));
        EXPECT_EQ(nav.drawn.has_shape_colour_in(shown(kDark.accent), {0.0f, 0.0f}, {2.0f, 40.0f}), c.bar);
        EXPECT_EQ(nav.drawn.has_shape_colour_in(shown(kDark.accent_dim), {0.0f, 0.0f}, {176.0f, 40.0f}), c.selected);
    }
}

TEST(Scale, WidgetsDrawTheSizesTheyFixThemselvesAtTheScale) {
    // Scale 1.5 in a 1020 by 740 window. The palette comes from the harness so that it matches the
    // harness's theme.
    Harness h(ThemeMode::Dark, ImVec2(1020.0f, 740.0f), 1.5f);
    const Palette p = h.palette();
    Response collapsed;
    Response expanded;
    Response primary;
    Response icon;
    const DrawnFrame drawn = h.frame([&] {
        collapsed = nav_item(p, icons::shield, "DEVICES", false, 7, false);
        expanded = nav_item(p, icons::lock, "SHADOW MODE", true, std::nullopt, true);
        primary = primary_button(p, "ARM");
        icon = icon_button(p, icons::sun, "Switch to light theme");
    });
    // Each fixed size is scaled by 1.5: 40 becomes 60, 176 becomes 264, the primary minimum of 120
    // becomes 180, and the height of 28 becomes 42.
    EXPECT_EQ(collapsed.size().x, 60.0f);
    EXPECT_EQ(collapsed.size().y, 60.0f);
    EXPECT_EQ(expanded.size().x, 264.0f);
    EXPECT_EQ(primary.size().x, 180.0f);
    EXPECT_EQ(primary.size().y, 42.0f);
    EXPECT_EQ(icon.size().x, 60.0f);  // the 24-pixel glyph and the padding of 18 on both sides
    EXPECT_EQ(icon.size().y, 42.0f);

    struct Case {
        std::string text;
        const char* font;
        float size;
        // Font names keep the unscaled size, while the drawn size is scaled: 13 * 1.5 = 19.5. The
        // collapsed pill centre (32,8) becomes (48,12).
        ImVec2 centre;  // of the glyph quads; x only when y < 0
    } cases[] = {
        {std::string(icons::shield), "phosphor 20", 30.0f, {30.0f, 30.0f}},
        {"7", "proportional 10", 15.0f, {48.0f, 12.0f}},
        {std::string(icons::lock), "phosphor 20", 30.0f, {30.0f, expanded.min.y + 30.0f}},
        {"SHADOW MODE", "proportional 13", 19.5f, {-1.0f, -1.0f}},
        {"ARM", "proportional 12", 18.0f, {-1.0f, -1.0f}},
        {std::string(icons::sun), "phosphor 16", 24.0f, {-1.0f, -1.0f}},
    };
    for (const Case& c : cases) {
        const DrawnText* t = drawn.find(c.text);
        ASSERT_NE(t, nullptr) << c.text;
        EXPECT_EQ(t->font_name(), c.font) << c.text;
        EXPECT_FLOAT_EQ(t->size, c.size) << c.text;
        // Cases whose centre has a negative x skip the position checks and test only the font and
        // size.
        if (c.centre.x < 0.0f) continue;
        EXPECT_NEAR(centre(t->min, t->max).x, c.centre.x, 2.0f) << c.text;
        EXPECT_NEAR(centre(t->min, t->max).y, c.centre.y, 2.5f) << c.text;
    }
    // The label stands 44 points from the item's left edge.
    EXPECT_NEAR(drawn.find("SHADOW MODE")->min.x, 66.0f, 2.0f);
}

TEST(BrandHeader, GlyphAndTheTwoWords) {
    Harness h;
    // The header is drawn with words at 22 and the glyph at 30. The glyph and the first word are
    // accent, and the second word is text-coloured.
    const DrawnFrame f = h.frame([] { brand_header(kDark, 22.0f, 30.0f); });
    const DrawnText* glyph = f.find(std::string(icons::magnifying_glass));
    const DrawnText* maker = f.find("MARROWBY");
    const DrawnText* product = f.find("ZAVUROVIR");
    ASSERT_TRUE(glyph && maker && product);
    EXPECT_EQ(glyph->font_name(), "phosphor 30");
    EXPECT_EQ(glyph->colour, shown(kDark.accent));
    EXPECT_EQ(maker->font_name(), "proportional 22");
    EXPECT_EQ(maker->colour, shown(kDark.accent));
    EXPECT_EQ(product->font_name(), "proportional 22");
    EXPECT_EQ(product->colour, shown(kDark.text));
    // The three pieces run left to right without overlapping.
    EXPECT_LT(glyph->max.x, maker->min.x);
    EXPECT_LT(maker->max.x, product->min.x);
    // Vertically centred on one row.
    EXPECT_NEAR(centre(glyph->min, glyph->max).y, centre(maker->min, maker->max).y, 3.0f);
}

TEST(Layout, SectionCaptionAndSeparator) {
    Harness h;
    float after_caption = 0.0f;
    float after_line = 0.0f;
    const DrawnFrame f = h.frame([&] {
        section_caption(kDark, "CONNECTED DEVICES");
        after_caption = ImGui::GetCursorScreenPos().y;
        separator_line(kDark);
        after_line = ImGui::GetCursorScreenPos().y;
    });
    const DrawnText* caption = f.find("CONNECTED DEVICES");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->font_name(), "proportional 11");
    EXPECT_EQ(caption->colour, shown(kDark.accent));
    // The caption's line, the item spacing, then space_xs.
    EXPECT_FLOAT_EQ(after_caption, 11.0f + 4.0f + 4.0f);
    // The separator is 1 point high across the whole width, in border.
    EXPECT_FLOAT_EQ(after_line, after_caption + 1.0f + 4.0f);
    // Zero-width probes at x = 0 and x = 1020 show that the line reaches both edges of the harness
    // window.
    EXPECT_TRUE(f.has_shape_colour_in(shown(kDark.border), {0.0f, after_caption}, {0.0f, after_caption + 1.0f}));
    EXPECT_TRUE(f.has_shape_colour_in(shown(kDark.border), {1020.0f, after_caption}, {1020.0f, after_caption + 1.0f}));
}

TEST(Labels, RichTextAndHoverText) {
    Harness h;
    Response r;
    auto draw = [&] {
        // monospace() switches the family. Labels with no explicit style default to proportional
        // 12 in the text colour.
        r = label(RichText("(no serial)").monospace().size(11.0f).colour(kDark.text_secondary));
        // hover_text attaches to the label's Response. It is drawn only after the label has been
        // hovered for a frame.
        hover_text(r, "whole serial");
        label(RichText("plain body text"));
        label(RichText("\xE2\x9A\xA0  HID Guard unavailable.").colour(kDark.warning));
    };
    DrawnFrame f = h.frame(draw);
    ASSERT_NE(f.find("(no serial)"), nullptr);
    EXPECT_EQ(f.find("(no serial)")->font_name(), "monospace 11");
    ASSERT_NE(f.find("plain body text"), nullptr);
    EXPECT_EQ(f.find("plain body text")->colour, shown(kDark.text));
    EXPECT_EQ(f.find("plain body text")->font_name(), "proportional 12");
    ASSERT_NE(f.find("\xE2\x9A\xA0  HID Guard unavailable."), nullptr);
    EXPECT_TRUE(f.containing("whole serial").empty());

    h.move_pointer(centre(r.min, r.max));
    h.frame(draw);
    f = h.frame(draw);
    EXPECT_TRUE(r.hovered);
    EXPECT_EQ(f.containing("whole serial").size(), 1u);
}

// A text cut to a width keeps the longest run of whole characters that fits
// with the ellipsis, and stays valid UTF-8.
TEST(FitText, KeepsTheLongestPrefixOfWholeCharactersThatFits) {
    Harness h;
    h.frame([&] {
        const auto text = [](std::string s) { return RichText(std::move(s)).size(13.0f); };
        const float whole = measure(text("\u00C9cran tactile")).x;
        const FittedText fits = fit_text(text("\u00C9cran tactile"), whole);
        EXPECT_FALSE(fits.cut);
        EXPECT_EQ(fits.text.text, "\u00C9cran tactile");

        // The room is exactly the width of the five kept characters plus the ellipsis, so that cut
        // fits. Half a point less drops one more whole character.
        const float room = measure(text("\u00C9cran\u2026")).x;
        const FittedText cut = fit_text(text("\u00C9cran tactile"), room);
        EXPECT_TRUE(cut.cut);
        EXPECT_EQ(cut.text.text, "\u00C9cran\u2026");
        EXPECT_EQ(fit_text(text("\u00C9cran tactile"), room - 0.5f).text.text, "\u00C9cra\u2026");
        // With room for one two-byte character and the ellipsis plus half a point, the cut falls
        // on a character boundary and never splits the bytes.
        EXPECT_EQ(fit_text(text("\u00C9\u00C9\u00C9\u00C9"), measure(text("\u00C9\u2026")).x + 0.5f).text.text,
                  "\u00C9\u2026");
        // At zero width only the ellipsis remains, even though it does not fit either.
        EXPECT_EQ(fit_text(text("Generic USB Hub"), 0.0f).text.text, "\u2026");
        // Bytes that are not UTF-8 show as U+FFFD, cut or not.
        EXPECT_EQ(fit_text(text("Disk\xE2\x82"), whole).text.text, "Disk\uFFFD");
        // The broken sequence is replaced before measuring, so the replacement character counts
        // toward the width like any other.
        EXPECT_EQ(fit_text(text("Disk\xE2\x82 and more"), measure(text("Disk\uFFFD\u2026")).x).text.text,
                  "Disk\uFFFD\u2026");
    });
}

TEST(Demo, DrawsEveryWidgetInBothThemes) {
    // The demo is drawn in a fresh harness for each theme. Each listed string must appear
    // somewhere in the frame.
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
        Harness h(mode);
        const DrawnFrame f = h.frame([&] { draw_kit_demo(mode); });
        for (const char* text : {"MARROWBY", "ZAVUROVIR", "EXPORT REPORT", "Why this is a forensic tool", "Refresh",
                                 "99+", "DISABLED", "DEVICES", "TEXT STYLES", "1.00 GB"})
            EXPECT_FALSE(f.containing(text).empty()) << text;
        // Every character found a glyph: nothing fell back to the replacement glyph.
        for (const DrawnText& t : f.texts) EXPECT_EQ(t.text.find("\xEF\xBF\xBD"), std::string::npos) << t.text;
    }
}

}  // namespace
}  // namespace mwb::ui_kit
