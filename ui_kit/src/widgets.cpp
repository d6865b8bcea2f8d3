/*
 * Implements the application's widgets on the immediate-mode toolkit: buttons in several looks,
 * badges, navigation rail items, the brand header, separators, text fields bound to std::string,
 * and text fitted to a width. Most widgets follow one path: compute a size in pixels through px,
 * reserve it at the cursor through interact (clickable) or place (hover only), then draw straight
 * onto the window's draw list only if the item is visible. Every button funnels into button(),
 * which picks a WidgetLook from the palette by interaction state and lets a ButtonStyle override
 * fill and outline. The size functions repeat their widget's sizing so callers can lay out before
 * drawing.
 */
#include "ui_kit/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "ui_kit/click_hold.hpp"
#include "ui_kit/icons.hpp"

namespace mwb::ui_kit {

namespace {

// The result of reserving space: the response, and whether the item survived clipping and should
// be drawn.
struct Item {
    Response response;
    bool visible = false;
};

// A look the item takes while disabled or held.
bool looks_disabled(bool enabled, const Response& response) { return !enabled || response.waiting; }

// Takes `size` at the cursor as an item identified by `id_text` that senses
// clicks. `text_baseline` is the offset of its text from its top, so labels
// placed after it on the same line line up with that text.
Item interact(std::string_view id_text, ImVec2 size, float text_baseline, bool enabled, ImGuiButtonFlags flags = 0) {
    Item item;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // In a skipped window the item comes back empty, with no bounds and no clicks.
    if (window->SkipItems) return item;
    // The ID hashes `id_text` into the window's ID stack, so identical texts in the same scope map
    // to one ID.
    const ImGuiID id = window->GetID(id_text.data(), id_text.data() + id_text.size());
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    // ItemSize lines `text_baseline` up with the current line's baseline, so text placed next to
    // the item on that line sits level with it.
    ImGui::ItemSize(size, text_baseline);
    item.response.min = bb.Min;
    item.response.max = bb.Max;
    // A button that moved or changed a moment ago is held: disabled.
    item.response.waiting = enabled && click_hold_waits(id);
    const bool disabled = looks_disabled(enabled, item.response);
    // BeginDisabled wraps ItemAdd and ButtonBehavior so a disabled or held item registers no
    // click; it must pair with EndDisabled on every path, which is why no return sits between
    // them.
    if (disabled) ImGui::BeginDisabled();
    if (ImGui::ItemAdd(bb, id)) {
        item.visible = true;
        bool hovered = false;
        bool held = false;
        item.response.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);
        item.response.held = held;
        // AllowWhenDisabled keeps hovering, and with it tooltips, working while the item is
        // disabled or held.
        item.response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
    if (disabled) ImGui::EndDisabled();
    return item;
}

// Takes `size` at the cursor as an item that only senses hovering; see
// interact for `text_baseline`.
Item place(ImVec2 size, float text_baseline = -1.0f) {
    Item item;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return item;
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    // The default baseline of -1 leaves the line's baseline as it is.
    ImGui::ItemSize(size, text_baseline);
    item.response.min = bb.Min;
    item.response.max = bb.Max;
    // With id 0 the box is registered for clipping and hovering only.
    if (ImGui::ItemAdd(bb, 0)) {
        item.visible = true;
        item.response.hovered = ImGui::IsItemHovered();
    }
    return item;
}

// Premultiplied fade: every channel scales with the alpha.
Color32 faded(Color32 c, float factor) {
    // Rounds half up: {200, 100, 0, 255} at 0.6 becomes {120, 60, 0, 153}.
    auto scale = [&](std::uint8_t v) { return static_cast<std::uint8_t>(static_cast<float>(v) * factor + 0.5f); };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

void fill_and_outline(ImDrawList* dl, const Response& r, Color32 fill, const Stroke& outline, float rounding) {
    // A fully transparent fill and a zero-width or transparent outline are skipped, so no
    // invisible shapes are emitted.
    if (fill.a != 0) dl->AddRectFilled(r.min, r.max, toolkit_colour(fill), rounding);
    if (outline.width > 0.0f && outline.colour.a != 0)
        dl->AddRect(r.min, r.max, toolkit_colour(outline.colour), rounding, 0, outline.width);
}

// The midpoint of the response's box, used to centre text and glyphs.
ImVec2 centre_of(const Response& r) { return {(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }

// A look that holds in every interaction state.
ButtonStyle fixed_look(Color32 fill, Stroke outline, float rounding, ImVec2 min_size) {
    ButtonStyle style;
    style.fill = fill;
    style.outline = outline;
    style.rounding = rounding;
    style.min_size = min_size;
    return style;
}

constexpr Stroke kNoOutline{0.0f, transparent};

// A rich text as a layout of one run; `fallback` colours a text without one.
TextLayout rich_layout(const RichText& content, Color32 fallback) {
    TextLayout layout;
    // The single run takes the text's own colour, or `fallback` when it has none.
    layout.runs.push_back({content.text, content.font_size, content.font_family, content.text_colour.value_or(fallback),
                           content.is_italic});
    return layout;
}

// The content of an icon_button: the glyph at 16 points.
RichText icon_button_content(std::string_view glyph, Color32 colour) { return icon_text(glyph, colour, px(16.0f)); }

ButtonStyle icon_button_style(float rounding) {
    // A square of at least 28 points with no fill or outline in any state.
    return fixed_look(transparent, kNoOutline, rounding, {px(28.0f), px(28.0f)});
}

std::string layout_text(const TextLayout& layout) {
    std::string text;
    // Joins every run's text; button() uses it as the ID when none is given.
    for (const TextRun& run : layout.runs) text += run.text;
    return text;
}

// Grows the std::string a text field is bound to as the examiner types.
int resize_string(ImGuiInputTextCallbackData* data) {
    // Acts only on the resize event: the string is resized to the new text length and Buf is
    // repointed, since its storage may have moved.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace

// Points to pixels at the installed scale, e.g. 16 points at scale 1.5 is 24 pixels.
float px(float points) { return points * installed_scale(); }

bool string_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
    // The buffer size counts the terminator after the string's capacity; CallbackResize is always
    // added so resize_string can grow the string past it.
    return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                    flags | ImGuiInputTextFlags_CallbackResize, resize_string, &text);
}

bool string_area(const char* id, std::string& text, ImVec2 size) {
    return ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size, ImGuiInputTextFlags_CallbackResize,
                                     resize_string, &text);
}

void add_space(float amount) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    // Moves the cursor down without adding an item.
    window->DC.CursorPos.y += amount;
    // Extends CursorMaxPos as ItemSize does, less the item spacing, so the window's content size
    // takes in the added space.
    window->DC.CursorMaxPos.y =
        std::max(window->DC.CursorMaxPos.y, window->DC.CursorPos.y - ImGui::GetStyle().ItemSpacing.y);
}

ImVec2 button_size(const TextLayout& content, const ButtonStyle& style) {
    const ImVec2 text = measure(content);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // Width is the text plus padding on both sides, but never under the minimum, e.g. text 60 wide
    // with padding 12 and a minimum of 118 gives 118; height stays at least px(interact_height)
    // too.
    return {std::max(text.x + 2.0f * padding.x, style.min_size.x),
            std::max({text.y + 2.0f * padding.y, style.min_size.y, px(interact_height)})};
}

ImVec2 button_size(const RichText& content, const ButtonStyle& style) {
    // Colour has no effect on size, so the fallback is transparent.
    return button_size(rich_layout(content, transparent), style);
}

Response button(const Palette& palette, const TextLayout& content, const ButtonStyle& style, std::string_view id) {
    const ImVec2 text = measure(content);
    const ImVec2 size = button_size(content, style);
    // Without an explicit id the joined run texts serve as one.
    const std::string id_text = id.empty() ? layout_text(content) : std::string(id);
    // The baseline offset is the space above the centred text, matching where it is drawn below,
    // so labels after the button line up with its text.
    Item item = interact(id_text, size, (size.y - text.y) * 0.5f, style.enabled,
                         style.release_anywhere ? ImGuiButtonFlags_PressedOnClickReleaseAnywhere : 0);
    if (!item.visible) return item.response;

    const bool disabled = looks_disabled(style.enabled, item.response);
    // A disabled or held button shows the inactive look; otherwise being held takes precedence
    // over hovering.
    const WidgetState state = disabled                ? WidgetState::Inactive
                              : item.response.held    ? WidgetState::Active
                              : item.response.hovered ? WidgetState::Hovered
                                                      : WidgetState::Inactive;
    const WidgetLook look = widget_look(palette, state);
    // Drawing goes straight to the draw list after the disabled block has ended, so the disabled
    // alpha is applied here by hand to fill, outline and every run.
    const float fade = disabled ? ImGui::GetStyle().DisabledAlpha : 1.0f;
    // A style's fill or outline, when set, replaces the state's look, so fixed_look buttons differ
    // between states only by the fade.
    Color32 fill = style.fill.value_or(look.weak_bg_fill);
    Stroke outline = style.outline.value_or(look.bg_stroke);
    TextLayout shown = content;
    if (fade != 1.0f) {
        fill = faded(fill, fade);
        outline.colour = faded(outline.colour, fade);
        for (TextRun& run : shown.runs) run.colour = faded(run.colour, fade);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    fill_and_outline(dl, item.response, fill, outline, style.rounding);
    const ImVec2 c = centre_of(item.response);
    // The text is centred in the box using its unpadded measured size.
    draw_layout(dl, ImVec2(c.x - text.x * 0.5f, c.y - text.y * 0.5f), shown);
    return item.response;
}

Response button(const Palette& palette, const RichText& content, const ButtonStyle& style, std::string_view id) {
    // Runs without their own colour take the palette's text colour.
    return button(palette, rich_layout(content, palette.text), style, id);
}

void section_caption(const Palette& palette, std::string_view text) {
    label(RichText(text).size(palette.size_caption).strong().colour(palette.accent));
    // Adds a small gap below the caption before whatever follows it.
    add_space(palette.space_xs);
}

void separator_line(const Palette& palette) {
    // Spans the full available width at a height of 1, as a hover-only item.
    const Item item = place(ImVec2(ImGui::GetContentRegionAvail().x, 1.0f));
    if (!item.visible) return;
    // A 1-wide line through the middle of the 1-point strip covers the strip.
    ImGui::GetWindowDrawList()->AddRectFilled(item.response.min, item.response.max, toolkit_colour(palette.border));
}

RichText icon_text(std::string_view glyph, Color32 colour, float size) {
    return RichText(glyph).family(phosphor_family()).size(size).colour(colour);
}

TextLayout icon_label_job(std::string_view glyph, std::string_view label_text, const Palette& palette) {
    TextLayout layout;
    // Glyph at 15 points, two spaces as a gap, then the label at button size, all in the palette's
    // text colour.
    layout.runs.push_back({std::string(glyph), px(15.0f), phosphor_family(), palette.text, false});
    layout.runs.push_back({"  ", palette.size_button, FontFamily::Proportional, palette.text, false});
    layout.runs.push_back(
        {std::string(label_text), palette.size_button, FontFamily::Proportional, palette.text, false});
    return layout;
}

Response icon_button(const Palette& palette, std::string_view glyph, std::string_view hover) {
    // Glyph and hover text together form the ID, so icon buttons sharing a glyph but with
    // different hints stay apart.
    const std::string id = std::string(glyph) + std::string(hover);
    const Response response =
        button(palette, icon_button_content(glyph, palette.text), icon_button_style(palette.radius_sm), id);
    hover_text(response, hover);
    return response;
}

ImVec2 icon_button_size(std::string_view glyph) {
    // Rounding does not change the size, so 0 stands in for the palette radius here.
    return button_size(icon_button_content(glyph, transparent), icon_button_style(0.0f));
}

namespace {

ButtonStyle icon_text_button_style(const Palette& palette) {
    // No minimum width, so the button sizes to its text, but it is at least 28 points tall.
    return fixed_look(transparent, kNoOutline, palette.radius_sm, {0.0f, px(28.0f)});
}

}  // namespace

ImVec2 icon_text_button_size(const Palette& palette, std::string_view glyph, std::string_view label_text) {
    return button_size(icon_label_job(glyph, label_text, palette), icon_text_button_style(palette));
}

Response icon_text_button(const Palette& palette, std::string_view glyph, std::string_view label_text) {
    return button(palette, icon_label_job(glyph, label_text, palette), icon_text_button_style(palette));
}

Response outline_button(const Palette& palette, std::string_view label_text) {
    // Card fill, a 1-point border, corners rounded by 14 and an accent label, at least 118 by 28
    // points.
    const ButtonStyle style = fixed_look(palette.card, {1.0f, palette.border}, px(14.0f), {px(118.0f), px(28.0f)});
    return button(palette, RichText(label_text).size(palette.size_body).colour(palette.accent), style);
}

Response primary_button(const Palette& palette, std::string_view label_text) {
    const ButtonStyle style =
        fixed_look(palette.accent, {1.0f, palette.accent}, palette.radius_sm, {px(120.0f), px(28.0f)});
    // Accent fill and outline with a black label, at least 120 by 28 points.
    return button(palette, RichText(label_text).size(palette.size_body).colour(black), style);
}

namespace {

// The brand row's three texts and the sizes they take.
struct BrandRow {
    RichText glyph;
    RichText maker;
    RichText product;
    ImVec2 g, m, p;
    // Gap between the glyph and the first word; the two words touch, because the second begins
    // with a space.
    float glyph_gap = px(8.0f);  // then 0 between the two words

    // All three texts are measured once here, so size() and brand_header work from the same
    // numbers.
    BrandRow(const Palette& palette, float text_size, float glyph_size)
        : glyph(icon_text(icons::magnifying_glass, palette.accent, glyph_size)),
          maker(RichText("MARROWBY").size(text_size).strong().colour(palette.accent)),
          product(RichText(" ZAVUROVIR").size(text_size).strong().colour(palette.text)),
          g(measure(glyph)),
          m(measure(maker)),
          p(measure(product)) {}

    // Width is all three texts plus the gap; height is the tallest, but at least the interactive
    // height.
    ImVec2 size() const { return {g.x + glyph_gap + m.x + p.x, std::max({g.y, m.y, p.y, px(interact_height)})}; }
};

}  // namespace

ImVec2 brand_header_size(const Palette& palette, float text_size, float glyph_size) {
    return BrandRow(palette, text_size, glyph_size).size();
}

void brand_header(const Palette& palette, float text_size, float glyph_size) {
    const BrandRow row(palette, text_size, glyph_size);
    const ImVec2 size = row.size();
    // Text placed after the row on the same line lines up with the words.
    const Item item = place(size, (size.y - row.m.y) * 0.5f);
    if (!item.visible) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = centre_of(item.response).y;
    float x = item.response.min.x;
    // Each piece is centred vertically on the row's middle, drawn left to right.
    draw_text(dl, ImVec2(x, cy - row.g.y * 0.5f), row.glyph);
    x += row.g.x + row.glyph_gap;
    draw_text(dl, ImVec2(x, cy - row.m.y * 0.5f), row.maker);
    x += row.m.x;
    draw_text(dl, ImVec2(x, cy - row.p.y * 0.5f), row.product);
}

BadgeLook badge_look(BadgeKind kind, const Palette& p) {
    switch (kind) {
        case BadgeKind::Accent:
            return {p.accent, p.accent_dim, {1.0f, p.accent}};
        case BadgeKind::Neutral:
            return {p.text_secondary, transparent, {1.0f, p.border}};
        case BadgeKind::Danger:
            return {white, p.danger, kNoOutline};
        case BadgeKind::Warning:
            return {rgb(0x1A, 0x1A, 0x1A), p.warning, kNoOutline};
        case BadgeKind::Success:
            return {p.success, transparent, {1.0f, p.success}};
        case BadgeKind::Info:
            return {p.info, transparent, {1.0f, p.info}};
    }
    // Reached only for a value outside the enum, giving the Neutral look.
    return {p.text_secondary, transparent, {1.0f, p.border}};
}

namespace {

RichText badge_text(std::string_view text, Color32 colour) { return RichText(text).size(px(11.0f)).colour(colour); }

}  // namespace

ImVec2 status_badge_size(std::string_view text) {
    const ImVec2 t = measure(badge_text(text, transparent));
    // Adds 8 points on each side and 3 above and below, e.g. text 40 by 13 at scale 1 gives a
    // badge 56 by 19.
    return {t.x + px(16.0f), t.y + px(6.0f)};
}

Response status_badge(const Palette& palette, BadgeKind kind, std::string_view text) {
    const BadgeLook look = badge_look(kind, palette);
    const RichText content = badge_text(text, look.text);
    const ImVec2 t = measure(content);
    const ImVec2 size = status_badge_size(text);
    // The text is also the ID; the baseline of px(3) is the top padding, so text that follows
    // lines up with the badge's text.
    const Item item = interact(text, size, px(3.0f), true);
    if (!item.visible) return item.response;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    fill_and_outline(dl, item.response, look.fill, look.outline, palette.radius_md);
    draw_text(dl, ImVec2(item.response.min.x + px(8.0f), centre_of(item.response).y - t.y * 0.5f), content);
    return item.response;
}

std::optional<std::string> nav_count_text(std::optional<std::size_t> count) {
    // A missing or zero count shows no badge; from 100 up it shows "99+", e.g. 7 gives "7" and 250
    // gives "99+".
    if (!count || *count == 0) return std::nullopt;
    if (*count >= 100) return "99+";
    return std::to_string(*count);
}

Response nav_item(const Palette& palette, std::string_view glyph, std::string_view label_text, bool selected,
                  std::optional<std::size_t> count, bool expanded) {
    // Expanded items are 176 points wide, collapsed ones a 40-point square.
    const ImVec2 size(px(expanded ? 176.0f : 40.0f), px(40.0f));
    // The baseline assumes text of size_button height centred in the item.
    const Item item = interact(label_text, size, (size.y - palette.size_button) * 0.5f, true);
    const Response& r = item.response;
    if (item.visible) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The selected fill wins over the hover fill; selected items also get a 2-point accent bar
        // on the left edge.
        if (selected)
            dl->AddRectFilled(r.min, r.max, toolkit_colour(palette.accent_dim), px(6.0f));
        else if (r.hovered)
            dl->AddRectFilled(r.min, r.max, toolkit_colour(palette.card), px(6.0f));
        if (selected) dl->AddRectFilled(r.min, ImVec2(r.min.x + px(2.0f), r.max.y), toolkit_colour(palette.accent));

        const ImVec2 c = centre_of(r);
        const RichText icon = icon_text(glyph, selected ? palette.accent : palette.text_secondary, px(20.0f));
        const ImVec2 g = measure(icon);
        // The glyph sits 20 points from the left when expanded and in the middle when collapsed;
        // the name starts 44 points in.
        const ImVec2 glyph_centre = expanded ? ImVec2(r.min.x + px(20.0f), c.y) : c;
        draw_text(dl, ImVec2(glyph_centre.x - g.x * 0.5f, glyph_centre.y - g.y * 0.5f), icon);

        if (expanded) {
            const RichText name =
                RichText(label_text).size(palette.size_button).colour(selected ? palette.text : palette.text_secondary);
            draw_text(dl, ImVec2(r.min.x + px(44.0f), c.y - measure(name).y * 0.5f), name);
        }

        if (const std::optional<std::string> badge = nav_count_text(count)) {
            // A 20 by 14 pill with rounding 7, at the right end of an expanded item or near the
            // top-right corner of a collapsed one.
            const ImVec2 bc =
                expanded ? ImVec2(r.max.x - px(16.0f), c.y) : ImVec2(r.max.x - px(8.0f), r.min.y + px(8.0f));
            dl->AddRectFilled(ImVec2(bc.x - px(10.0f), bc.y - px(7.0f)), ImVec2(bc.x + px(10.0f), bc.y + px(7.0f)),
                              toolkit_colour(palette.danger), px(7.0f));
            const RichText number = RichText(*badge).size(px(10.0f)).colour(white);
            const ImVec2 n = measure(number);
            draw_text(dl, ImVec2(bc.x - n.x * 0.5f, bc.y - n.y * 0.5f), number);
        }
    }
    // Collapsed items hide their name, so it shows as a tooltip instead.
    if (!expanded) hover_text(r, label_text);
    return r;
}

std::string format_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    // Units step by 1024; below 1024 bytes the exact count shows, e.g. 1023 gives "1023 B".
    if (bytes < kib) return std::to_string(bytes) + " B";
    // The unit is chosen before rounding, e.g. 1536 gives "1.5 KB", 1610612736 gives "1.50 GB",
    // and 1048575 gives "1024.0 KB".
    const char* unit = bytes < mib ? " KB" : bytes < gib ? " MB" : " GB";
    const double divisor = static_cast<double>(bytes < mib ? kib : bytes < gib ? mib : gib);
    // One decimal for KB and MB, two for GB.
    const int decimals = bytes < gib ? 1 : 2;
    // Correctly rounded to the nearest, ties to even, on every target.
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(bytes) / divisor,
                                   std::chars_format::fixed, decimals);
    return std::string(digits, end.ptr) + unit;
}

