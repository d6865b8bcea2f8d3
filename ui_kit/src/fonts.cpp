#include "ui_kit/fonts.hpp"

#include <imgui.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ui_kit/theme.hpp"

// Font files turned into byte arrays at build time (cmake/embed_file.py).
namespace mwb::ui_kit::embedded {
extern const unsigned char inter_regular[];
extern const std::size_t inter_regular_size;
extern const unsigned char jetbrains_mono_regular[];
extern const std::size_t jetbrains_mono_regular_size;
extern const unsigned char phosphor_regular[];
extern const std::size_t phosphor_regular_size;
extern const unsigned char dejavu_sans[];
extern const std::size_t dejavu_sans_size;
}  // namespace mwb::ui_kit::embedded

namespace mwb::ui_kit {

namespace {

// Every size a view or widget draws text or glyphs at.
constexpr std::array<float, 11> kProportionalSizes = {10.0f, 11.0f, 12.0f, 12.5f, 13.0f, 14.0f,
                                                      15.0f, 16.0f, 17.0f, 20.0f, 22.0f};
constexpr std::array<float, 3> kMonospaceSizes = {10.0f, 11.0f, 12.0f};
constexpr std::array<float, 10> kPhosphorSizes = {11.0f, 12.0f, 13.0f, 15.0f, 16.0f, 18.0f, 20.0f, 22.0f, 28.0f, 30.0f};

constexpr std::array<char16_t, 21> kIconCodePoints = {
    0xE036, 0xE038, 0xE10E, 0xE136, 0xE138, 0xE13A, 0xE23E, 0xE2CE, 0xE2D8, 0xE2FA, 0xE30C,
    0xE330, 0xE33A, 0xE3DC, 0xE40A, 0xE44A, 0xE472, 0xE4E0, 0xE4EA, 0xE67C, 0xEAF0,
};

// Text: Latin with its supplements and extensions (IPA, modifier letters,
// combining marks, the Latin Extended Additional block of Vietnamese), Greek,
// Cyrillic with its supplement, general punctuation, currency and letter-like
// symbols (№ ™), then only the few symbols that texts use: the
// simple arrows, minus, approximately, not equal, less and greater or equal,
// geometric shapes (● ○ ▾), the warning sign and the
// replacement character. Whole symbol blocks would triple the atlas for
// characters no text shows. No private-use code point: those are the icon
// font's. Inter and JetBrains Mono draw what they have; DejaVu Sans fills the
// gaps.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x036F,  // Latin, Latin-1, Extended-A and -B, IPA, modifier letters, combining marks
    0x0370, 0x03FF,  // Greek and Coptic
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x206F,  // general punctuation
    0x20A0, 0x20CF,  // currency
    0x2100, 0x214F,  // letter-like symbols
    0x2190, 0x2199,  // arrows
    0x2212, 0x2212, 0x2248, 0x2248, 0x2260, 0x2260, 0x2264, 0x2265, 0x25A0, 0x25FF,  // geometric shapes
    0x26A0, 0x26A0,                                                                  // warning sign
    0xFFFD, 0xFFFD, 0,
};

const ImWchar* icon_ranges() {
    static const std::array<ImWchar, kIconCodePoints.size()* 2 + 1> ranges = [] {
        std::array<ImWchar, kIconCodePoints.size() * 2 + 1> r{};
        for (std::size_t i = 0; i < kIconCodePoints.size(); ++i) {
            r[2 * i] = static_cast<ImWchar>(kIconCodePoints[i]);
            r[2 * i + 1] = static_cast<ImWchar>(kIconCodePoints[i]);
        }
        return r;
    }();
    return ranges.data();
}

void add_face(ImFontAtlas* atlas, FontFace face, float pixels, const ImWchar* ranges, bool merge, const char* name,
              int oversample) {
    const std::span<const unsigned char> data = font_data(face);
    ImFontConfig config;
    // The bytes live in the program image: the atlas must not free them.
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge;
    config.OversampleH = oversample;
    config.OversampleV = 1;
    std::snprintf(config.Name, sizeof config.Name, "%s", name);
    atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), pixels, &config,
                                ranges);
}

std::string font_name(FontFamily family, float points) {
    char name[40];
    std::snprintf(name, sizeof name, "%s %g", family_name(family).data(), static_cast<double>(points));
    return name;
}

// The size in points a font source's name gives when it belongs to `family`.
std::optional<float> named_points(const ImFontConfig& config, FontFamily family) {
    const std::string_view name(config.Name);
    const std::string_view prefix = family_name(family);
    if (name.size() <= prefix.size() + 1 || name.substr(0, prefix.size()) != prefix || name[prefix.size()] != ' ')
        return std::nullopt;
    float points = 0.0f;
    const char* first = name.data() + prefix.size() + 1;
    const auto [end, ec] = std::from_chars(first, name.data() + name.size(), points);
    if (ec != std::errc() || end != name.data() + name.size() || !(points > 0.0f)) return std::nullopt;
    return points;
}

