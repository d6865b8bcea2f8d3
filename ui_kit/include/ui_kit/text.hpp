#pragma once
// Rich text for the views: a text with its size, family, colour and emphasis,
// and layouts of several runs on one line. Labels are toolkit items placed at
// the cursor of the current Dear ImGui window; they sense hovering, so a hover
// text can be attached.
//
// GUI thread only, between NewFrame and Render.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_kit/color.hpp"
#include "ui_kit/fonts.hpp"

namespace mwb::ui_kit {

enum class TextStyle : std::uint8_t;

// What an interactive item answers for the frame it was drawn in.
struct Response {
    bool clicked = false;  // primary button released over it after a press on it
    bool hovered = false;  // the pointer is over it (also when disabled)
    bool held = false;     // pressed on it and not yet released
    ImVec2 min{0.0f, 0.0f};
    ImVec2 max{0.0f, 0.0f};
    bool waiting = false;  // it moved or changed a moment ago and takes no click yet (see click_hold.hpp)

    ImVec2 size() const { return {max.x - min.x, max.y - min.y}; }
};

// Shows `text` as a tooltip while the item is hovered, wrapped at 50 times
// the font size.
void hover_text(const Response& response, std::string_view text);

struct RichText {
    std::string text;
    float font_size = 12.0f;  // the body text style
    FontFamily font_family = FontFamily::Proportional;
    std::optional<Color32> text_colour;  // none: the theme's text colour
    // The font set carries one weight, and every strong text of the system
    // sets its own colour, so strong text draws like regular text; the flag
    // keeps the intent visible where views build their texts.
    bool is_strong = false;
    bool is_italic = false;   // drawn slanted
    bool is_wrapped = false;  // wrapped to the available width

    RichText() = default;
    explicit RichText(std::string_view t) : text(t) {}

    RichText& size(float s) {
        font_size = s;
        return *this;
    }
    RichText& colour(Color32 c) {
        text_colour = c;
        return *this;
    }
    RichText& family(FontFamily f) {
        font_family = f;
        return *this;
    }
    RichText& monospace() {
        font_family = FontFamily::Monospace;
        return *this;
    }
    RichText& strong() {
        is_strong = true;
        return *this;
    }
    RichText& italics() {
        is_italic = true;
        return *this;
    }
    RichText& wrap() {
        is_wrapped = true;
        return *this;
    }
    // Size and family of a named text style, at the scale the current
    // context's fonts were baked for.
    RichText& style(TextStyle s);
};

// One run of a text layout.
struct TextRun {
    std::string text;
    float size = 12.0f;
    FontFamily family = FontFamily::Proportional;
    Color32 colour;
    bool italic = false;
};

// Runs laid out left to right on one line; each run's box is aligned to the
// bottom of the line, whose height is the largest run size.
struct TextLayout {
    std::vector<TextRun> runs;
};

// The size a layout or rich text takes; `wrap_width` > 0 wraps the rich text.
ImVec2 measure(const TextLayout& layout);
ImVec2 measure(const RichText& text, float wrap_width = 0.0f);

// Draws without taking space from the layout. A rich text without colour
// draws in the style's text colour.
void draw_layout(ImDrawList* draw_list, ImVec2 top_left, const TextLayout& layout);
void draw_text(ImDrawList* draw_list, ImVec2 top_left, const RichText& text, float wrap_width = 0.0f);

// Labels: take their size at the cursor and draw there.
Response label(const RichText& text);
Response label(const TextLayout& layout);

// Converts a colour for the toolkit against the current style's panel fill
// (the theme's bg); see to_imgui_color.
StraightColor toolkit_colour(Color32 colour);

}  // namespace mwb::ui_kit
