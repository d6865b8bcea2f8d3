/*
 * Runs a headless ImGui context for each harness against font atlases that are baked once per
 * scale and kept in a process-wide map, then reads back what each frame drew. Harness::frame opens
 * a full-display window, runs the body, renders, and walks every draw list's vertices. Four
 * vertices whose texture rectangle matches a glyph in the scale's GlyphIndex become a Quad; every
 * other vertex is kept as a shape vertex. append_run merges neighbouring quads that share font,
 * colour, scale and line into DrawnText, re-inserting spaces from the gaps. The input setters
 * write the context's IO for the next frame, and compare_scales draws the same window in two
 * harnesses and compares text sizes.
 */
#include "ui_kit/harness/imgui_harness.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "base/utf8.hpp"
#include "ui_kit/fonts.hpp"

namespace mwb::ui_kit::testing {

// Entry pointers point into the shared atlas's font and glyph vectors, so they stay valid while
// that atlas lives; the static map in baked_fonts never erases one.
struct Harness::GlyphIndex {
    struct Entry {
        const ImFont* font;
        const ImFontGlyph* glyph;
    };
    // A glyph's texture rectangle identifies it among all fonts of the atlas.
    std::map<std::tuple<float, float, float, float>, Entry> by_uv;
};

namespace {

// The kit's fonts baked for one scale, and the index of their glyphs: baked
// once per scale in a process (a bake takes about 0.3 s) and shared by every
// harness of that scale, which draws with them and never changes them.
struct BakedFonts {
    ImFontAtlas atlas;
    Harness::GlyphIndex glyphs;
};

// baked[scale] default-constructs a null pointer on first use, so a non-null pointer means this
// scale is already baked. Keys compare as exact floats: 1.5 and 1.5000001 would bake twice.
BakedFonts& baked_fonts(float scale) {
    static std::map<float, std::unique_ptr<BakedFonts>> baked;
    std::unique_ptr<BakedFonts>& fonts = baked[scale];
    if (fonts) return *fonts;
    fonts = std::make_unique<BakedFonts>();
    // Baking creates its own context, so the caller's current context is saved here and made
    // current again before returning.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* baking = ImGui::CreateContext(&fonts->atlas);
    install_fonts(baking, scale);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Building the texture data builds the atlas, which fills every glyph's UV rectangle; the
    // index below is made from those rectangles, so it must come after this call.
    fonts->atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    fonts->atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    // Only visible glyphs are indexed because a space draws no quad. emplace keeps the first entry
    // for a rectangle, so if two glyphs shared one, the font that comes first in the atlas would
    // win.
    for (const ImFont* font : fonts->atlas.Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible)
                fonts->glyphs.by_uv.emplace(std::make_tuple(g.U0, g.V0, g.U1, g.V1),
                                            Harness::GlyphIndex::Entry{font, &g});
    ImGui::DestroyContext(baking);  // a shared atlas outlives its contexts
    ImGui::SetCurrentContext(previous);
    return *fonts;
}

}  // namespace

// The returned frames hold font pointers into the shared atlas, which outlives each Harness
// destroyed at the end of draw_at. find matches exact text and returns the first match, so only
// the first of several equal texts is compared. A window that is not found gives a width of 0.
ScaleComparison compare_scales(float scale, ImVec2 display, const char* window,
                               const std::function<DrawnFrame(Harness&)>& settled) {
    ScaleComparison out;
    auto draw_at = [&](float s, float& width) {
        Harness harness(ThemeMode::Dark, ImVec2(display.x * s, display.y * s), s);
        DrawnFrame frame = settled(harness);
        // frame() restores the previous context on return, and FindWindowByName searches the
        // current one, so the harness's context is made current again here.
        ImGui::SetCurrentContext(harness.context());
        const ImGuiWindow* drawn = ImGui::FindWindowByName(window);
        width = drawn != nullptr ? drawn->Size.x : 0.0f;
        return frame;
    };
    const DrawnFrame at_one = draw_at(1.0f, out.width_at_one);
    const DrawnFrame scaled = draw_at(scale, out.width_scaled);
    for (const DrawnText& one : at_one.texts) {
        const DrawnText* other = scaled.find(one.text);
        if (other == nullptr || one.text.empty()) continue;
        ++out.compared;
        // At scale 2, a caption of 11 must be drawn at 22 ± 0.01; if it stays at 11, the entry
        // reads "text: 11.000000 -> 11.000000", since to_string prints six decimals.
        if (std::fabs(other->size - one.size * scale) > 0.01f)
            out.not_scaled.push_back(one.text + ": " + std::to_string(one.size) + " -> " + std::to_string(other->size));
    }
    return out;
}

std::string utf8(char32_t cp) {
    std::string out;
    mwb::utf8::append(out, cp);
    return out;
}

ImU32 shown(Color32 colour, ThemeMode mode) { return to_imgui_color(colour, palette_for(mode)); }

// Takes the name of the first of the font's source configs; a null font or one without configs
// gives an empty name.
std::string DrawnText::font_name() const { return font != nullptr && font->ConfigData ? font->ConfigData[0].Name : ""; }

const DrawnText* DrawnFrame::find(std::string_view text) const {
    for (const DrawnText& t : texts)
        if (t.text == text) return &t;
    return nullptr;
}

// An empty `text` is found in every run, since std::string::find of an empty string returns 0.
std::vector<const DrawnText*> DrawnFrame::containing(std::string_view text) const {
    std::vector<const DrawnText*> found;
    for (const DrawnText& t : texts)
        if (t.text.find(text) != std::string::npos) found.push_back(&t);
    return found;
}

// Colours come out distinct, in order of first appearance. Only a zero alpha is skipped, so
// translucent vertices are counted too.
std::vector<ImU32> DrawnFrame::shape_colours_in(ImVec2 min, ImVec2 max) const {
    std::vector<ImU32> colours;
    for (const ImDrawVert& v : shape_vertices) {
        if ((v.col & IM_COL32_A_MASK) == 0) continue;
        if (v.pos.x < min.x - 0.5f || v.pos.x > max.x + 0.5f || v.pos.y < min.y - 0.5f || v.pos.y > max.y + 0.5f)
            continue;
        if (std::find(colours.begin(), colours.end(), v.col) == colours.end()) colours.push_back(v.col);
    }
    return colours;
}

// Compares packed colours to the bit, so `colour` must be converted the way the kit does it, for
// instance with shown().
bool DrawnFrame::has_shape_colour_in(ImU32 colour, ImVec2 min, ImVec2 max) const {
    const std::vector<ImU32> colours = shape_colours_in(min, max);
    return std::find(colours.begin(), colours.end(), colour) != colours.end();
}

// The fonts come first because baked_fonts may create and destroy a baking context of its own
// before this context exists.
Harness::Harness(ThemeMode mode, ImVec2 display, float scale) : mode_(mode), scale_(scale) {
    BakedFonts& fonts = baked_fonts(scale_);
    glyphs_ = &fonts.glyphs;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext(&fonts.atlas);
    // GetIO and the style setup act on the current context, so this context stays current until
    // the constructor has finished with it.
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // With no file names, the context neither reads nor writes a settings file or a log.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    // NewFrame requires a positive delta time; each frame then advances the toolkit's timers, such
    // as tooltip delays, by 1/60 s.
    io.DeltaTime = 1.0f / 60.0f;
    // The identity key map lets key() use an ImGuiKey directly as an index into KeysDown.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    const TextStyleEntry body = text_style(TextStyle::Body);
    // The default font is body text at the scale's pixel size: 12 at scale 1, 18 at 1.5.
    io.FontDefault = font_for(body.family, body.size * scale_);
    apply_theme_style(context_, mode_, scale_);
    ImGui::SetCurrentContext(previous);
    // The toolkit finds the window under the pointer among last frame's
    // windows: one empty frame makes the body's window exist.
    frame([] {});
}

// The atlas pointer is read first because the context, and with it IO, is gone once DestroyContext
// returns.
Harness::~Harness() {
    ImFontAtlas* fonts = context_->IO.Fonts;
    ImGui::DestroyContext(context_);
    // A frame that an exception cut short (a test of the process ending)
    // left the shared fonts locked, as between NewFrame and Render.
    fonts->Locked = false;
}

// Each input setter makes the harness's context current and leaves it current.
void Harness::move_pointer(ImVec2 position) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = position;
}

