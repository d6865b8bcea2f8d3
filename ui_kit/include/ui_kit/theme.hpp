#pragma once
// The kit's common look: the dark and light palettes with the sizes, spacings
// and radii every widget and view takes from them, the style description each
// theme gives the toolkit, and its installation into a Dear ImGui context.
//
// GUI thread only. The application owns the current ThemeMode; the frame
// update builds the Palette of that theme and applies the style at the start
// of every frame.
//
// Sizes are given in points (one point is one pixel at 96 dpi) and drawn in
// pixels: the palette and the style carry them already multiplied by the UI
// scale, the pixels per point the interface is drawn at, so every view that
// takes its sizes from them scales with the screen. The fonts are baked for
// the same scale (install_fonts), and the widgets multiply the sizes they fix
// themselves by it (installed_scale).

#include <array>
#include <cstdint>
#include <string_view>

#include "ui_kit/color.hpp"
#include "ui_kit/fonts.hpp"

struct ImGuiContext;

namespace mwb::ui_kit {

// 0 is dark; every other value is light.
enum class ThemeMode : std::uint8_t {
    Dark = 0,
    Light = 1
};

constexpr bool is_dark(ThemeMode mode) { return static_cast<std::uint8_t>(mode) == 0; }

struct Palette {
    Color32 bg;
    Color32 panel;
    Color32 card;
    Color32 border;
    Color32 border_strong;
    Color32 text;
    Color32 text_secondary;
    Color32 text_muted;
    Color32 accent;
    Color32 accent_hover;
    Color32 accent_dim;
    Color32 danger;
    Color32 warning;
    Color32 success;
    Color32 info;

    float size_caption;
    float size_body;
    float size_button;
    float size_section;
    float size_heading;
    float size_title;
    float space_xxs;
    float space_xs;
    float space_sm;
    float space_md;
    float space_lg;
    float space_xl;
    float space_xxl;
    float radius_sm;
    float radius_md;
    float radius_lg;

    // Sizes of the application's views beyond the scale above.
    float size_note;      // notes in grid cells
    float size_emphasis;  // the main action's button
    float space_tight;    // between a block's lines
    float space_cards;    // between two cards
    float card_margin_x;
    float card_margin_y;
    float radius_card;
    float rail_width_expanded;
    float rail_width_collapsed;
    float nav_item_height;
    float header_glyph_size;
    float header_min_height;
    float status_bar_height;
    float action_button_width;   // ARM PROTECTION and PANIC LOCKDOWN
    float action_button_height;  // ARM PROTECTION
    float panic_button_height;
    float small_button_width;  // a card header's button (Refresh)
    float small_button_height;
    float row_button_width;  // a grid row's button (Block, Unblock)
    float row_button_height;
    float grid_min_column_width;
    float install_button_width;  // INSTALL DRIVER
    float install_button_height;
    float text_field_width;     // a single-line text field without a width of its own
    float folder_field_width;   // the REPORT view's output-folder field
    float export_button_width;  // EXPORT REPORT
    float export_button_height;
    float space_before_action;  // above a form's main button
    float tree_row_height;      // a row of the USB tree
    float tree_indent;          // a row's indent for each level
    float tree_pane_min_width;
    float topology_card_height;  // the least height of the tree and details panes (they fill the window)
    float details_label_width;   // a details row's label cell
    float details_row_height;
    float mode_button_width;  // the HID guard's mode buttons, and APPROVE
    float mode_button_height;
    float decision_button_width;  // DENY and DISMISS
    float decision_button_height;
    float policy_button_width;  // a history row's policy buttons
    float policy_button_height;

    bool operator==(const Palette&) const = default;
};

// The UI scale for a screen of `content_scale` pixels per point: held to
// [1, 3] and rounded to quarter steps (the steps of the desktop's own scaling:
// 125 %, 150 %, 175 % ...), so that every scaled size is exact in floating
// point. A value that is not a positive number gives 1.
float ui_scale_for(float content_scale);

// The theme's palette with its sizes at `scale` (see ui_scale_for).
Palette palette_for(ThemeMode mode, float scale = 1.0f);

// The theme a run starts with: always Dark, nothing is kept between runs.
ThemeMode load_theme();

// A colour of the palette, converted for the toolkit against the theme's
// background (see to_imgui_color).
StraightColor to_imgui_color(Color32 colour, const Palette& palette);

struct Stroke {
    float width = 0.0f;
    Color32 colour;
    bool operator==(const Stroke&) const = default;
};

// How a widget looks in one interaction state.
struct WidgetLook {
    Color32 bg_fill;
    Color32 weak_bg_fill;
    Stroke bg_stroke;
    Stroke fg_stroke;
    float rounding = 0.0f;
    float expansion = 0.0f;
    bool operator==(const WidgetLook&) const = default;
};

// The least height of an interactive widget, in points.
inline constexpr float interact_height = 28.0f;

enum class WidgetState : std::uint8_t {
    NonInteractive,
    Inactive,
    Hovered,
    Active,
    Open
};

// The theme's look of a widget in `state`, from the palette.
WidgetLook widget_look(const Palette& palette, WidgetState state);

struct Spacing2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Spacing2&) const = default;
};

// The named text styles; the table of a theme holds exactly these eight.
enum class TextStyle : std::uint8_t {
    Caption,
    Small,
    Body,
    Button,
    Section,
    Heading,
    Title,
    Monospace
};

struct TextStyleEntry {
    TextStyle style;
    std::string_view name;  // "Caption", "Section" and "Title" are named styles
    float size;
    FontFamily family;
    bool operator==(const TextStyleEntry&) const = default;
};

// Everything apply_theme_style sets, as plain data. Sizes are in pixels at
// the style's scale; strokes stay one pixel wide at every scale. The text
// styles are in points: a text style is drawn at its size times the scale.
struct StyleDescription {
    bool dark_mode = true;
    Color32 override_text_colour;
    WidgetLook noninteractive;
    WidgetLook inactive;
    WidgetLook hovered;
    WidgetLook active;
    WidgetLook open;
    Color32 selection_fill;
    Stroke selection_stroke;
    Color32 hyperlink;
    Color32 faint_bg;
    Color32 extreme_bg;
    Color32 code_bg;
    Color32 warn_fg;
    Color32 error_fg;
    float window_rounding = 0.0f;
    Color32 window_fill;
    Stroke window_stroke;
    float menu_rounding = 0.0f;
    Color32 panel_fill;
    bool button_frame = true;
    Spacing2 item_spacing;
    Spacing2 button_padding;
    float menu_margin = 0.0f;
    float indent = 0.0f;
    Spacing2 interact_size;  // the least size of an interactive widget
    std::array<TextStyleEntry, 8> text_styles;

    bool operator==(const StyleDescription&) const = default;
};

StyleDescription style_for(ThemeMode mode, float scale = 1.0f);

// Size and family of a text style (from the table every theme shares).
TextStyleEntry text_style(TextStyle style);

// Rewrites `context`'s style for the theme at `scale`. Call after
// install_fonts (with the same scale), at the start of every frame, and right
// after a theme switch. The toolkit's own sizes (scroll bars, grabs, minimum
// window size) start from its defaults at every call, so the scale never
// compounds.
void apply_theme_style(ImGuiContext* context, ThemeMode mode, float scale = 1.0f);

}  // namespace mwb::ui_kit
