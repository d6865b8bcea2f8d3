// The DEVICE HISTORY card.
#include "views/history_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "ui_kit/layout.hpp"
#include "views/view_texts.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::Row;

using records::Policy;
using ui_kit::BadgeKind;
using ui_kit::ButtonStyle;
using ui_kit::Color32;
using ui_kit::Palette;
using ui_kit::RichText;

struct PolicyLook {
    std::string_view label;
    BadgeKind kind;
};

PolicyLook policy_look(Policy p) {
    switch (p) {
        case Policy::Ask:
            break;
        case Policy::AutoBlock:
            return {"AUTO-BLOCK", BadgeKind::Success};
        case Policy::WhitelistReadOnly:
            return {"WHITELIST RO", BadgeKind::Info};
        case Policy::WhitelistReadWrite:
            return {"WHITELIST RW", BadgeKind::Danger};
    }
    return {"ASK", BadgeKind::Neutral};
}

struct SelectorButton {
    std::string_view label;
    Color32 Palette::*colour;
    std::optional<Policy> policy;
};

constexpr std::array<SelectorButton, 5> kSelector = {{
    {"ASK", &Palette::text_secondary, Policy::Ask},
    {"BLOCK", &Palette::success, Policy::AutoBlock},
    {"RO", &Palette::info, Policy::WhitelistReadOnly},
    {"RW", &Palette::danger, Policy::WhitelistReadWrite},
    {"FORGET", &Palette::warning, std::nullopt},
}};

RichText selector_label(const Palette& palette, const SelectorButton& b) {
    return RichText(b.label).size(palette.size_note).colour(palette.*b.colour);
}
ButtonStyle selector_style(const Palette& palette, const SelectorButton& b) {
    return ButtonStyle{palette.card, ui_kit::Stroke{1.0f, palette.*b.colour}, palette.radius_sm,
                       ImVec2(palette.policy_button_width, palette.policy_button_height), true};
}

void policy_selector_cell(const Palette& palette, const records::HistoryRecord& row, float row_height,
                          std::vector<HistoryRowAction>& queue) {
    Row cell(row_height);
    for (const SelectorButton& b : kSelector) {
        const RichText label = selector_label(palette, b);
        const ButtonStyle style = selector_style(palette, b);
        cell.next(ui_kit::button_size(label, style));
        if (ui_kit::button(palette, label, style).clicked) queue.push_back({row.key, b.policy});
    }
}

void text_cell(float row_height, const RichText& text) {
    Row cell(row_height);
    cell.next(ui_kit::measure(text));
    ui_kit::label(text);
}

constexpr std::array<std::string_view, 6> kHeaders = {"MODEL", "SERIAL", "SEEN", "LAST", "POLICY", "ACTIONS"};

void history_grid_rows(const Palette& palette, const std::vector<const records::HistoryRecord*>& rows,
                       std::vector<HistoryRowAction>& queue) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit |
                                      ImGuiTableFlags_NoHostExtendX | ImGuiTableFlags_NoPadOuterX;
    // Cell spacing 16 across and 8 down: half of it on each side of a cell.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(palette.space_sm, palette.space_xs));
    if (ImGui::BeginTable("history-grid", static_cast<int>(kHeaders.size()), flags)) {
        ImGui::TableNextRow();
        for (std::string_view header : kHeaders) {
            ImGui::TableNextColumn();
            ui_kit::label(RichText(header).size(palette.size_caption).strong().colour(palette.text_secondary));
        }
        const float row_height =
            ui_kit::button_size(selector_label(palette, kSelector[0]), selector_style(palette, kSelector[0])).y;
        // Only the rows inside the visible part of the scroll area are drawn.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(rows.size()), row_height + palette.space_sm);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const records::HistoryRecord& row = *rows[static_cast<std::size_t>(i)];
                const std::string id = row.key.text_form();
                ImGui::PushID(id.data(), id.data() + id.size());
                ImGui::TableNextRow(0, row_height + palette.space_sm);
                ImGui::TableNextColumn();
                text_cell(row_height,
                          RichText(history_model_text(row.last_model)).size(palette.size_caption).colour(palette.text));
                ImGui::TableNextColumn();
                text_cell(row_height, RichText(history_serial_text(row.last_serial))
                                          .monospace()
                                          .size(palette.size_caption)
                                          .colour(palette.text_secondary));
                ImGui::TableNextColumn();
                text_cell(row_height, RichText(std::to_string(row.times_seen) + "x")
                                          .size(palette.size_caption)
                                          .colour(palette.text_secondary));
                ImGui::TableNextColumn();
                if (row.last_seen == 0) {
                    text_cell(row_height, RichText("...").size(palette.size_note).italics().colour(palette.text_muted));
                } else {
                    text_cell(row_height, RichText(utc_date_time_text(row.last_seen))
                                              .size(palette.size_caption)
                                              .colour(palette.text_secondary));
                }
                ImGui::TableNextColumn();
                {
                    const PolicyLook look = policy_look(row.policy);
                    Row cell(row_height);
                    cell.next(ui_kit::status_badge_size(look.label));
                    ui_kit::status_badge(palette, look.kind, look.label);
                }
                ImGui::TableNextColumn();
                policy_selector_cell(palette, row, row_height, queue);
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

HistoryViewClicks history_view(const Palette& palette, const HistoryViewModel& model) {
    HistoryViewClicks clicks;
    ui_kit::card(palette, [&] {
        ui_kit::section_caption(palette, "DEVICE HISTORY");
        ui_kit::add_space(palette.space_xs);
        // The error stays above a grid that keeps working.
        if (model.history_status) ui_kit::warning_label(palette, *model.history_status, palette.danger);
        if (!model.store_available || !model.rows) return;
        ui_kit::label(RichText(std::to_string(model.rows->size()) + " device(s) ever seen. Stored at " + model.path)
                          .size(palette.size_caption)
                          .colour(palette.text_secondary)
                          .wrap());
        ui_kit::add_space(palette.space_sm);
        if (model.rows->empty()) {
            ui_kit::label(RichText("No devices recorded yet. Plug in a USB drive to start the history.")
                              .size(palette.size_body)
                              .italics()
                              .colour(palette.text_muted));
            return;
        }
        history_grid_rows(palette, *model.rows, clicks.actions);
    });
    ui_kit::add_space(palette.space_sm);
    return clicks;
}

}  // namespace mwb::app::views
