#include "ui_kit/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "ui_kit/text.hpp"

#include "ui_kit/harness/imgui_harness.hpp"
#include "ui_kit/icons.hpp"
#include "ui_kit/theme.hpp"

// The font rasteriser Dear ImGui builds its atlas with, compiled privately
// here to read each face's own metrics.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <imstb_truetype.h>

namespace mwb::ui_kit {
namespace {

using testing::Harness;

class Fonts : public ::testing::Test {
protected:
    void SetUp() override { ImGui::SetCurrentContext(harness_.context()); }

    static std::vector<ImFont*> fonts_of(FontFamily family) {
        std::vector<ImFont*> found;
        for (float size : baked_sizes(family)) found.push_back(font_for(family, size));
        return found;
    }

    Harness harness_;
};

// The advance width a face gives a code point at a pixel size, as the atlas
// computes it; 0 when the face has no glyph for it.
float face_advance(FontFace face, char32_t cp, float size) {
    const std::span<const unsigned char> data = font_data(face);
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0))) return -1.0f;
    const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(cp));
    if (glyph == 0) return 0.0f;
    int advance = 0;
    int lsb = 0;
    stbtt_GetGlyphHMetrics(&info, glyph, &advance, &lsb);
    return stbtt_ScaleForPixelHeight(&info, size) * static_cast<float>(advance);
}

// Every baked text font of both text families has a glyph for `cp`, from
// the family's own face where it has one, else from the fallback face.
void expect_drawn_from_text_faces(char32_t cp) {
    for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
        const FontFace first = family == FontFamily::Proportional ? FontFace::Inter : FontFace::JetBrainsMono;
        for (float points : baked_sizes(family)) {
            const ImFont* font = font_for(family, points * installed_scale());
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
            ASSERT_NE(glyph, nullptr) << std::hex << static_cast<int>(cp) << " in " << font->ConfigData[0].Name;
            const float own = face_advance(first, cp, font->FontSize);
            const float want = own > 0.0f ? own : face_advance(FontFace::DejaVuSans, cp, font->FontSize);
            EXPECT_FLOAT_EQ(glyph->AdvanceX, want)
                << std::hex << static_cast<int>(cp) << " in " << font->ConfigData[0].Name;
        }
    }
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (const std::optional<char32_t> cp = mwb::utf8::next(text, pos)) out.push_back(*cp);
    return out;
}

TEST_F(Fonts, FaceDataIsCarriedInTheProgram) {
    struct Case {
        FontFace face;
        std::string magic;
    } cases[] = {
        {FontFace::Inter, "OTTO"},
        {FontFace::JetBrainsMono, std::string("\0\1\0\0", 4)},
        {FontFace::Phosphor, std::string("\0\1\0\0", 4)},
        {FontFace::DejaVuSans, std::string("\0\1\0\0", 4)},
    };
    for (const Case& c : cases) {
        const std::span<const unsigned char> data = font_data(c.face);
        ASSERT_GT(data.size(), 10000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), 4), c.magic);
    }
}

TEST_F(Fonts, EverySizeTheSystemDrawsAtIsBaked) {
    const Palette p = palette_for(ThemeMode::Dark);
    struct Case {
        FontFamily family;
        float size;
    } cases[] = {
        // The palette's text sizes and the text styles.
        {FontFamily::Proportional, p.size_caption},
        {FontFamily::Proportional, p.size_body},
        {FontFamily::Proportional, p.size_button},
        {FontFamily::Proportional, p.size_section},
        {FontFamily::Proportional, p.size_heading},
        {FontFamily::Proportional, p.size_title},
        {FontFamily::Monospace, 12.0f},
        // Widgets: rail count badges, the About window's brand row, its download button,
        // the topology view's labels.
        {FontFamily::Proportional, 10.0f},
        {FontFamily::Proportional, 20.0f},
        {FontFamily::Proportional, 12.5f},
        {FontFamily::Proportional, 14.0f},
        {FontFamily::Proportional, 16.0f},
        {FontFamily::Monospace, 10.0f},
        {FontFamily::Monospace, 11.0f},
        // Icon glyphs: carets, inline warnings, labels of icon buttons, icon buttons,
        // device kinds, rail items, the brand rows of the About window and the header.
        {FontFamily::Phosphor, 11.0f},
        {FontFamily::Phosphor, 12.0f},
        {FontFamily::Phosphor, 15.0f},
        {FontFamily::Phosphor, 16.0f},
        {FontFamily::Phosphor, 18.0f},
        {FontFamily::Phosphor, 20.0f},
        {FontFamily::Phosphor, 28.0f},
        {FontFamily::Phosphor, 30.0f},
    };
    for (const Case& c : cases) {
        const ImFont* font = font_for(c.family, c.size);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->FontSize, c.size) << family_name(c.family) << " " << c.size;
        EXPECT_EQ(std::string(font->ConfigData[0].Name).rfind(std::string(family_name(c.family)) + " ", 0), 0u);
    }
}

