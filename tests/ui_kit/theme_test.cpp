/*
 * Tests the theme: palette colours of both themes at two scales, spacing and sizes multiplied by
 * the scale, out-of-range modes and scales, the conversions between premultiplied and straight
 * alpha, the StyleDescription and text style table, how apply_theme_style writes ImGui's style,
 * and how ui_scale_for picks a scale. The toolkit tests make a Harness's context current, because
 * ImGui::GetStyle and GetIO read the current context, which the Harness constructor leaves as it
 * found it.
 */
#include "ui_kit/theme.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <limits>

#include "ui_kit/harness/imgui_harness.hpp"

namespace mwb::ui_kit {
namespace {

using testing::Harness;
using testing::shown;

// Splits 0xRRGGBB into bytes; each cast keeps the low byte, so 0x123456 >> 8 gives 0x34.
Color32 hex(std::uint32_t rgb24) {
    return rgb(static_cast<std::uint8_t>(rgb24 >> 16), static_cast<std::uint8_t>(rgb24 >> 8),
               static_cast<std::uint8_t>(rgb24));
}

TEST(Palette, ColoursOfBothThemesAtEveryScale) {
    struct Case {
        const char* name;
        // A pointer to member lets one table check the same field in both palettes.
        Color32 Palette::*field;
        Color32 dark;
        Color32 light;
    } cases[] = {
        {"bg", &Palette::bg, hex(0x0B0F0E), hex(0xFAFBFA)},
        {"panel", &Palette::panel, hex(0x131814), hex(0xFFFFFF)},
        {"card", &Palette::card, hex(0x1B221D), hex(0xFFFFFF)},
        {"border", &Palette::border, hex(0x2D3833), hex(0xE1E4E2)},
        {"border_strong", &Palette::border_strong, hex(0x3B4742), hex(0xC7CCC9)},
        {"text", &Palette::text, hex(0xE8EDE9), hex(0x11160F)},
        {"text_secondary", &Palette::text_secondary, hex(0x92A096), hex(0x5A645E)},
        {"text_muted", &Palette::text_muted, hex(0x5F6B65), hex(0x8B958F)},
        {"accent", &Palette::accent, hex(0x00B83D), hex(0x00A632)},
        {"accent_hover", &Palette::accent_hover, hex(0x00CF45), hex(0x00BD3A)},
        // (0, 184, 61) at alpha 31 and (0, 166, 50) at alpha 26, premultiplied in linear light.
        {"accent_dim", &Palette::accent_dim, {0, 68, 17, 31}, {0, 56, 11, 26}},
        {"danger", &Palette::danger, hex(0xE5484D), hex(0xDC2F36)},
        {"warning", &Palette::warning, hex(0xF5A623), hex(0xC77E1A)},
        {"success", &Palette::success, hex(0x00B83D), hex(0x00A632)},
        {"info", &Palette::info, hex(0x4A7AFF), hex(0x2B5BD7)},
    };
    // The colours must be the same at scale 1 and 1.5.
    for (float scale : {1.0f, 1.5f}) {
        const Palette dark = palette_for(ThemeMode::Dark, scale);
        const Palette light = palette_for(ThemeMode::Light, scale);
        for (const Case& c : cases) {
            EXPECT_EQ(dark.*c.field, c.dark) << c.name;
            EXPECT_EQ(light.*c.field, c.light) << c.name;
        }
    }
}

TEST(Palette, SizesAreTheSameInBothThemesAndScale) {
    struct Case {
        const char* name;
        float Palette::*field;
        float value;
    } cases[] = {
        {"size_caption", &Palette::size_caption, 11.0f}, {"size_body", &Palette::size_body, 12.0f},
        {"size_button", &Palette::size_button, 13.0f},   {"size_section", &Palette::size_section, 15.0f},
        {"size_heading", &Palette::size_heading, 17.0f}, {"size_title", &Palette::size_title, 22.0f},
        {"space_xxs", &Palette::space_xxs, 2.0f},        {"space_xs", &Palette::space_xs, 4.0f},
        {"space_sm", &Palette::space_sm, 8.0f},          {"space_md", &Palette::space_md, 12.0f},
        {"space_lg", &Palette::space_lg, 16.0f},         {"space_xl", &Palette::space_xl, 24.0f},
        {"space_xxl", &Palette::space_xxl, 32.0f},       {"radius_sm", &Palette::radius_sm, 3.0f},
        {"radius_md", &Palette::radius_md, 6.0f},        {"radius_lg", &Palette::radius_lg, 6.0f},
    };
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
        for (float scale : {1.0f, 1.5f, 2.0f}) {
            const Palette p = palette_for(mode, scale);
            // Exact float equality holds because the products are exact: space_md 12 × 1.5 = 18.
            for (const Case& c : cases) EXPECT_EQ(p.*c.field, c.value * scale) << c.name << " at " << scale;
        }
    }
}

TEST(Palette, EveryValueOtherThanZeroIsLightAndRunsStartDark) {
    // The mode values 7, 255 and 2 all behave as Light.
    EXPECT_EQ(palette_for(static_cast<ThemeMode>(7)), palette_for(ThemeMode::Light));
    EXPECT_EQ(palette_for(static_cast<ThemeMode>(255)), palette_for(ThemeMode::Light));
    EXPECT_NE(palette_for(ThemeMode::Dark), palette_for(ThemeMode::Light));
    EXPECT_EQ(palette_for(ThemeMode::Dark, 0.0f), palette_for(ThemeMode::Dark));  // an unusable scale is 1
    EXPECT_FALSE(style_for(static_cast<ThemeMode>(2)).dark_mode);
    EXPECT_EQ(load_theme(), ThemeMode::Dark);
}

TEST(Colour, UnmultipliedToPremultipliedGoesThroughLinearLight) {
    // Alpha 255 leaves the colour as it is; alpha 0 gives transparent whatever the channels are.
    EXPECT_EQ(from_rgba_unmultiplied(12, 200, 99, 255), rgb(12, 200, 99));
    EXPECT_EQ(from_rgba_unmultiplied(12, 200, 99, 0), transparent);
    // Grey 128 at alpha 128: linear 0.2159 x 0.502 is 0.1084, which is 93 in
    // gamma space (a multiplication in gamma space would give 64).
    EXPECT_EQ(from_rgba_unmultiplied(128, 128, 128, 128), (Color32{93, 93, 93, 128}));
    // Channel 255 at alpha 1: linear 1.0 × 1/255 ≈ 0.0039, which is about 12.7, so 13 in gamma
    // space, where a gamma-space product would give 1.
    EXPECT_EQ(from_rgba_unmultiplied(255, 0, 255, 1), (Color32{13, 0, 13, 1}));
}

TEST(Colour, ToolkitFormIsStraightAlphaAndMatchesThePremultipliedLook) {
    // Opaque and transparent colours convert exactly.
    EXPECT_EQ(to_imgui_color(rgb(0x12, 0x34, 0x56), rgb(0, 0, 0)), IM_COL32(0x12, 0x34, 0x56, 0xFF));
    EXPECT_EQ(to_imgui_color(transparent, rgb(200, 200, 200)), 0u);
    // An ordinary translucent colour unmultiplies exactly: 50% red over anything.
    EXPECT_EQ(to_imgui_color({128, 0, 0, 128}, rgb(0, 0, 0)), IM_COL32(255, 0, 0, 128));

    // accent_dim adds more light than alpha 31 or 26 can carry in straight
    // form; the toolkit colour must still look as the premultiplied one does
    // on every surface of its theme.
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
        const Palette p = palette_for(mode);
        const ImU32 c = to_imgui_color(p.accent_dim, p);
        for (Color32 surface : {p.bg, p.panel, p.card}) {
            // The straight form over each surface must land within 5 per channel of the
            // premultiplied form over the same surface.
            const Color32 want = blend_premultiplied(p.accent_dim, surface);
            const Color32 got = blend_straight(c, surface);
            EXPECT_NEAR(got.r, want.r, 5) << static_cast<int>(mode);
            EXPECT_NEAR(got.g, want.g, 5) << static_cast<int>(mode);
            EXPECT_NEAR(got.b, want.b, 5) << static_cast<int>(mode);
        }
        // Still translucent: at least the colour's own alpha, never opaque.
        EXPECT_GE(c >> 24, p.accent_dim.a);
        EXPECT_LT(c >> 24, 255u);
    }
}

