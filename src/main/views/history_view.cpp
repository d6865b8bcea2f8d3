// The DEVICE HISTORY card.
#include "views/history_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "ui_kit/click_hold.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "ui_kit/layout.hpp"
#include "views/device_grid_card.hpp"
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

// A row's five buttons, each acting on the row's key. A button that moved or
// came to stand for another device (a sighting reorders the rows) takes no
// click until it has stood still a moment.
void policy_selector_cell(const Palette& palette, const records::HistoryRecord& row, float row_height,
                          std::vector<HistoryRowAction>& queue) {
    const std::string stands_for = row.key.text_form();
    Row cell(row_height);
    for (const SelectorButton& b : kSelector) {
        const RichText label = selector_label(palette, b);
        const ButtonStyle style = selector_style(palette, b);
        cell.next(ui_kit::button_size(label, style));
        if (ui_kit::hold_moved_click(ui_kit::button(palette, label, style), stands_for).clicked)
            queue.push_back({row.key, b.policy});
    }
}

constexpr std::array<std::string_view, 6> kHeaders = {"MODEL", "SERIAL", "SEEN", "LAST", "POLICY", "ACTIONS"};

RichText header_text(const Palette& palette, std::string_view header) {
    return RichText(header).size(palette.size_caption).strong().colour(palette.text_secondary);
}

// The columns' widths. POLICY and ACTIONS fit their widest badge and their
// buttons, SEEN and LAST their widest value, at the palette's scale; MODEL and
// SERIAL share what is left. Where too little is left, the four left columns
// shrink together. Nothing a row holds changes a width, so no policy, text or
// message moves a button.
std::array<float, kHeaders.size()> history_column_widths(const Palette& palette, float available) {
    auto header = [&](std::size_t i) { return ui_kit::measure(header_text(palette, kHeaders[i])).x; };
    float policy = header(4);
    for (const Policy p : {Policy::Ask, Policy::AutoBlock, Policy::WhitelistReadOnly, Policy::WhitelistReadWrite})
        policy = std::max(policy, ui_kit::status_badge_size(policy_look(p).label).x);
    float actions = 0.0f;
    for (const SelectorButton& b : kSelector)
        actions += ui_kit::button_size(selector_label(palette, b), selector_style(palette, b)).x;
    actions = std::max(actions + ImGui::GetStyle().ItemSpacing.x * static_cast<float>(kSelector.size() - 1), header(5));
    const float seen = std::max(ui_kit::measure(RichText("4294967295x").size(palette.size_caption)).x, header(2));
    const float last =
        std::max(ui_kit::measure(RichText("0000-00-00 00:00:00Z").size(palette.size_caption)).x, header(3));
    const float text = palette.grid_min_column_width;

    // Cell spacing between the columns; none outside the outer ones.
    const float spacing = 2.0f * palette.space_sm * static_cast<float>(kHeaders.size() - 1);
    const float left = std::max(available - spacing - policy - actions, 0.0f);
    const float wanted = seen + last + 2.0f * text;
    if (left < wanted) {
        const float f = left / wanted;
        return {text * f, text * f, seen * f, last * f, policy, actions};
    }
    const float spare = left - seen - last;
    return {spare * 0.6f, spare * 0.4f, seen, last, policy, actions};
}

void history_grid_rows(const Palette& palette, const std::vector<const records::HistoryRecord*>& rows,
                       std::vector<HistoryRowAction>& queue) {
    constexpr ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX;
    // Cell spacing 16 across and 8 down: half of it on each side of a cell.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(palette.space_sm, palette.space_xs));
    const float available = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    if (ImGui::BeginTable("history-grid", static_cast<int>(kHeaders.size()), flags, ImVec2(available, 0.0f))) {
        const auto widths = history_column_widths(palette, available);
        for (std::size_t i = 0; i < kHeaders.size(); ++i) {
            const std::string name(kHeaders[i]);
            ImGui::TableSetupColumn(name.c_str(), ImGuiTableColumnFlags_WidthFixed, std::max(widths[i], 1.0f));
        }
        ImGui::TableNextRow();
        for (std::string_view header : kHeaders) {
            ImGui::TableNextColumn();
            ui_kit::fitted_label(header_text(palette, header));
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
                ui_kit::fitted_cell(
                    row_height,
                    RichText(history_model_text(row.last_model)).size(palette.size_caption).colour(palette.text));
                ImGui::TableNextColumn();
                serial_cell(palette, row_height, row.last_serial);
                ImGui::TableNextColumn();
                ui_kit::fitted_cell(row_height, RichText(std::to_string(row.times_seen) + "x")
                                                    .size(palette.size_caption)
                                                    .colour(palette.text_secondary));
                ImGui::TableNextColumn();
                if (row.last_seen == 0) {
                    ui_kit::fitted_cell(row_height,
                                        RichText("...").size(palette.size_note).italics().colour(palette.text_muted));
                } else {
                    ui_kit::fitted_cell(row_height, RichText(utc_date_time_text(row.last_seen))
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

// The store's status in a line of its own that is there with or without a
// text, so that a failure appearing moves nothing below it. A text too long
// for the line is cut, whole on hover.
void history_status_line(const Palette& palette, const std::optional<std::string>& status) {
    const RichText line =
        RichText(ui_kit::warning_line(status.value_or(std::string()))).size(palette.size_body).colour(palette.danger);
    if (status) {
        ui_kit::fitted_label(line);
    } else {
        ui_kit::add_space(ui_kit::measure(line).y + ImGui::GetStyle().ItemSpacing.y);
    }
}

}  // namespace

HistoryViewClicks history_view(const Palette& palette, const HistoryViewModel& model) {
    HistoryViewClicks clicks;
    ui_kit::card(palette, [&] {
        ui_kit::section_caption(palette, "DEVICE HISTORY");
        ui_kit::add_space(palette.space_xs);
        if (!model.store_available || !model.rows) {
            if (model.history_status) ui_kit::warning_label(palette, *model.history_status, palette.danger);
            return;
        }
        // One line each, whatever their length: the grid below never moves.
        ui_kit::fitted_label(
            RichText(std::to_string(model.rows->size()) + " device(s) ever seen. Stored at " + model.path)
                .size(palette.size_caption)
                .colour(palette.text_secondary));
        // The error stays above a grid that keeps working.
        history_status_line(palette, model.history_status);
        ui_kit::add_space(palette.space_xs);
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