TEST(FontInstall, BodyFontIsTheDefaultBeforeTheAtlasIsBuilt) {
    // The renderer builds the atlas on its first frame; text that names no
    // style must already get the body font then.
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    install_fonts(context);
    EXPECT_FALSE(ImGui::GetIO().Fonts->IsBuilt());
    ImFont* body = font_for(FontFamily::Proportional, 12.0f);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(ImGui::GetIO().FontDefault, body);
    EXPECT_NE(font_for(FontFamily::Proportional, 13.0f), body);
    ImGui::DestroyContext(context);
}

TEST_F(Fonts, LatinGreekCyrillicAndVietnameseDrawInBothTextFamilies) {
    // Texts from outside (Windows error messages in the examiner's language,
    // model names, volume labels) in the scripts the fonts cover.
    const std::string_view texts[] = {
        // Latin extensions: Polish, Czech, Romanian, Turkish, Hungarian, Icelandic, Welsh.
        "Zażółć gęślą jaźń. Příliš žluťoučký kůň. Știință, Țară. Işık ğ İ. Árvíztűrő tükörfúrógép. Þjóð ð. Ŵŷ ẁẃẅ",
        // Greek, with its accents and final sigma.
        "Η συσκευή δεν είναι έτοιμη. Ά Έ Ή Ί Ό Ύ Ώ ΐ ΰ ϊ ϋ ς ΑΒΓΔΕΖΘΛΞΠΣΦΨΩ",
        // Cyrillic: Russian, Ukrainian, Serbian, Kazakh and the number sign.
        "Устройство не готово. Ёё Її Єє Ґґ Ђђ Љљ Њњ Ћћ Џџ Әә Ққ Ңң Өө Ұұ Үү Һһ №",
        // Vietnamese, precomposed, with the dong sign.
        "Thiết bị chưa sẵn sàng. Ăă Ââ Đđ Êê Ôô Ơơ Ưư ẠạẢảẤấẦầẨẩẪẫẬậ ẸẹẺẻẼẽẾếỀềỂểỄễỆệ ỈỉỊị ỌọỎỏỐốỒồỔổỖỗỘộ "
        "ỚớỜờỞởỠỡỢợ ỤụỦủỨứỪừỬửỮữỰự ỲỳỴỵỶỷỸỹ ₫",
        // A combining mark, as text decomposed elsewhere arrives.
        "e\u0301 a\u0300 o\u0303",
    };
    for (std::string_view text : texts)
        for (char32_t cp : code_points(text)) expect_drawn_from_text_faces(cp);
    // Other scripts fall back to the replacement character.
    const ImFont* body = font_for(FontFamily::Proportional, 12.0f);
    EXPECT_EQ(body->FindGlyphNoFallback(0x4E2D), nullptr);
    EXPECT_EQ(body->FindGlyph(0x4E2D)->Codepoint, 0xFFFDu);
}

TEST(FontInstall, EverySizeIsBakedAtTheScaleAndNamedInPoints) {
    Harness harness(ThemeMode::Dark, ImVec2(1020.0f, 740.0f), 1.5f);
    ImGui::SetCurrentContext(harness.context());
    EXPECT_EQ(installed_scale(), 1.5f);
    for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace, FontFamily::Phosphor}) {
        for (float points : baked_sizes(family)) {
            const ImFont* font = font_for(family, points * 1.5f);
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(font->FontSize, points * 1.5f) << family_name(family) << " " << points;
            char name[40];
            std::snprintf(name, sizeof name, "%s %g", family_name(family).data(), static_cast<double>(points));
            EXPECT_STREQ(font->ConfigData[0].Name, name);
        }
    }
    // Text that names no style is body text at the scale.
    EXPECT_EQ(ImGui::GetIO().FontDefault, font_for(FontFamily::Proportional, 18.0f));
    EXPECT_EQ(RichText("x").style(TextStyle::Monospace).font_size, 18.0f);
    const int harness_fonts = ImGui::GetIO().Fonts->Fonts.Size;

    // Baked again for another scale, in place (in a context of its own: the
    // harness's fonts are shared).
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    install_fonts(context, 1.5f);
    install_fonts(context, 2.0f);
    EXPECT_EQ(installed_scale(), 2.0f);
    EXPECT_FALSE(ImGui::GetIO().Fonts->IsBuilt());  // the renderer uploads it before the next frame
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    EXPECT_EQ(font_for(FontFamily::Proportional, 24.0f)->FontSize, 24.0f);
    EXPECT_STREQ(font_for(FontFamily::Proportional, 24.0f)->ConfigData[0].Name, "proportional 12");
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, harness_fonts);
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(harness.context());
    EXPECT_EQ(installed_scale(), 1.5f) << "the harness's fonts are untouched";
}