// Builds the expected WidgetLook with `fill` in both of its first two slots and 0 as its last
// field.
WidgetLook look(Color32 fill, Stroke bg, Stroke fg, float rounding) { return {fill, fill, bg, fg, rounding, 0.0f}; }

TEST(Style, DescriptionOfBothThemes) {
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
        const Palette p = palette_for(mode);
        const StyleDescription s = style_for(mode);
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(s.dark_mode, mode == ThemeMode::Dark);
        EXPECT_EQ(s.override_text_colour, p.text);
        EXPECT_EQ(s.noninteractive, look(p.panel, {1.0f, p.border}, {1.0f, p.text_secondary}, 0.0f));
        EXPECT_EQ(s.inactive, look(transparent, {1.0f, p.border}, {1.0f, p.text}, 3.0f));
        EXPECT_EQ(s.hovered, look(p.border, {1.0f, p.border_strong}, {1.0f, p.text}, 3.0f));
        EXPECT_EQ(s.active, look(p.accent_dim, {1.0f, p.accent}, {1.0f, p.accent}, 3.0f));
        EXPECT_EQ(s.open, look(p.card, {1.0f, p.border_strong}, {1.0f, p.text}, 3.0f));
        EXPECT_EQ(s.selection_fill, p.accent_dim);
        EXPECT_EQ(s.selection_stroke, (Stroke{1.0f, p.accent}));
        EXPECT_EQ(s.hyperlink, p.accent);
        EXPECT_EQ(s.faint_bg, p.panel);
        EXPECT_EQ(s.extreme_bg, p.bg);
        EXPECT_EQ(s.code_bg, p.bg);
        EXPECT_EQ(s.warn_fg, p.warning);
        EXPECT_EQ(s.error_fg, p.danger);
        EXPECT_EQ(s.window_rounding, 6.0f);
        EXPECT_EQ(s.window_fill, p.card);
        EXPECT_EQ(s.window_stroke, (Stroke{1.0f, p.border}));
        EXPECT_EQ(s.menu_rounding, 6.0f);
        EXPECT_EQ(s.panel_fill, p.bg);
        EXPECT_TRUE(s.button_frame);
        EXPECT_EQ(s.item_spacing, (Spacing2{8.0f, 4.0f}));
        EXPECT_EQ(s.button_padding, (Spacing2{12.0f, 4.0f}));
        EXPECT_EQ(s.menu_margin, 4.0f);
        EXPECT_EQ(s.indent, 16.0f);
        EXPECT_EQ(s.interact_size, (Spacing2{0.0f, 28.0f}));
    }
}

