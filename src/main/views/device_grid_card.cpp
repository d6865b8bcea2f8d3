#include "views/device_grid_card.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ui_kit/layout.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "views/view_texts.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::BadgeKind;
using ui_kit::ButtonLook;
using ui_kit::Color32;
using ui_kit::Palette;
using ui_kit::Row;
using ui_kit::RichText;

struct StateLook {
    std::string_view label;
    BadgeKind kind;
};

StateLook state_look(DiskRowState state) {
    switch (state) {
        case DiskRowState::Unknown: break;
        case DiskRowState::Blocked: return {"BLOCKED", BadgeKind::Success};
        case DiskRowState::Unblocked: return {"UNBLOCKED", BadgeKind::Warning};
    }
    return {"UNKNOWN", BadgeKind::Neutral};
}

ButtonLook refresh_devices_button(const Palette& palette, bool busy) {
    return ui_kit::outlined_button_look(palette, busy ? "Refreshing..." : "Refresh", palette.size_body, palette.accent,
                                        ImVec2(palette.small_button_width, palette.small_button_height), !busy);
}

bool devices_header(const Palette& palette, const DeviceGridModel& model) {
    constexpr std::string_view caption = "CONNECTED USB DEVICES";
    const ImVec2 caption_box = ui_kit::measure(RichText(caption).size(palette.size_caption));
    const ButtonLook refresh = refresh_devices_button(palette, model.refresh_busy);
    Row row(std::max(caption_box.y, refresh.size().y));
    row.next(caption_box);
    ui_kit::section_caption(palette, caption);
    row.right(refresh.size());
    return refresh.draw(palette, "refresh-devices").clicked && !model.refresh_busy;
}

void empty_devices_placeholder(const Palette& palette, bool armed) {
    const RichText first =
        RichText("No USB mass-storage devices connected.").size(palette.size_body).italics().colour(palette.text_secondary);
    ui_kit::centre_next(ui_kit::measure(first).x);
    ui_kit::label(first);
    ui_kit::add_space(palette.space_xs);
    const RichText second = RichText(armed ? "ARMED. Plug in a USB device; it will be auto-blocked."
                                           : "Arm protection above, then plug in a USB device to auto-block it.")
                                .size(palette.size_caption)
                                .colour(palette.text_muted);
    ui_kit::centre_next(ui_kit::measure(second).x);
    ui_kit::label(second);
}

// One text cell, centred on the row's height; returns the label's response.
ui_kit::Response text_cell(float row_height, const RichText& text) {
    Row cell(row_height);
    cell.next(ui_kit::measure(text));
    return ui_kit::label(text);
}

// LAST ACTION: the write indicator of a blocked disk, else the row's note.
void device_row_hover_text(const Palette& palette, const DeviceRowModel& row, float row_height) {
    Row cell(row_height);
    if (!row.written) {
        const RichText note = RichText(row.note).size(palette.size_note).colour(palette.text_muted);
        cell.next(ui_kit::measure(note));
        ui_kit::hover_text(ui_kit::label(note), first_seen_text(row.first_seen, row.seen));
        return;
    }
    const WrittenSinceBlock& written = *row.written;
    const bool pristine = !written.counter_reset && written.bytes == 0;
    const Color32 colour = pristine ? palette.success : palette.warning;
    const std::string text = written.counter_reset ? std::string("counter reset")
                             : pristine            ? std::string("pristine")
                                                   : ui_kit::format_bytes(written.bytes) + " written";
    const RichText dot = RichText("\u25CF").size(palette.size_body).colour(colour);
    const RichText words = RichText(text).size(palette.size_note).colour(colour);
    cell.next(ui_kit::measure(dot));
    ui_kit::label(dot);
    cell.next(ui_kit::measure(words));
    const ui_kit::Response response = ui_kit::label(words);
    if (written.counter_reset)
        ui_kit::hover_text(response,
                           "The disk's write counter fell below its first sample, so it was reset: "
                           "writes since then cannot be ruled out.");
}

