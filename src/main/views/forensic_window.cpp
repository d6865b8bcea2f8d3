/*
 * Draws the forensic posture window with Dear ImGui on each frame that the caller's open flag is
 * set. show_forensic_window pushes the card's padding, rounding, border and colours and pops them
 * right after Begin, which has already taken them for the window frame. forensic_window_content
 * then places a scroll child holding forensic_posture_text above a Close button. The child's
 * height is the text height saved in ImGui's state storage on the previous frame, capped at the
 * scroll limit. The Close button and the title bar's close control both clear the same flag.
 */
#include "views/forensic_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::app::views {

using ui_kit::Palette;
using ui_kit::RichText;

namespace {

// In points.
constexpr float content_width = 600.0f;
// The scroll area is never taller than this once ui_kit::px scales it; longer text scrolls inside
// the area.
constexpr float scroll_limit = 520.0f;

}  // namespace

// Draws the accent dot indented by space_xs, then moves the cursor back to the same top, just
// right of the dot, so the title starts level with it; the group makes wrapped body lines keep
// that left edge instead of returning to the window edge.
void posture_bullet_item(const Palette& palette, std::string_view title, std::string_view body) {
    const float left = ImGui::GetCursorScreenPos().x;
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::SetCursorScreenPos(ImVec2(left + palette.space_xs, top));
    const ui_kit::Response bullet = ui_kit::label(RichText("\u25CF").size(palette.size_note).colour(palette.accent));
    ImGui::SetCursorScreenPos(ImVec2(bullet.max.x + palette.space_xs, top));
    ImGui::BeginGroup();
    ui_kit::help_step_item(palette, title, body);
    ImGui::EndGroup();
}

void forensic_posture_text(const Palette& palette, const PostureFacts& facts, std::string_view key_fingerprint) {
    ui_kit::label(RichText("FORENSIC POSTURE").size(palette.size_caption).strong().colour(palette.accent));
    ui_kit::add_space(ui_kit::px(6.0f));
    ui_kit::label(RichText(posture_intro).size(palette.size_body).colour(palette.text).wrap());
    for (const PostureGuarantee& item : posture_guarantees_for(facts)) {
        posture_bullet_item(palette, item.title, item.body);
    }
    ui_kit::add_space(ui_kit::px(12.0f));
    ui_kit::label(RichText(posture_key_caption).size(palette.size_caption).strong().colour(palette.accent));
    ui_kit::add_space(ui_kit::px(4.0f));
    // With no fingerprint, posture_no_key takes its place, so the key line is never blank.
    ui_kit::label(RichText(key_fingerprint.empty() ? posture_no_key : key_fingerprint)
                      .size(palette.size_body)
                      .monospace()
                      .colour(palette.text));
    ui_kit::add_space(ui_kit::px(12.0f));
    ui_kit::add_space(ui_kit::px(3.0f));
    ui_kit::separator_line(palette);
    ui_kit::add_space(ui_kit::px(3.0f));
    ui_kit::add_space(ui_kit::px(8.0f));
    ui_kit::label(RichText("KNOWN LIMITATIONS").size(palette.size_caption).strong().colour(palette.warning));
    ui_kit::add_space(ui_kit::px(4.0f));
    ui_kit::label(RichText(posture_limitations).size(palette.size_caption).colour(palette.text_secondary).wrap());
    ui_kit::add_space(ui_kit::px(12.0f));
    ui_kit::label(
        RichText(posture_reproducibility).size(palette.size_caption).italics().colour(palette.text_muted).wrap());
}

void forensic_close_button(const Palette& palette, bool& forensic_open) {
    if (ui_kit::primary_button(palette, "Close").clicked) forensic_open = false;
}

void forensic_window_content(const Palette& palette, const PostureFacts& facts, bool& forensic_open,
                             std::string_view key_fingerprint) {
    // The scroll area is as tall as its text was in the last frame, at most 520.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID height_key = ImGui::GetID("forensic_text_height");
    const float limit = ui_kit::px(scroll_limit);
    // GetFloat returns limit while nothing is stored, so the first frame opens at the cap. After
    // that, text measured at 300 gives 300 and text at 700 gives the cap.
    const float height = std::min(storage->GetFloat(height_key, limit), limit);
    // The area is at least content_width wide after scaling, and wider when the window offers more
    // room.
    const float width = std::max(ui_kit::px(content_width), ImGui::GetContentRegionAvail().x);
    ImGui::BeginChild("forensic_scroll", ImVec2(width, height), false);
    forensic_posture_text(palette, facts, key_fingerprint);
    // The cursor's y after the text, less the spacing the last item left below it, is the text's
    // height inside the child. Saved here, it sizes the child on the next frame, so a change in
    // text length shows one frame late.
    storage->SetFloat(height_key, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
    ImGui::EndChild();
    ui_kit::add_space(ui_kit::px(8.0f));
    forensic_close_button(palette, forensic_open);
}

void show_forensic_window(const Palette& palette, const PostureFacts& facts, bool& forensic_open,
                          std::string_view key_fingerprint) {
    // A closed window calls nothing, so no Begin/End pair and no pushed style is left open.
    if (!forensic_open) return;
    ImGui::SetNextWindowSize(ImVec2(ui_kit::px(640.0f), 0.0f), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui_kit::px(20.0f), ui_kit::px(18.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, palette.radius_card);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui_kit::toolkit_colour(palette.card));
    ImGui::PushStyleColor(ImGuiCol_Border, ui_kit::toolkit_colour(palette.accent));
    const std::string title(forensic_window_title);
    // The title bar's close control clears this local, not the caller's flag, which is cleared
    // only after End.
    bool keep_open = true;
    const bool shown = ImGui::Begin(title.c_str(), &keep_open,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    // End runs whether or not Begin reported the window as shown, as ImGui requires; only the
    // content is skipped.
    if (shown) forensic_window_content(palette, facts, forensic_open, key_fingerprint);
    ImGui::End();
    if (!keep_open) forensic_open = false;
}

}  // namespace mwb::app::views
