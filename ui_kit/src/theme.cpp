/*
 * Builds the application's look: a Palette of colours and sizes for dark or light mode, a
 * StyleDescription derived from it, and the step that writes both into the toolkit's ImGuiStyle.
 * Sizes are set once at scale 1 in with_sizes and multiplied through the kPaletteSizes table of
 * member pointers, so a palette size missing from that table would stay unscaled; the
 * static_assert guards that. style_for maps palette colours onto per-state widget looks and scales
 * its own spacing, and apply_theme_style copies that description into a fresh style on a given
 * context, then restores the caller's context. Scales from callers pass through usable first, so
 * any non-positive or non-finite scale acts as 1.
 */
#include "ui_kit/theme.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace mwb::ui_kit {

namespace {

// Every size of the palette, so that one scale reaches them all.
constexpr float Palette::*kPaletteSizes[] = {
    &Palette::size_caption,
    &Palette::size_body,
    &Palette::size_button,
    &Palette::size_section,
    &Palette::size_heading,
    &Palette::size_title,
    &Palette::space_xxs,
    &Palette::space_xs,
    &Palette::space_sm,
    &Palette::space_md,
    &Palette::space_lg,
    &Palette::space_xl,
    &Palette::space_xxl,
    &Palette::radius_sm,
    &Palette::radius_md,
    &Palette::radius_lg,
    // The views' own sizes.
    &Palette::size_note,
    &Palette::size_emphasis,
    &Palette::space_tight,
    &Palette::space_cards,
    &Palette::card_margin_x,
    &Palette::card_margin_y,
    &Palette::radius_card,
    &Palette::rail_width_expanded,
    &Palette::rail_width_collapsed,
    &Palette::nav_item_height,
    &Palette::header_glyph_size,
    &Palette::header_min_height,
    &Palette::status_bar_height,
    &Palette::action_button_width,
    &Palette::action_button_height,
    &Palette::panic_button_height,
    &Palette::small_button_width,
    &Palette::small_button_height,
    &Palette::row_button_width,
    &Palette::row_button_height,
    &Palette::grid_min_column_width,
    &Palette::text_field_width,
    &Palette::folder_field_width,
    &Palette::export_button_width,
    &Palette::export_button_height,
    &Palette::space_before_action,
    &Palette::tree_row_height,
    &Palette::tree_indent,
    &Palette::tree_pane_min_width,
    &Palette::topology_card_height,
    &Palette::details_label_width,
    &Palette::details_row_height,
    &Palette::mode_button_width,
    &Palette::mode_button_height,
    &Palette::decision_button_width,
    &Palette::decision_button_height,
    &Palette::policy_button_width,
    &Palette::policy_button_height,
    &Palette::install_button_width,
    &Palette::install_button_height,
};
// Compares Palette's byte size with 15 colours plus one float per table entry, so a float field
// added to Palette but not listed in kPaletteSizes stops the build.
static_assert(sizeof(Palette) == 15 * sizeof(Color32) + std::size(kPaletteSizes) * sizeof(float),
              "every size of the palette must be in kPaletteSizes");

Palette scaled(Palette p, float scale) {
    // Each listed member is multiplied through its member pointer; colours are untouched, and
    // since p is taken by value the caller's palette is left as it was.
    for (float Palette::*size : kPaletteSizes) p.*size *= scale;
    return p;
}

// A scale that callers pass in unchecked: anything but a positive number is 1.
float usable(float scale) { return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f; }

// Base sizes in points at scale 1; any field written here must also be listed in kPaletteSizes to
// follow the scale.
Palette with_sizes(Palette p) {
    p.size_caption = 11.0f;
    p.size_body = 12.0f;
    p.size_button = 13.0f;
    p.size_section = 15.0f;
    p.size_heading = 17.0f;
    p.size_title = 22.0f;
    p.space_xxs = 2.0f;
    p.space_xs = 4.0f;
    p.space_sm = 8.0f;
    p.space_md = 12.0f;
    p.space_lg = 16.0f;
    p.space_xl = 24.0f;
    p.space_xxl = 32.0f;
    p.radius_sm = 3.0f;
    p.radius_md = 6.0f;
    // The large radius copies the medium one, so the two scale together and stay equal.
    p.radius_lg = p.radius_md;
    p.size_note = 10.0f;
    p.size_emphasis = 14.0f;
    p.space_tight = 6.0f;
    p.space_cards = 10.0f;
    p.card_margin_x = 14.0f;
    p.card_margin_y = 12.0f;
    p.radius_card = 8.0f;
    p.rail_width_expanded = 188.0f;
    p.rail_width_collapsed = 52.0f;
    p.nav_item_height = 40.0f;
    p.header_glyph_size = 30.0f;
    p.header_min_height = 20.0f;
    p.status_bar_height = 24.0f;
    p.action_button_width = 220.0f;
    p.action_button_height = 36.0f;
    p.panic_button_height = 32.0f;
    p.small_button_width = 100.0f;
    p.small_button_height = 26.0f;
    p.row_button_width = 64.0f;
    p.row_button_height = 22.0f;
    p.grid_min_column_width = 60.0f;
    p.install_button_width = 170.0f;
    p.install_button_height = 28.0f;
    p.text_field_width = 280.0f;
    p.folder_field_width = 360.0f;
    p.export_button_width = 200.0f;
    p.export_button_height = 32.0f;
    p.space_before_action = 10.0f;
    p.tree_row_height = 26.0f;
    p.tree_indent = 16.0f;
    p.tree_pane_min_width = 280.0f;
    p.topology_card_height = 180.0f;
    p.details_label_width = 110.0f;
    p.details_row_height = 18.0f;
    p.mode_button_width = 90.0f;
    p.mode_button_height = 26.0f;
    p.decision_button_width = 70.0f;
    p.decision_button_height = 24.0f;
    p.policy_button_width = 56.0f;
    p.policy_button_height = 20.0f;
    return p;
}

Palette dark_palette() {
    // Value-initialised, so a field neither palette sets stays zero.
    Palette p{};
    p.bg = rgb(0x0B, 0x0F, 0x0E);
    p.panel = rgb(0x13, 0x18, 0x14);
    p.card = rgb(0x1B, 0x22, 0x1D);
    p.border = rgb(0x2D, 0x38, 0x33);
    p.border_strong = rgb(0x3B, 0x47, 0x42);
    p.text = rgb(0xE8, 0xED, 0xE9);
    p.text_secondary = rgb(0x92, 0xA0, 0x96);
    p.text_muted = rgb(0x5F, 0x6B, 0x65);
    p.accent = rgb(0x00, 0xB8, 0x3D);
    p.accent_hover = rgb(0x00, 0xCF, 0x45);
    // The same RGB as the accent at a low alpha, given unpremultiplied; style_for uses it for
    // selection fills and the active widget look.
    p.accent_dim = from_rgba_unmultiplied(0, 184, 61, 31);
    p.danger = rgb(0xE5, 0x48, 0x4D);
    p.warning = rgb(0xF5, 0xA6, 0x23);
    // Success shares the accent colour rather than having its own.
    p.success = p.accent;
    p.info = rgb(0x4A, 0x7A, 0xFF);
    // Both palettes get identical sizes from with_sizes; only their colours differ between modes.
    return with_sizes(p);
}

Palette light_palette() {
    Palette p{};
    p.bg = rgb(0xFA, 0xFB, 0xFA);
    p.panel = rgb(0xFF, 0xFF, 0xFF);
    p.card = rgb(0xFF, 0xFF, 0xFF);
    p.border = rgb(0xE1, 0xE4, 0xE2);
    p.border_strong = rgb(0xC7, 0xCC, 0xC9);
    p.text = rgb(0x11, 0x16, 0x0F);
    p.text_secondary = rgb(0x5A, 0x64, 0x5E);
    p.text_muted = rgb(0x8B, 0x95, 0x8F);
    p.accent = rgb(0x00, 0xA6, 0x32);
    p.accent_hover = rgb(0x00, 0xBD, 0x3A);
    p.accent_dim = from_rgba_unmultiplied(0, 166, 50, 26);
    p.danger = rgb(0xDC, 0x2F, 0x36);
    p.warning = rgb(0xC7, 0x7E, 0x1A);
    p.success = p.accent;
    p.info = rgb(0x2B, 0x5B, 0xD7);
    return with_sizes(p);
}

// Eight styles with sizes in points at scale 1; Caption and Small share 11. text_style falls back
// to index 2, Body, so Body must stay at that index.
constexpr std::array<TextStyleEntry, 8> kTextStyles = {{
    {TextStyle::Caption, "Caption", 11.0f, FontFamily::Proportional},
    {TextStyle::Small, "small", 11.0f, FontFamily::Proportional},
    {TextStyle::Body, "body", 12.0f, FontFamily::Proportional},
    {TextStyle::Button, "button", 13.0f, FontFamily::Proportional},
    {TextStyle::Section, "Section", 15.0f, FontFamily::Proportional},
    {TextStyle::Heading, "heading", 17.0f, FontFamily::Proportional},
    {TextStyle::Title, "Title", 22.0f, FontFamily::Proportional},
    {TextStyle::Monospace, "monospace", 12.0f, FontFamily::Monospace},
}};

// Unpacks a packed colour into the four floats ImGuiStyle stores.
ImVec4 vec4(StraightColor c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace

// Invalid scales become 1 before clamping, because std::clamp would pass a NaN through.
float ui_scale_for(float content_scale) {
    if (!std::isfinite(content_scale) || content_scale <= 0.0f) return 1.0f;
    // Clamps to 1 through 3 and rounds to the nearest quarter: 1.3 gives 1.25, 1.4 gives 1.5, 0.8
    // gives 1 and 5 gives 3.
    return std::round(std::clamp(content_scale, 1.0f, 3.0f) * 4.0f) / 4.0f;
}

Palette palette_for(ThemeMode mode, float scale) {
    // Sizes come out multiplied by the scale, e.g. space_sm of 8 at scale 1.5 becomes 12; colours
    // are the same at every scale.
    return scaled(is_dark(mode) ? dark_palette() : light_palette(), usable(scale));
}

// Always returns Dark; no stored choice is read.
ThemeMode load_theme() { return ThemeMode::Dark; }

// Resolves the colour against the palette's own background.
StraightColor to_imgui_color(Color32 colour, const Palette& palette) { return to_imgui_color(colour, palette.bg); }

WidgetLook widget_look(const Palette& p, WidgetState state) {
    // Rounding and expansion here are unscaled points, which style_for multiplies later; the
    // non-interactive look has no rounding, the other four round by 3.
    switch (state) {
        case WidgetState::NonInteractive:
            return {p.panel, p.panel, {1.0f, p.border}, {1.0f, p.text_secondary}, 0.0f, 0.0f};
        case WidgetState::Inactive:
            return {transparent, transparent, {1.0f, p.border}, {1.0f, p.text}, 3.0f, 0.0f};
        case WidgetState::Hovered:
            return {p.border, p.border, {1.0f, p.border_strong}, {1.0f, p.text}, 3.0f, 0.0f};
        case WidgetState::Active:
            return {p.accent_dim, p.accent_dim, {1.0f, p.accent}, {1.0f, p.accent}, 3.0f, 0.0f};
        case WidgetState::Open:
            return {p.card, p.card, {1.0f, p.border_strong}, {1.0f, p.text}, 3.0f, 0.0f};
    }
    // Reached only for a value outside the enum, giving a default-constructed look.
    return {};
}

TextStyleEntry text_style(TextStyle style) {
    for (const auto& entry : kTextStyles)
        if (entry.style == style) return entry;
    // A style missing from the table falls back to Body.
    return kTextStyles[2];
}

StyleDescription style_for(ThemeMode mode, float scale) {
    scale = usable(scale);
    // Calls palette_for with the mode alone and scales its own spacing by hand below, so the
    // palette's sizes are not used for these values.
    const Palette p = palette_for(mode);
    StyleDescription s;
    s.dark_mode = is_dark(mode);
    s.override_text_colour = p.text;
    s.noninteractive = widget_look(p, WidgetState::NonInteractive);
    s.inactive = widget_look(p, WidgetState::Inactive);
    s.hovered = widget_look(p, WidgetState::Hovered);
    s.active = widget_look(p, WidgetState::Active);
    s.open = widget_look(p, WidgetState::Open);
    s.selection_fill = p.accent_dim;
    s.selection_stroke = {1.0f, p.accent};
    s.hyperlink = p.accent;
    s.faint_bg = p.panel;
    s.extreme_bg = p.bg;
    s.code_bg = p.bg;
    s.warn_fg = p.warning;
    s.error_fg = p.danger;
    // At scale 1.5 the window rounding is 9, item spacing 12 by 6 and button padding 18 by 6.
    s.window_rounding = 6.0f * scale;
    s.window_fill = p.card;
    s.window_stroke = {1.0f, p.border};
    s.menu_rounding = 6.0f * scale;
    s.panel_fill = p.bg;
    s.button_frame = true;
    s.item_spacing = {8.0f * scale, 4.0f * scale};
    s.button_padding = {12.0f * scale, 4.0f * scale};
    s.menu_margin = 4.0f * scale;
    s.indent = 16.0f * scale;
    // Only the height is set; a width of 0 leaves width to each widget.
    s.interact_size = {0.0f, interact_height * scale};
    // Each state's rounding and expansion take the scale here, e.g. 3 becomes 4.5 at 1.5, while
    // the non-interactive look's 0 stays 0.
    for (WidgetLook* look : {&s.noninteractive, &s.inactive, &s.hovered, &s.active, &s.open}) {
        look->rounding *= scale;
        look->expansion *= scale;
    }
    s.text_styles = kTextStyles;
    return s;
}

void apply_theme_style(ImGuiContext* context, ThemeMode mode, float scale) {
    // The style and IO live on the current context, so the target is made current for the whole
    // body and the previous one restored at the end, with no return in between.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);

    scale = usable(scale);
    const Palette p = palette_for(mode);
    const StyleDescription d = style_for(mode, scale);
    // Each colour is resolved against the palette background and turned into floats for
    // ImGuiStyle.
    auto col = [&](Color32 c) { return vec4(to_imgui_color(c, p.bg)); };

    // The toolkit's own sizes at the scale, from its defaults; the colours and
    // flags of the current style stay as they are, then the theme's own below.
    ImGuiStyle style;
    // Starts from a default-constructed style rather than the current one, so calling this again
    // with another scale scales the defaults, not sizes already scaled by an earlier call.
    style.ScaleAllSizes(scale);
    const ImGuiStyle& current = ImGui::GetStyle();
    // Colours are copied first so entries not overridden below keep their present values; alpha
    // and anti-aliasing flags carry over the same way.
    std::copy(std::begin(current.Colors), std::end(current.Colors), std::begin(style.Colors));
    style.Alpha = current.Alpha;
    style.DisabledAlpha = current.DisabledAlpha;
    style.AntiAliasedLines = current.AntiAliasedLines;
    style.AntiAliasedLinesUseTex = current.AntiAliasedLinesUseTex;
    style.AntiAliasedFill = current.AntiAliasedFill;
    ImVec4* c = style.Colors;

    // Text.
    c[ImGuiCol_Text] = col(d.override_text_colour);
    // Disabled text takes the non-interactive look's foreground colour.
    c[ImGuiCol_TextDisabled] = col(d.noninteractive.fg_stroke.colour);
    c[ImGuiCol_TextSelectedBg] = col(d.selection_fill);

    // Windows: panels fill with bg, floating windows and pop-ups with card.
    c[ImGuiCol_WindowBg] = col(d.panel_fill);
    // Child windows are transparent so the panel behind them shows through.
    c[ImGuiCol_ChildBg] = col(transparent);
    c[ImGuiCol_PopupBg] = col(d.window_fill);
    c[ImGuiCol_Border] = col(d.window_stroke.colour);
    c[ImGuiCol_BorderShadow] = col(transparent);
    c[ImGuiCol_TitleBg] = col(d.window_fill);
    c[ImGuiCol_TitleBgActive] = col(d.window_fill);
    c[ImGuiCol_TitleBgCollapsed] = col(d.window_fill);
    c[ImGuiCol_MenuBarBg] = col(d.faint_bg);

    // Widgets by interaction state. Text fields and check boxes sit on the
    // extreme background, as the theme wants text edits.
    c[ImGuiCol_FrameBg] = col(d.extreme_bg);
    // Hovered and active frames use the state looks, while resting frames keep the extreme
    // background set above.
    c[ImGuiCol_FrameBgHovered] = col(d.hovered.bg_fill);
    c[ImGuiCol_FrameBgActive] = col(d.active.bg_fill);
    c[ImGuiCol_Button] = col(d.inactive.weak_bg_fill);
    c[ImGuiCol_ButtonHovered] = col(d.hovered.weak_bg_fill);
    c[ImGuiCol_ButtonActive] = col(d.active.weak_bg_fill);
    // Selected headers and list rows use the selection fill, the same as selected text.
    c[ImGuiCol_Header] = col(d.selection_fill);
    c[ImGuiCol_HeaderHovered] = col(d.hovered.bg_fill);
    c[ImGuiCol_HeaderActive] = col(d.active.bg_fill);
    c[ImGuiCol_CheckMark] = col(d.inactive.fg_stroke.colour);
    c[ImGuiCol_SliderGrab] = col(d.hovered.bg_stroke.colour);
    c[ImGuiCol_SliderGrabActive] = col(d.active.fg_stroke.colour);
    c[ImGuiCol_Separator] = col(d.noninteractive.bg_stroke.colour);
    c[ImGuiCol_SeparatorHovered] = col(d.hovered.bg_stroke.colour);
    c[ImGuiCol_SeparatorActive] = col(d.active.bg_stroke.colour);
    c[ImGuiCol_ResizeGrip] = col(d.inactive.bg_stroke.colour);
    c[ImGuiCol_ResizeGripHovered] = col(d.hovered.bg_stroke.colour);
    c[ImGuiCol_ResizeGripActive] = col(d.active.bg_stroke.colour);
    c[ImGuiCol_Tab] = col(d.inactive.weak_bg_fill);
    c[ImGuiCol_TabHovered] = col(d.hovered.weak_bg_fill);
    c[ImGuiCol_TabActive] = col(d.active.weak_bg_fill);
    c[ImGuiCol_TabUnfocused] = col(d.inactive.weak_bg_fill);
    c[ImGuiCol_TabUnfocusedActive] = col(d.active.weak_bg_fill);
    c[ImGuiCol_ScrollbarBg] = col(transparent);
    c[ImGuiCol_ScrollbarGrab] = col(d.inactive.bg_stroke.colour);
    c[ImGuiCol_ScrollbarGrabHovered] = col(d.hovered.bg_stroke.colour);
    c[ImGuiCol_ScrollbarGrabActive] = col(d.active.bg_stroke.colour);
    // Keyboard navigation highlights with the selection stroke.
    c[ImGuiCol_NavHighlight] = col(d.selection_stroke.colour);

    // Grids: striped rows on the faint background.
    c[ImGuiCol_TableHeaderBg] = col(d.faint_bg);
    c[ImGuiCol_TableBorderStrong] = col(d.noninteractive.bg_stroke.colour);
    c[ImGuiCol_TableBorderLight] = col(d.noninteractive.bg_stroke.colour);
    c[ImGuiCol_TableRowBg] = col(transparent);
    // Alternate rows take the faint background while the others stay transparent, giving the
    // stripes.
    c[ImGuiCol_TableRowBgAlt] = col(d.faint_bg);

    // Shapes and spacing.
    style.WindowRounding = d.window_rounding;
    style.WindowBorderSize = d.window_stroke.width;
    style.PopupRounding = d.menu_rounding;
    style.PopupBorderSize = d.window_stroke.width;
    style.FrameRounding = d.inactive.rounding;
    style.GrabRounding = d.inactive.rounding;
    style.TabRounding = d.inactive.rounding;
    // button_frame is set, so frames take the inactive look's outline width.
    style.FrameBorderSize = d.button_frame ? d.inactive.bg_stroke.width : 0.0f;
    style.ItemSpacing = {d.item_spacing.x, d.item_spacing.y};
    style.FramePadding = {d.button_padding.x, d.button_padding.y};
    style.WindowPadding = {d.menu_margin, d.menu_margin};
    style.IndentSpacing = d.indent;

    // Replaces the whole style of the target context at once.
    ImGui::GetStyle() = style;

    // Text that names no style is body text.
    const TextStyleEntry body = text_style(TextStyle::Body);
    // FontDefault changes only when font_for finds a body font at the scaled size, e.g. 24 at
    // scale 2; otherwise the earlier default stays.
    if (ImFont* font = font_for(body.family, body.size * scale)) ImGui::GetIO().FontDefault = font;

    ImGui::SetCurrentContext(previous);
}

}  // namespace mwb::ui_kit