ButtonLook block_toggle_button(const Palette& palette, bool unblock) {
    const Color32 colour = unblock ? palette.warning : palette.accent;
    return ui_kit::outlined_button_look(palette, unblock ? "Unblock" : "Block", palette.size_caption, colour,
                                        ImVec2(palette.row_button_width, palette.row_button_height));
}

// ACTIONS: Block or Unblock; queues the click.
void block_toggle_cell(const Palette& palette, const DeviceRowModel& row, float row_height,
                       std::vector<DeviceRowAction>& queue) {
    const bool unblock = row.state == DiskRowState::Blocked;
    const ButtonLook button = block_toggle_button(palette, unblock);
    Row cell(row_height);
    cell.next(button.size());
    if (button.draw(palette).clicked) queue.push_back({row.key, row.disk_number, unblock});
}

constexpr std::array<std::string_view, 7> kGridHeaders = {"STATUS",      "DRIVE",  "MODEL",  "SERIAL",
                                                          "SIZE",        "LAST ACTION", "ACTIONS"};

void devices_grid_rows(const Palette& palette, const DeviceGridModel& model, std::vector<DeviceRowAction>& queue) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit |
                                      ImGuiTableFlags_NoHostExtendX | ImGuiTableFlags_NoPadOuterX;
    // Cell spacing space_lg across and space_sm down: half of it on each side
    // of a cell.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(palette.space_sm, palette.space_xs));
    if (ImGui::BeginTable("devices-grid", static_cast<int>(kGridHeaders.size()), flags)) {
        ImGui::TableNextRow();
        for (std::string_view header : kGridHeaders) {
            ImGui::TableNextColumn();
            const float left = ImGui::GetCursorScreenPos().x;
            ui_kit::label(RichText(header).size(palette.size_caption).strong().colour(palette.text_secondary));
            ui_kit::min_cell_width(left, palette.grid_min_column_width);
        }
        // Every row is as high as its button; the other cells centre on it.
        const float row_height = block_toggle_button(palette, false).size().y;
        for (std::size_t i = 0; i < model.rows.size(); ++i) {
            const DeviceRowModel& row = model.rows[i];
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();

            ImGui::TableNextColumn();
            const StateLook look = state_look(row.state);
            {
                Row cell(row_height);
                cell.next(ui_kit::status_badge_size(look.label));
                ui_kit::status_badge(palette, look.kind, look.label);
            }

            ImGui::TableNextColumn();
            text_cell(row_height, RichText(drive_cell_text(row.drive, row.disk_number))
                                      .style(ui_kit::TextStyle::Monospace)
                                      .strong()
                                      .colour(palette.accent));

            ImGui::TableNextColumn();
            text_cell(row_height, RichText(model_cell_text(row.model)).size(palette.size_caption).colour(palette.text));

            ImGui::TableNextColumn();
            const std::string serial = shown_trimmed(row.serial);
            const ui_kit::Response serial_cell = text_cell(
                row_height, RichText(serial_cell_text(row.serial)).monospace().size(palette.size_caption).colour(palette.text_secondary));
            if (!serial.empty()) ui_kit::hover_text(serial_cell, serial);

            ImGui::TableNextColumn();
            text_cell(row_height,
                      RichText(ui_kit::format_bytes(row.size)).monospace().size(palette.size_caption).colour(palette.text));

            ImGui::TableNextColumn();
            device_row_hover_text(palette, row, row_height);

            ImGui::TableNextColumn();
            block_toggle_cell(palette, row, row_height, queue);

            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

DeviceGridClicks device_grid_card(const Palette& palette, const DeviceGridModel& model) {
    DeviceGridClicks clicks;
    clicks.refresh = devices_header(palette, model);
    ui_kit::add_space(palette.space_xs);
    if (model.disk_list_error) {
        ui_kit::warning_label(palette, "Could not enumerate USB devices: " + *model.disk_list_error, palette.danger);
    } else if (!model.rows.empty() || model.refresh_busy) {
        devices_grid_rows(palette, model, clicks.row_actions);
    } else {
        ui_kit::add_space(palette.space_lg);
        empty_devices_placeholder(palette, model.armed);
        ui_kit::add_space(palette.space_sm);
    }
    return clicks;
}

}  // namespace mwb::app::views