TEST(Style, TextStyleTableHoldsExactlyTheEight) {
    const std::array<TextStyleEntry, 8> want = {{
        {TextStyle::Caption, "Caption", 11.0f, FontFamily::Proportional},
        {TextStyle::Small, "small", 11.0f, FontFamily::Proportional},
        {TextStyle::Body, "body", 12.0f, FontFamily::Proportional},
        {TextStyle::Button, "button", 13.0f, FontFamily::Proportional},
        {TextStyle::Section, "Section", 15.0f, FontFamily::Proportional},
        {TextStyle::Heading, "heading", 17.0f, FontFamily::Proportional},
        {TextStyle::Title, "Title", 22.0f, FontFamily::Proportional},
        {TextStyle::Monospace, "monospace", 12.0f, FontFamily::Monospace},
    }};
    EXPECT_EQ(style_for(ThemeMode::Dark).text_styles, want);
    EXPECT_EQ(style_for(ThemeMode::Light).text_styles, want);
    for (const TextStyleEntry& e : want) EXPECT_EQ(text_style(e.style), e) << e.name;
}

// apply_theme_style is called without a scale; the values expected below are those of scale 1.
TEST(Style, AppliedToTheToolkit) {
    Harness h(ThemeMode::Light);
    ImGui::SetCurrentContext(h.context());
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
        apply_theme_style(h.context(), mode);
        const Palette p = palette_for(mode);
        const ImGuiStyle& s = ImGui::GetStyle();
        auto colour = [&](ImGuiCol c) { return ImGui::ColorConvertFloat4ToU32(s.Colors[c]); };
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(colour(ImGuiCol_Text), shown(p.text, mode));
        EXPECT_EQ(colour(ImGuiCol_TextDisabled), shown(p.text_secondary, mode));
        EXPECT_EQ(colour(ImGuiCol_WindowBg), shown(p.bg, mode));
        EXPECT_EQ(colour(ImGuiCol_PopupBg), shown(p.card, mode));
        EXPECT_EQ(colour(ImGuiCol_Border), shown(p.border, mode));
        EXPECT_EQ(colour(ImGuiCol_FrameBg), shown(p.bg, mode));
        // The inactive fill is transparent, and transparent converts to 0.
        EXPECT_EQ(colour(ImGuiCol_Button), 0u);
        EXPECT_EQ(colour(ImGuiCol_ButtonHovered), shown(p.border, mode));
        EXPECT_EQ(colour(ImGuiCol_ButtonActive), shown(p.accent_dim, mode));
        EXPECT_EQ(colour(ImGuiCol_TextSelectedBg), shown(p.accent_dim, mode));
        EXPECT_EQ(colour(ImGuiCol_TableRowBgAlt), shown(p.panel, mode));
        EXPECT_EQ(s.WindowRounding, 6.0f);
        EXPECT_EQ(s.PopupRounding, 6.0f);
        EXPECT_EQ(s.FrameRounding, 3.0f);
        EXPECT_EQ(s.FrameBorderSize, 1.0f);
        EXPECT_EQ(s.ItemSpacing.x, 8.0f);
        EXPECT_EQ(s.ItemSpacing.y, 4.0f);
        EXPECT_EQ(s.FramePadding.x, 12.0f);
        EXPECT_EQ(s.FramePadding.y, 4.0f);
        EXPECT_EQ(s.WindowPadding.x, 4.0f);
        EXPECT_EQ(s.IndentSpacing, 16.0f);
        ASSERT_NE(ImGui::GetIO().FontDefault, nullptr);
        // The default font stays body text in both themes.
        EXPECT_STREQ(ImGui::GetIO().FontDefault->ConfigData[0].Name, "proportional 12");
    }
}