// Sizes that differ by less than this many pixels are the same size.
constexpr float kSameSize = 1e-3f;

}  // namespace

std::string_view family_name(FontFamily family) {
    switch (family) {
        case FontFamily::Proportional:
            return "proportional";
        case FontFamily::Monospace:
            return "monospace";
        case FontFamily::Phosphor:
            return "phosphor";
    }
    return "proportional";
}

std::span<const unsigned char> font_data(FontFace face) {
    switch (face) {
        case FontFace::Inter:
            return {embedded::inter_regular, embedded::inter_regular_size};
        case FontFace::JetBrainsMono:
            return {embedded::jetbrains_mono_regular, embedded::jetbrains_mono_regular_size};
        case FontFace::Phosphor:
            return {embedded::phosphor_regular, embedded::phosphor_regular_size};
        case FontFace::DejaVuSans:
            return {embedded::dejavu_sans, embedded::dejavu_sans_size};
    }
    return {};
}

std::span<const float> baked_sizes(FontFamily family) {
    switch (family) {
        case FontFamily::Proportional:
            return kProportionalSizes;
        case FontFamily::Monospace:
            return kMonospaceSizes;
        case FontFamily::Phosphor:
            return kPhosphorSizes;
    }
    return {};
}

std::span<const char16_t> icon_code_points() { return kIconCodePoints; }

const ImWchar* text_ranges() { return kTextRanges; }

void install_fonts(ImGuiContext* context, float scale) {
    if (!std::isfinite(scale) || scale <= 0.0f) scale = 1.0f;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    // The renderer needs no power-of-two height; rounding up would nearly
    // double the texture at some scales.
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    // Glyphs are placed at fractional positions: twice the horizontal
    // resolution keeps them sharp, until the pixels are small enough (from
    // twice the base scale) that the difference no longer shows.
    const int oversample = scale < 2.0f ? 2 : 1;

    for (float points : kProportionalSizes) {
        const std::string name = font_name(FontFamily::Proportional, points);
        add_face(atlas, FontFace::Inter, points * scale, kTextRanges, false, name.c_str(), oversample);
        add_face(atlas, FontFace::Phosphor, points * scale, icon_ranges(), true, name.c_str(), oversample);
        add_face(atlas, FontFace::DejaVuSans, points * scale, kTextRanges, true, name.c_str(), oversample);
    }
    for (float points : kMonospaceSizes) {
        const std::string name = font_name(FontFamily::Monospace, points);
        add_face(atlas, FontFace::JetBrainsMono, points * scale, kTextRanges, false, name.c_str(), oversample);
        add_face(atlas, FontFace::DejaVuSans, points * scale, kTextRanges, true, name.c_str(), oversample);
    }
    for (float points : kPhosphorSizes) {
        const std::string name = font_name(FontFamily::Phosphor, points);
        add_face(atlas, FontFace::Phosphor, points * scale, icon_ranges(), false, name.c_str(), oversample);
    }

    const TextStyleEntry body = text_style(TextStyle::Body);
    ImGui::GetIO().FontDefault = font_for(body.family, body.size * scale);
    ImGui::SetCurrentContext(previous);
}

float installed_scale() {
    if (ImGui::GetCurrentContext() == nullptr) return 1.0f;
    for (const ImFontConfig& config : ImGui::GetIO().Fonts->ConfigData) {
        if (config.MergeMode) continue;
        if (const std::optional<float> points = named_points(config, FontFamily::Proportional))
            return config.SizePixels / *points;
    }
    return 1.0f;
}

ImFont* font_for(FontFamily family, float size) {
    if (ImGui::GetCurrentContext() == nullptr) return nullptr;
    // The atlas's font sources name their font from the moment they are
    // added, before the atlas is built; the first source of each font is the
    // one that is not merged.
    const ImFontConfig* exact = nullptr;
    const ImFontConfig* larger = nullptr;
    const ImFontConfig* largest = nullptr;
    for (const ImFontConfig& config : ImGui::GetIO().Fonts->ConfigData) {
        if (config.MergeMode || !named_points(config, family)) continue;
        const float baked = config.SizePixels;
        if (std::fabs(baked - size) < kSameSize) exact = &config;
        if (baked > size && (larger == nullptr || baked < larger->SizePixels)) larger = &config;
        if (largest == nullptr || baked > largest->SizePixels) largest = &config;
    }
    const ImFontConfig* best = exact != nullptr ? exact : larger != nullptr ? larger : largest;
    return best != nullptr ? best->DstFont : nullptr;
}

}  // namespace mwb::ui_kit