void Harness::pointer_away() { move_pointer(ImVec2(-FLT_MAX, -FLT_MAX)); }

void Harness::press() {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseDown[0] = true;
}

void Harness::release() {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseDown[0] = false;
}

// The value stays set until frame() clears it after its render, so it acts on exactly the next
// frame.
void Harness::wheel(float notches) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseWheel = notches;
}

void Harness::key(ImGuiKey key, bool down) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[key]] = down;
}

// ImGui needs a frame that hovers the item before the press can make it active, and a frame with
// the button down before the release counts as a click. Afterwards the pointer stays at `position`
// and the button is up.
DrawnFrame Harness::click(ImVec2 position, const std::function<void()>& body) {
    move_pointer(position);
    frame(body);
    press();
    frame(body);
    release();
    return frame(body);
}

namespace {

// One decoded glyph quad. `scale` is the drawn height divided by the glyph's height in font units;
// min and max are its screen bounds.
struct Quad {
    const ImFont* font;
    const ImFontGlyph* glyph;
    float scale;
    ImVec2 origin;  // pen position of the glyph on its baseline line
    ImVec2 min, max;
    ImU32 colour;
};

// The run's size is its first quad's scale times the font size, for example 1.5 × 12 = 18. A gap
// wider than half a space advance becomes round(gap / space) spaces: with an advance of 3, a gap
// of 6.4 gives 2 spaces and a gap of 1.4 gives none.
void append_run(std::vector<DrawnText>& texts, const std::vector<Quad>& run) {
    if (run.empty()) return;
    DrawnText t;
    t.font = run.front().font;
    t.size = run.front().scale * t.font->FontSize;
    t.colour = run.front().colour;
    t.min = run.front().min;
    t.max = run.front().max;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const Quad& q = run[i];
        if (i > 0) {
            const Quad& p = run[i - 1];
            // The previous glyph's pen end is its origin plus its scaled advance.
            const float pen = p.origin.x + p.glyph->AdvanceX * p.scale;
            const float space = q.font->GetCharAdvance(' ') * q.scale;
            const float gap = q.origin.x - pen;
            if (space > 0.0f && gap > space * 0.5f)
                t.text.append(static_cast<std::size_t>(std::lround(gap / space)), ' ');
        }
        t.text += utf8(q.glyph->Codepoint);
        t.min = ImVec2(std::min(t.min.x, q.min.x), std::min(t.min.y, q.min.y));
        t.max = ImVec2(std::max(t.max.x, q.max.x), std::max(t.max.y, q.max.y));
    }
    texts.push_back(std::move(t));
}

}  // namespace