TEST(Style, SwitchingToLightAndBackRestoresEveryDarkSetting) {
    Harness h;
    ImGui::SetCurrentContext(h.context());
    apply_theme_style(h.context(), ThemeMode::Dark);
    // The style is copied by value so it can be compared after the round trip.
    const ImGuiStyle first = ImGui::GetStyle();
    apply_theme_style(h.context(), ThemeMode::Light);
    // Light must change the colours; otherwise getting them back would prove nothing.
    EXPECT_NE(std::memcmp(first.Colors, ImGui::GetStyle().Colors, sizeof first.Colors), 0);
    apply_theme_style(h.context(), ThemeMode::Dark);
    const ImGuiStyle& again = ImGui::GetStyle();
    EXPECT_EQ(std::memcmp(first.Colors, again.Colors, sizeof first.Colors), 0);
    EXPECT_EQ(first.WindowRounding, again.WindowRounding);
    EXPECT_EQ(first.ItemSpacing.x, again.ItemSpacing.x);
    EXPECT_EQ(first.FramePadding.y, again.FramePadding.y);
    // Settings the theme leaves alone keep the toolkit's defaults.
    const ImGuiStyle defaults;
    EXPECT_EQ(again.ScrollbarSize, defaults.ScrollbarSize);
    EXPECT_EQ(again.GrabMinSize, defaults.GrabMinSize);
    EXPECT_EQ(again.Alpha, defaults.Alpha);
}