TEST_F(Fonts, SizesThatAreNotBakedUseTheNearestLargerElseTheLargest) {
    EXPECT_EQ(font_for(FontFamily::Proportional, 12.25f)->FontSize, 12.5f);
    EXPECT_EQ(font_for(FontFamily::Proportional, 9.0f)->FontSize, 10.0f);
    EXPECT_EQ(font_for(FontFamily::Phosphor, 40.0f)->FontSize, 30.0f);
    EXPECT_EQ(font_for(FontFamily::Monospace, 14.0f)->FontSize, 12.0f);
}

TEST_F(Fonts, IconGlyphsComeFromPhosphorEvenInsideText) {
    // Debian's Inter draws some of these private-use code points itself; the
    // icons must still be Phosphor's.
    int inter_has = 0;
    for (char16_t cp : icon_code_points())
        if (face_advance(FontFace::Inter, cp, 12.0f) > 0.0f) ++inter_has;
    RecordProperty("icon code points Inter also has", inter_has);

    for (char16_t cp : icon_code_points()) {
        for (FontFamily family : {FontFamily::Phosphor, FontFamily::Proportional}) {
            for (ImFont* font : fonts_of(family)) {
                const ImFontGlyph* glyph = font->FindGlyphNoFallback(cp);
                ASSERT_NE(glyph, nullptr) << std::hex << static_cast<int>(cp) << " in " << font->ConfigData[0].Name;
                EXPECT_TRUE(glyph->Visible);
                EXPECT_FLOAT_EQ(glyph->AdvanceX, face_advance(FontFace::Phosphor, cp, font->FontSize))
                    << std::hex << static_cast<int>(cp) << " in " << font->ConfigData[0].Name;
            }
        }
    }
}

TEST_F(Fonts, IconConstantsAreTheBakedCodePoints) {
    const std::string_view named[] = {
        icons::arrow_clockwise,
        icons::arrow_counter_clockwise,
        icons::camera,
        icons::caret_down,
        icons::caret_left,
        icons::caret_right,
        icons::fingerprint,
        icons::info,
        icons::keyboard,
        icons::lock,
        icons::magnifying_glass,
        icons::moon,
        icons::mouse,
        icons::printer,
        icons::shield,
        icons::speaker_high,
        icons::sun,
        icons::warning,
        icons::wifi_high,
        icons::tree_structure,
        icons::export_,
    };
    ASSERT_EQ(std::size(named), icon_code_points().size());
    for (std::size_t i = 0; i < std::size(named); ++i) EXPECT_EQ(named[i], testing::utf8(icon_code_points()[i])) << i;
}

TEST_F(Fonts, EveryCharacterOfTheFixedTextsHasAGlyphFromTheRightFace) {
    // Non-ASCII characters of the system's own texts: the warning sign, the
    // filled and hollow circles, the middle dot, the ellipsis, the small
    // down-pointing triangle, and the replacement character of lossy decoding.
    for (char32_t cp : {U'\u26A0', U'\u25CF', U'\u25CB', U'\u00B7', U'\u2026', U'\u25BE', U'\uFFFD', U'\u00E9'})
        expect_drawn_from_text_faces(cp);
    // Ordinary letters come from the text faces.
    EXPECT_FLOAT_EQ(font_for(FontFamily::Proportional, 12.0f)->FindGlyph('W')->AdvanceX,
                    face_advance(FontFace::Inter, 'W', 12.0f));
    EXPECT_FLOAT_EQ(font_for(FontFamily::Monospace, 12.0f)->FindGlyph('W')->AdvanceX,
                    face_advance(FontFace::JetBrainsMono, 'W', 12.0f));
}

}  // namespace
}  // namespace mwb::ui_kit
