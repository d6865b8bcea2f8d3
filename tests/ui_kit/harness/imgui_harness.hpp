#pragma once
// A headless Dear ImGui context for tests of the kit and of the views: the
// kit's real font atlas and theme, no window and no renderer. A test injects
// pointer and key input, runs frames whose body draws widgets into one window
// covering the display, and reads back what the frame drew: the texts decoded
// from the glyph quads of the draw lists, and the vertices of the shapes.

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui_kit/theme.hpp"

namespace mwb::ui_kit::testing {

// One run of glyphs drawn on one line with one font, size and colour.
struct DrawnText {
    std::string text;  // UTF-8; spaces are re-inserted from the gaps between glyphs
    const ImFont* font = nullptr;
    float size = 0.0f;
    ImU32 colour = 0;
    ImVec2 min{0.0f, 0.0f};  // bounds of the glyph quads
    ImVec2 max{0.0f, 0.0f};
    std::string font_name() const;  // "proportional 12", "phosphor 20", ...
};

struct DrawnFrame {
    std::vector<DrawnText> texts;
    std::vector<ImDrawVert> shape_vertices;  // untextured vertices (fills, lines, outlines)

    // The first run whose text equals `text`, or null.
    const DrawnText* find(std::string_view text) const;
    // Every run that contains `text`.
    std::vector<const DrawnText*> containing(std::string_view text) const;
    // The opaque colours of the shape vertices inside [min, max] (inclusive,
    // with half a pixel of tolerance); fringe vertices of anti-aliasing, whose
    // alpha is 0, are left out.
    std::vector<ImU32> shape_colours_in(ImVec2 min, ImVec2 max) const;
    bool has_shape_colour_in(ImU32 colour, ImVec2 min, ImVec2 max) const;
};

class Harness {
public:
    // `scale` is the UI scale the fonts, the style and palette() are made for.
    // The fonts are baked once per scale in a process and shared by every
    // harness of that scale: a test must not install fonts in a harness's
    // context.
    explicit Harness(ThemeMode mode = ThemeMode::Dark, ImVec2 display = ImVec2(1020.0f, 740.0f), float scale = 1.0f);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    ImGuiContext* context() const { return context_; }
    ThemeMode theme() const { return mode_; }
    void set_theme(ThemeMode mode) { mode_ = mode; }
    float scale() const { return scale_; }
    // The palette of the theme at the harness's scale.
    Palette palette() const { return palette_for(mode_, scale_); }

    // Runs one frame: applies the theme, opens a window at (0, 0) covering the
    // display with no padding, calls `body` inside it, renders, and decodes
    // what was drawn. A tooltip, like every new auto-sized window of the
    // toolkit, is drawn from the second frame in a row that asks for it.
    DrawnFrame frame(const std::function<void()>& body);

    // Input for the next frames.
    void move_pointer(ImVec2 position);
    void pointer_away();
    void press();
    void release();
    void key(ImGuiKey key, bool down);
    // Turns the wheel under the pointer for the next frame (negative: down).
    void wheel(float notches);

    // Hover, press and release at `position` over three frames; `body` draws
    // each of them. Returns the last frame.
    DrawnFrame click(ImVec2 position, const std::function<void()>& body);

    struct GlyphIndex;

private:
    ImGuiContext* context_ = nullptr;
    ThemeMode mode_;
    float scale_;
    const GlyphIndex* glyphs_ = nullptr;  // of the fonts shared by every harness of the scale
};

// The UTF-8 form of a code point.
std::string utf8(char32_t code_point);

// A window drawn by `settled` (which draws frames until it has settled and
// returns the last) in a harness at scale 1 and in one at `scale` whose
// display is `scale` times as large: the texts both frames hold that are not
// drawn `scale` times as large at `scale` ("text: size at 1 -> size"), how
// many texts were compared, and the window `window`'s width at each scale.
struct ScaleComparison {
    std::vector<std::string> not_scaled;
    std::size_t compared = 0;
    float width_at_one = 0.0f;
    float width_scaled = 0.0f;
};
ScaleComparison compare_scales(float scale, ImVec2 display, const char* window,
                               const std::function<DrawnFrame(Harness&)>& settled);

// The straight-alpha colour the kit hands the toolkit for `colour` in `mode`.
ImU32 shown(Color32 colour, ThemeMode mode = ThemeMode::Dark);

}  // namespace mwb::ui_kit::testing