TEST(UiScale, ScreenScalesGiveQuarterStepsFromOneToThree) {
    struct Case {
        float content_scale;
        float ui_scale;
    } cases[] = {
        {1.0f, 1.0f},
        {1.0417f, 1.0f},
        {1.25f, 1.25f},
        {1.3f, 1.25f},
        {1.4f, 1.5f},
        {1.5f, 1.5f},
        {1.75f, 1.75f},
        {2.0f, 2.0f},
        {3.0f, 3.0f},
        {4.5f, 3.0f},
        {0.75f, 1.0f},
        {0.0f, 1.0f},
        {-2.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
    };
    // 1.3 → 1.25 and 1.4 → 1.5 (the nearest quarter); above 3 is capped at 3, while zero,
    // negative, NaN and infinity give 1.
    for (const Case& c : cases) EXPECT_EQ(ui_scale_for(c.content_scale), c.ui_scale) << c.content_scale;
}

TEST(Style, SizesScaleAndStrokesStayOnePixel) {
    const StyleDescription s = style_for(ThemeMode::Dark, 1.5f);
    // 6 × 1.5 = 9; rounding 3 becomes 4.5, while stroke widths stay 1.
    EXPECT_EQ(s.window_rounding, 9.0f);
    EXPECT_EQ(s.menu_rounding, 9.0f);
    EXPECT_EQ(s.item_spacing, (Spacing2{12.0f, 6.0f}));
    EXPECT_EQ(s.button_padding, (Spacing2{18.0f, 6.0f}));
    EXPECT_EQ(s.menu_margin, 6.0f);
    EXPECT_EQ(s.indent, 24.0f);
    EXPECT_EQ(s.interact_size, (Spacing2{0.0f, 42.0f}));
    EXPECT_EQ(s.inactive.rounding, 4.5f);
    EXPECT_EQ(s.noninteractive.rounding, 0.0f);
    EXPECT_EQ(s.window_stroke.width, 1.0f);
    EXPECT_EQ(s.active.bg_stroke.width, 1.0f);
    EXPECT_EQ(s.text_styles, style_for(ThemeMode::Dark).text_styles);  // text styles are in points
}

TEST(Style, AppliedAtAScaleEveryFrameNeverCompounds) {
    Harness h(ThemeMode::Dark, ImVec2(1020.0f, 740.0f), 1.5f);
    ImGui::SetCurrentContext(h.context());
    // Three applications at 1.5 must not compound: ItemSpacing.x stays at 8 × 1.5 = 12, not 8 ×
    // 1.5³ = 27.
    for (int frame = 0; frame < 3; ++frame) apply_theme_style(h.context(), ThemeMode::Dark, 1.5f);
    const ImGuiStyle& s = ImGui::GetStyle();
    const ImGuiStyle defaults;
    EXPECT_EQ(s.ItemSpacing.x, 12.0f);
    EXPECT_EQ(s.FramePadding.x, 18.0f);
    EXPECT_EQ(s.WindowPadding.x, 6.0f);
    EXPECT_EQ(s.FrameRounding, 4.5f);
    EXPECT_EQ(s.FrameBorderSize, 1.0f);
    // The toolkit's own sizes, scaled from its defaults.
    EXPECT_EQ(s.ScrollbarSize, defaults.ScrollbarSize * 1.5f);
    EXPECT_EQ(s.GrabMinSize, defaults.GrabMinSize * 1.5f);
    EXPECT_EQ(s.WindowMinSize.x, defaults.WindowMinSize.x * 1.5f);
    // Text that names no style is body text at 18 pixels.
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 18.0f);
    // The name keeps the point size 12 while the font's pixel size is 12 × 1.5.
    EXPECT_STREQ(ImGui::GetIO().FontDefault->ConfigData[0].Name, "proportional 12");
    // Back at scale 1 everything is as it was at 1.
    apply_theme_style(h.context(), ThemeMode::Dark, 1.0f);
    EXPECT_EQ(ImGui::GetStyle().ScrollbarSize, defaults.ScrollbarSize);
    EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 8.0f);
}

}  // namespace
}  // namespace mwb::ui_kit
