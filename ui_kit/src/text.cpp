/*
 * Measures, draws and places text for the immediate-mode toolkit, either one RichText or a
 * TextLayout of runs that differ in font, size, colour and slant. Every public entry reduces its
 * input to calls of measure_run and draw_run with a family, a size and an optional wrap width. The
 * label overloads measure first, reserve that size at the cursor through place_label, and draw
 * only when the box survives clipping, so measuring and drawing must be given the same wrap width
 * to agree. Italics are made by shearing the vertices AddText has just emitted.
 */
#include "ui_kit/text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui_kit/theme.hpp"

namespace mwb::ui_kit {

namespace {

// Horizontal shift of an italic glyph per point of height above the line's
// bottom (about 11 degrees).
constexpr float kItalicSlant = 0.2f;

// Empty text measures zero in both directions; non-empty text with no font keeps one line of
// `size` height at zero width. A wrap width of 0 means no wrapping in CalcTextSizeA.
ImVec2 measure_run(std::string_view text, FontFamily family, float size, float wrap_width) {
    const ImFont* font = font_for(family, size);
    if (font == nullptr || text.empty()) return {0.0f, text.empty() ? 0.0f : size};
    return font->CalcTextSizeA(size, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
}

void draw_run(ImDrawList* draw_list, ImVec2 pos, std::string_view text, FontFamily family, float size,
              StraightColor colour, bool italic, float wrap_width) {
    const ImFont* font = font_for(family, size);
    if (font == nullptr || text.empty()) return;
    // Marks where this text's vertices begin, so only its own glyph quads get slanted below.
    const int first_vertex = draw_list->VtxBuffer.Size;
    draw_list->AddText(font, size, pos, colour, text.data(), text.data() + text.size(), wrap_width);
    if (!italic) return;
    // Each glyph is one quad of four vertices, top edge first: slant it about
    // the bottom of its own line.
    for (int v = first_vertex; v + 3 < draw_list->VtxBuffer.Size; v += 4) {
        const float line = std::floor((draw_list->VtxBuffer[v].pos.y - pos.y) / size + 0.001f);
        const float bottom = pos.y + (line + 1.0f) * size;
        for (int k = 0; k < 4; ++k) {
            ImDrawVert& vertex = draw_list->VtxBuffer[v + k];
            // The shift grows with height above the line's bottom: a glyph top 12 above it moves
            // right by 2.4, while its bottom edge stays put.
            vertex.pos.x += (bottom - vertex.pos.y) * kItalicSlant;
        }
    }
}

StraightColor text_colour(const RichText& text) {
    return text.text_colour ? toolkit_colour(*text.text_colour) : ImGui::GetColorU32(ImGuiCol_Text);
}

// Takes `size` at the cursor as a non-interactive item, like the toolkit's
// own text: aligned to the line's text baseline offset.
Response place_label(ImVec2 size, ImVec2* top_left, bool* visible) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    Response response;
    *visible = false;
    if (window->SkipItems) return response;
    // CurrLineTextBaseOffset drops the box to the text baseline that earlier items on this line
    // set.
    const ImVec2 pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, 0.0f);
    response.min = bb.Min;
    response.max = bb.Max;
    *top_left = pos;
    // With id 0 nothing interacts; false means the box is clipped, and the caller then skips
    // drawing, though the bounds above are already set for layout.
    if (!ImGui::ItemAdd(bb, 0)) return response;
    *visible = true;
    response.hovered = ImGui::IsItemHovered();
    return response;
}

}  // namespace

StraightColor toolkit_colour(Color32 colour) {
    const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L)); };
    // Passes the current window background, rounded to bytes, as to_imgui_color's background; e.g.
    // a channel of 0.5 becomes 128.
    return to_imgui_color(colour, rgb(byte(bg.x), byte(bg.y), byte(bg.z)));
}

void hover_text(const Response& response, std::string_view text) {
    if (!response.hovered) return;
    ImGui::BeginTooltip();
    // A long text (a value cut short in its cell) wraps, so all of it shows.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 50.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

RichText& RichText::style(TextStyle s) {
    const TextStyleEntry entry = text_style(s);
    // Points become pixels through installed_scale, e.g. Body's 12 at scale 1.5 gives 18.
    font_size = entry.size * installed_scale();
    font_family = entry.family;
    return *this;
}

ImVec2 measure(const RichText& text, float wrap_width) {
    return measure_run(text.text, text.font_family, text.font_size, text.is_wrapped ? wrap_width : 0.0f);
}

ImVec2 measure(const TextLayout& layout) {
    ImVec2 size(0.0f, 0.0f);
    for (const TextRun& run : layout.runs) {
        const ImVec2 s = measure_run(run.text, run.family, run.size, 0.0f);
        size.x += s.x;
        // Widths add because runs sit on one unwrapped line; height is the tallest run, each run's
        // size acting as a floor so an empty or fontless run still counts.
        size.y = std::max(size.y, std::max(s.y, run.size));
    }
    return size;
}

void draw_text(ImDrawList* draw_list, ImVec2 top_left, const RichText& text, float wrap_width) {
    draw_run(draw_list, top_left, text.text, text.font_family, text.font_size, text_colour(text), text.is_italic,
             text.is_wrapped ? wrap_width : 0.0f);
}

void draw_layout(ImDrawList* draw_list, ImVec2 top_left, const TextLayout& layout) {
    const float line_height = measure(layout).y;
    float x = top_left.x;
    for (const TextRun& run : layout.runs) {
        const ImVec2 s = measure_run(run.text, run.family, run.size, 0.0f);
        // Runs share a bottom edge: each starts at the line height minus its own height, so a
        // 13-point run beside a 15-point one starts 2 lower.
        const ImVec2 pos(x, top_left.y + line_height - std::max(s.y, run.size));
        draw_run(draw_list, pos, run.text, run.family, run.size, toolkit_colour(run.colour), run.italic, 0.0f);
        x += s.x;
    }
}

Response label(const RichText& text) {
    // Kept at 1 or more, since a width of 0 would turn wrapping off altogether.
    const float wrap_width = text.is_wrapped ? std::max(ImGui::GetContentRegionAvail().x, 1.0f) : 0.0f;
    const ImVec2 size = measure(text, wrap_width);
    ImVec2 top_left;
    bool visible = false;
    Response response = place_label(size, &top_left, &visible);
    if (visible) draw_text(ImGui::GetWindowDrawList(), top_left, text, wrap_width);
    return response;
}

Response label(const TextLayout& layout) {
    const ImVec2 size = measure(layout);
    ImVec2 top_left;
    bool visible = false;
    Response response = place_label(size, &top_left, &visible);
    if (visible) draw_layout(ImGui::GetWindowDrawList(), top_left, layout);
    return response;
}

}  // namespace mwb::ui_kit
