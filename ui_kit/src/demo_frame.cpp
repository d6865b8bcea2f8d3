#include "ui_kit/demo.hpp"

#include <imgui.h>

#include <cstdint>
#include <string>

#include "ui_kit/icons.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::ui_kit {

namespace {

void rail(const Palette& p) {
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 6.0f));
    nav_item(p, icons::shield, "PROTECTION ON", true, std::nullopt, true);
    nav_item(p, icons::shield, "DEVICES", false, 3, true);
    nav_item(p, icons::tree_structure, "TOPOLOGY", false, std::nullopt, true);
    nav_item(p, icons::arrow_counter_clockwise, "HISTORY", false, 140, true);
    nav_item(p, icons::fingerprint, "HID GUARD", true, 7, false);
    nav_item(p, icons::lock, "SHADOW MODE", false, 100, false);
    nav_item(p, icons::export_, "REPORT", false, std::nullopt, false);
    nav_item(p, icons::info, "ABOUT", false, std::nullopt, false);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
}

void text_styles(const Palette& p) {
    section_caption(p, "TEXT STYLES");
    for (TextStyle s : {TextStyle::Caption, TextStyle::Body, TextStyle::Button, TextStyle::Section, TextStyle::Heading,
                        TextStyle::Title}) {
        const TextStyleEntry entry = text_style(s);
        label(RichText(std::string(entry.name) + " " + std::to_string(static_cast<int>(entry.size)) + " pt").style(s));
    }
    label(RichText("monospace 0123456789 VID:0781 PID:5581").style(TextStyle::Monospace).colour(p.text_secondary));
    label(RichText("italic note, muted").size(11.0f).italics().colour(p.text_muted));
    label(RichText("\xE2\x9A\xA0  Could not enumerate USB devices: access denied").colour(p.danger));
    label(RichText("ARMED \xC2\xB7 2 blocked   \xE2\x97\x8F active   \xE2\x97\x8B idle   zone \xE2\x96\xBE   "
                   "CHECKING\xE2\x80\xA6")
              .colour(p.text_secondary));
    label(RichText("\xEE\x93\xA0  Tree depth limit (32) exceeded - subtree truncated").size(11.0f).colour(p.warning));
}

void buttons(const Palette& p) {
    section_caption(p, "BUTTONS");
    primary_button(p, "EXPORT REPORT");
    ImGui::SameLine();
    outline_button(p, "Why this is a forensic tool");
    ImGui::SameLine();
    icon_text_button(p, icons::arrow_clockwise, "Refresh");
    ImGui::SameLine();
    icon_button(p, icons::sun, "Switch to light theme");
    ImGui::SameLine();
    ButtonStyle disabled;
    disabled.fill = p.accent;
    disabled.min_size = {120.0f, 28.0f};
    disabled.enabled = false;
    button(p, RichText("DISABLED").size(p.size_body).colour(rgb(0x06, 0x18, 0x05)), disabled);
    ImGui::SameLine();
    button(p, RichText("Theme look").size(11.0f).colour(p.accent), ButtonStyle{});
}

void badges(const Palette& p) {
    section_caption(p, "BADGES");
    const struct {
        BadgeKind kind;
        const char* text;
    } kinds[] = {{BadgeKind::Accent, "ACTIVE"},   {BadgeKind::Neutral, "IDLE"},    {BadgeKind::Danger, "DISABLED"},
                 {BadgeKind::Warning, "PENDING"}, {BadgeKind::Success, "BLOCKED"}, {BadgeKind::Info, "INFO"}};
    bool first = true;
    for (const auto& k : kinds) {
        if (!first) ImGui::SameLine();
        first = false;
        status_badge(p, k.kind, k.text);
    }
}

void glyphs_and_sizes(const Palette& p) {
    section_caption(p, "ICONS AND SIZES");
    bool first = true;
    for (char16_t cp : icon_code_points()) {
        if (!first) ImGui::SameLine();
        first = false;
        char utf8[4] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                        static_cast<char>(0x80 | (cp & 0x3F)), 0};
        label(icon_text(utf8, p.accent, 20.0f));
    }
    const std::uint64_t sizes[] = {512, 1536, 1048575, 3355443, 1073741824, 64ULL * 1073741824};
    std::string line;
    for (std::uint64_t s : sizes) line += format_bytes(s) + "   ";
    label(RichText(line).monospace().size(11.0f));
}

}  // namespace

void draw_kit_demo(ThemeMode mode) {
    const Palette p = palette_for(mode);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(p.space_lg, p.space_lg));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##ui-kit-demo", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(2);

    brand_header(p, 22.0f, 30.0f);
    ImGui::SameLine(0.0f, 10.0f);
    label(RichText("\xC2\xB7  USB WRITE BLOCKER").size(p.size_section).colour(p.text_secondary));
    separator_line(p);
    add_space(p.space_sm);

    rail(p);
    ImGui::SameLine(0.0f, p.space_xl);
    ImGui::BeginGroup();
    buttons(p);
    add_space(p.space_md);
    badges(p);
    add_space(p.space_md);
    text_styles(p);
    add_space(p.space_md);
    glyphs_and_sizes(p);
    ImGui::EndGroup();

    ImGui::End();
}

}  // namespace mwb::ui_kit
