#pragma once
// The kit's font set, carried inside the program: Inter for text, JetBrains
// Mono for monospace, the Phosphor icon font (regular) for glyphs, and DejaVu
// Sans for the few characters of the system's texts that Inter lacks.
//
// Dear ImGui 1.86 bakes every font at fixed pixel sizes into one atlas, so a
// family is a set of baked fonts, one per size the views use, each baked at
// its size in points times the UI scale (see theme.hpp):
//   proportional  Inter, then Phosphor for the icon glyphs (private-use code
//                 points come from Phosphor only), then DejaVu Sans
//   monospace     JetBrains Mono, then DejaVu Sans
//   phosphor      Phosphor alone; icons are always drawn through it
// A size that is not baked draws with the nearest larger baked font, scaled.
//
// Text covers Latin with its extensions (Vietnamese included), Greek and
// Cyrillic, general punctuation, currency signs, letter-like symbols, arrows,
// mathematical operators, box drawing, geometric shapes and miscellaneous
// symbols; characters of other scripts draw as the replacement character.
//
// GUI thread only.

#include <cstdint>
#include <span>
#include <string_view>

#include <imgui.h>

namespace mwb::ui_kit {

enum class FontFamily : std::uint8_t {
    Proportional,
    Monospace,
    Phosphor
};

// The family named "phosphor", through which every icon glyph is drawn.
constexpr FontFamily phosphor_family() { return FontFamily::Phosphor; }

std::string_view family_name(FontFamily family);

// The font files carried as data.
enum class FontFace : std::uint8_t {
    Inter,
    JetBrainsMono,
    Phosphor,
    DejaVuSans
};

std::span<const unsigned char> font_data(FontFace face);

// The sizes in points baked for a family, ascending.
std::span<const float> baked_sizes(FontFamily family);

// The code point ranges baked for text in the proportional and monospace
// families: pairs of first and last code point, ending with 0.
const ImWchar* text_ranges();

// The icon-font code points the system draws; only these are baked.
std::span<const char16_t> icon_code_points();

// Replaces the fonts of `context`'s atlas by the kit's set baked for the UI
// scale `scale` and makes the body text font the default. Call before the
// first apply_theme_style, and again, outside a frame, when the scale
// changes; the renderer builds and uploads the atlas before the next frame.
// Each font is named after its family and its size in points, for example
// "proportional 12".
void install_fonts(ImGuiContext* context, float scale = 1.0f);

// The UI scale the current context's fonts were baked for; 1 before
// install_fonts.
float installed_scale();

// The baked font of `family` that draws `size` pixels best: the one of that
// size, else the nearest larger, else the largest. Null before install_fonts.
// Uses the current context.
ImFont* font_for(FontFamily family, float size);

}  // namespace mwb::ui_kit