// The theme is applied again each frame, so a set_theme call takes effect from the next frame on.
DrawnFrame Harness::frame(const std::function<void()>& body) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    apply_theme_style(context_, mode_, scale_);
    ImGui::NewFrame();
    // Position and size are set before every Begin, so the window covers the display even if the
    // display size changes.
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // No padding, background or border: what the frame draws is the body's.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##harness", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    // The style vars are popped right after Begin, so windows the body opens keep the theme's
    // padding and border.
    ImGui::PopStyleVar(2);
    // Windows the body opens, panels that keep to the back included, lie above
    // this one, as they would over the bare viewport.
    ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
    body();
    ImGui::End();
    ImGui::Render();
    ImGui::GetIO().MouseWheel = 0.0f;  // a turn of the wheel lasts one frame

    DrawnFrame drawn;
    const ImDrawData* data = ImGui::GetDrawData();
    // Runs never cross draw lists: the run is emptied for each list and flushed at the end of it.
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        const ImVector<ImDrawVert>& v = list->VtxBuffer;
        std::vector<Quad> run;
        int i = 0;
        while (i < v.Size) {
            const GlyphIndex::Entry* entry = nullptr;
            // ImGui emits a glyph as four vertices, top-left, top-right, bottom-right and
            // bottom-left, so the first and third vertices give the glyph's UV rectangle. The
            // lookup uses exact float equality on those UVs. The bound check makes sure all four
            // vertices exist.
            if (i + 3 < v.Size) {
                auto it = glyphs_->by_uv.find(std::make_tuple(v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y));
                if (it != glyphs_->by_uv.end()) entry = &it->second;
            }
            // A vertex that starts no glyph is kept alone, so the scan re-aligns one vertex at a
            // time after a shape.
            if (entry == nullptr) {
                drawn.shape_vertices.push_back(v[i]);
                ++i;
                continue;
            }
            const ImFontGlyph* g = entry->glyph;
            Quad q{entry->font, g, 1.0f, {}, v[i].pos, v[i + 2].pos, v[i].col};
            // The scale is the drawn height over the glyph's height: 9 units drawn 13.5 high gives
            // 1.5. A glyph with zero height keeps a scale of 1.
            if (g->Y1 > g->Y0) q.scale = (v[i + 2].pos.y - v[i].pos.y) / (g->Y1 - g->Y0);
            // Subtracting the glyph's scaled offsets gives the same origin y for every glyph of a
            // line, whatever its shape, which is what same_line compares.
            q.origin = ImVec2(v[i + 3].pos.x - g->X0 * q.scale, v[i].pos.y - g->Y0 * q.scale);
            q.min = ImVec2(std::min(v[i].pos.x, v[i + 3].pos.x), v[i].pos.y);
            q.max = ImVec2(std::max(v[i + 1].pos.x, v[i + 2].pos.x), v[i + 2].pos.y);
            if (!run.empty()) {
                const Quad& p = run.back();
                const bool same_line = std::fabs(p.origin.y - q.origin.y) < 0.5f;
                const float pen = p.origin.x + p.glyph->AdvanceX * p.scale;
                // The next glyph may start up to 1 px before the previous pen end and no more than
                // four font sizes after it (48 px for a 12 px font at scale 1). A wider gap, such
                // as the one between two table columns, starts a new run.
                const bool continues = q.origin.x > pen - 1.0f && q.origin.x - pen < 4.0f * q.font->FontSize * q.scale;
                // A change of font, colour, scale (beyond 0.001), line, or continuity closes the
                // current run.
                if (p.font != q.font || p.colour != q.colour || std::fabs(p.scale - q.scale) > 1e-3f || !same_line ||
                    !continues) {
                    append_run(drawn.texts, run);
                    run.clear();
                }
            }
            run.push_back(q);
            i += 4;
        }
        append_run(drawn.texts, run);
    }
    // The caller's context is current again on return, as it was before the call.
    ImGui::SetCurrentContext(previous);
    return drawn;
}

}  // namespace mwb::ui_kit::testing