ButtonLook outlined_button_look(const Palette& palette, std::string_view label, float size, Color32 colour,
                                ImVec2 min_size, bool enabled) {
    // Card fill with a 1-point outline in the label's own colour.
    return {RichText(label).size(size).colour(colour),
            ButtonStyle{palette.card, Stroke{1.0f, colour}, palette.radius_sm, min_size, enabled}};
}

// Prefixes U+26A0 and two spaces.
std::string warning_line(std::string_view text) { return "\u26A0  " + std::string(text); }

Response warning_label(const Palette& palette, std::string_view text, Color32 colour) {
    return label(RichText(warning_line(text)).size(palette.size_body).colour(colour).wrap());
}

void help_step_item(const Palette& palette, std::string_view title, std::string_view body) {
    label(RichText(title).size(palette.size_body).strong().colour(palette.text).wrap());
    label(RichText(body).size(palette.size_caption).colour(palette.text_secondary).wrap());
}

FittedText fit_text(const RichText& text, float max_width) {
    RichText shown = text;
    // Text that is not UTF-8 is shown with U+FFFD in place of what is not.
    if (!utf8::is_valid(shown.text)) shown.text = utf8::decode_lossy(shown.text);
    // Text that already fits comes back whole and marked as not cut.
    if (measure(shown).x <= max_width) return {shown, false};
    const std::string whole = shown.text;
    std::vector<std::size_t> ends;  // where each character ends
    // utf8::next moves pos past one character, so ends holds byte offsets and a cut never splits a
    // multi-byte character.
    for (std::size_t pos = 0; utf8::next(whole, pos);) ends.push_back(pos);
    // The longest run of whole characters that fits with the ellipsis.
    std::size_t low = 0;  // characters kept
    std::size_t high = ends.size();
    // Binary search over the count of characters kept, relying on width growing with length; mid
    // rounds up so the loop always ends. E.g. 10 characters of which 6 fit: 5 fits, 8 does not, 6
    // fits, 7 does not, leaving 6.
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        shown.text = whole.substr(0, ends[mid - 1]) + "\u2026";
        if (measure(shown).x <= max_width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    // If not even one character fits, only the ellipsis remains, even when it is wider than
    // max_width.
    shown.text = whole.substr(0, low == 0 ? 0 : ends[low - 1]) + "\u2026";
    return {shown, true};
}

Response fitted_label(const RichText& text, std::string_view more_hover) {
    // A negative available width counts as 0.
    const FittedText fitted = fit_text(text, std::max(ImGui::GetContentRegionAvail().x, 0.0f));
    const Response response = label(fitted.text);
    if (fitted.cut) {
        // A cut label's tooltip shows the whole original text, followed by `more_hover` on a new
        // line when that is given.
        hover_text(response, more_hover.empty() ? text.text : text.text + "\n" + std::string(more_hover));
    } else if (!more_hover.empty()) {
        hover_text(response, more_hover);
    }
    return response;
}

}  // namespace mwb::ui_kit
