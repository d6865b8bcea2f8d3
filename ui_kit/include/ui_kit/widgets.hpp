#pragma once
// The drawing functions every view and the About window are built from, so
// captions, buttons, badges, rail items and sizes look the same everywhere.
// Each draws at the cursor of the current Dear ImGui window with the given
// palette, keeps no state, and returns the toolkit's response where it adds an
// interactive item. Items take their identity from their text within the
// current ID scope: push an ID (ImGui::PushID) around rows that repeat a text.
// Sizes below are in points: the widgets draw the sizes they fix themselves at
// the UI scale of the current context's fonts (installed_scale), and take the
// others, already scaled, from the palette or the caller.
//
// GUI thread only, between NewFrame and Render.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui_kit/text.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::ui_kit {

// A size the caller fixes in points, in pixels at the UI scale of the current
// context's fonts (installed_scale).
float px(float points);

// A one-line text field bound to `text`, which grows as the examiner types;
// `hint` shows while it is empty. Returns whether the text changed.
bool string_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);
// A text field of several lines bound to `text`, `size` in pixels.
bool string_area(const char* id, std::string& text, ImVec2 size);

// Moves the cursor down by `amount` points (on top of the item spacing that
// the item above already added).
void add_space(float amount);

// The look of a button. An absent fill or outline takes the theme's widget
// look of the current interaction state; a given one holds in every state.
struct ButtonStyle {
    std::optional<Color32> fill;
    std::optional<Stroke> outline;
    float rounding = 3.0f;
    ImVec2 min_size{0.0f, 0.0f};  // the height is at least the theme's 28 anyway
    bool enabled = true;          // a disabled button is faded and never clicked
    // A press counts when the button is released anywhere, not only over the
    // button: for buttons that may move under a held pointer (grid rows), the
    // caller then decides where a release counts.
    bool release_anywhere = false;
};

// A button with a frame around `content`, padded by the theme's button
// padding and centred. Its identity is `id` (the content's text when empty).
Response button(const Palette& palette, const TextLayout& content, const ButtonStyle& style, std::string_view id = {});
Response button(const Palette& palette, const RichText& content, const ButtonStyle& style, std::string_view id = {});

// The size button() takes for `content` and `style`, for placing it in a row
// before it is drawn.
ImVec2 button_size(const TextLayout& content, const ButtonStyle& style);
ImVec2 button_size(const RichText& content, const ButtonStyle& style);

// A button's content and look, so its size is known before it is drawn.
struct ButtonLook {
    RichText text;
    ButtonStyle style;
    ImVec2 size() const { return button_size(text, style); }
    Response draw(const Palette& palette, std::string_view id = {}) const { return button(palette, text, style, id); }
};

// An outlined button on `card`: the label at `size` in `colour`, framed in
// `colour`, at least `min_size`.
ButtonLook outlined_button_look(const Palette& palette, std::string_view label, float size, Color32 colour,
                                ImVec2 min_size, bool enabled = true);

// The warning sign and two spaces that open every error and notice line.
std::string warning_line(std::string_view text);

// A warning line (see warning_line) at body size in `colour`, wrapped.
Response warning_label(const Palette& palette, std::string_view text, Color32 colour);

// `text` as it fits in `max_width`: whole, or its longest prefix that ends on
// a character boundary followed by "\u2026"; `cut` tells which.
struct FittedText {
    RichText text;
    bool cut = false;
};
FittedText fit_text(const RichText& text, float max_width);

// A label of `text` cut to the available width (see fit_text); when cut, the
// whole text is its hover text, with `more_hover` on the lines below.
Response fitted_label(const RichText& text, std::string_view more_hover = {});

// A title line (body size, strong, `text`) over a body line (caption size,
// `text_secondary`), both wrapped to the available width.
void help_step_item(const Palette& palette, std::string_view title, std::string_view body);

// Caption of a section: the text at caption size in accent, then a space.
void section_caption(const Palette& palette, std::string_view text);

// A 1-point line in `border` across the full available width.
void separator_line(const Palette& palette);

// The glyph in the "phosphor" family at `size` in `colour`, not yet drawn.
RichText icon_text(std::string_view glyph, Color32 colour, float size);

// Glyph at 15, two spaces, then the label at button size, all in `text`.
TextLayout icon_label_job(std::string_view glyph, std::string_view label, const Palette& palette);

// A frameless glyph button (16-point glyph, at least 28 x 28) with a hover text.
Response icon_button(const Palette& palette, std::string_view glyph, std::string_view hover);
ImVec2 icon_button_size(std::string_view glyph);

// A frameless button of icon_label_job, 28 high and as wide as its content.
Response icon_text_button(const Palette& palette, std::string_view glyph, std::string_view label);
ImVec2 icon_text_button_size(const Palette& palette, std::string_view glyph, std::string_view label);

// A pill button: accent label on card, at least 118 x 28.
Response outline_button(const Palette& palette, std::string_view label);

// The main action's button: black label on accent, at least 120 x 28.
Response primary_button(const Palette& palette, std::string_view label);

// The brand row: the magnifying-glass glyph, "MARROWBY" and " ZAVUROVIR".
void brand_header(const Palette& palette, float text_size, float glyph_size);
ImVec2 brand_header_size(const Palette& palette, float text_size, float glyph_size);

enum class BadgeKind : std::uint8_t {
    Accent = 0,
    Neutral = 1,
    Danger = 2,
    Warning = 3,
    Success = 4,
    Info = 5
};

struct BadgeLook {
    Color32 text;
    Color32 fill;    // transparent: none
    Stroke outline;  // width 0: none
    bool operator==(const BadgeLook&) const = default;
};

BadgeLook badge_look(BadgeKind kind, const Palette& palette);

// A pill badge of the text at 11 points; senses clicks.
Response status_badge(const Palette& palette, BadgeKind kind, std::string_view text);
ImVec2 status_badge_size(std::string_view text);

// The text of a rail item's count badge: none for no count or 0, "99+" from 100.
std::optional<std::string> nav_count_text(std::optional<std::size_t> count);

// One item of the navigation rail: 176 x 40 expanded, 40 x 40 collapsed.
Response nav_item(const Palette& palette, std::string_view glyph, std::string_view label, bool selected,
                  std::optional<std::size_t> count, bool expanded);

// A byte count as text: "512 B", "1.5 KB", "3.2 MB", "1.00 GB" (1 KB = 1024 B).
std::string format_bytes(std::uint64_t bytes);

}  // namespace mwb::ui_kit
