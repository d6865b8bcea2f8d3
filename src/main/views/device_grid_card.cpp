#include "views/device_grid_card.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_kit/click_hold.hpp"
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
using ui_kit::RichText;
using ui_kit::Row;

struct StateLook {
    std::string_view label;
    BadgeKind kind;
};

StateLook state_look(const DeviceRowModel& row) {
    // What may leave a disk writable stands before the state it claims.
    if (row.departed) return {"REMOVED", BadgeKind::Neutral};
    if (row.block_failed) return {"FAILED", BadgeKind::Danger};
    if (row.writable) return {"WRITABLE", BadgeKind::Warning};
    switch (row.state) {
        case DiskRowState::Unknown:
            break;
        case DiskRowState::Blocked:
            return {"BLOCKED", BadgeKind::Success};
        case DiskRowState::Unblocked:
            return {"UNBLOCKED", BadgeKind::Warning};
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
    const RichText first = RichText("No USB mass-storage devices connected.")
                               .size(palette.size_body)
                               .italics()
                               .colour(palette.text_secondary);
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

// `text` cut to the width left in the current cell.
ui_kit::FittedText fit_cell(const RichText& text) {
    return ui_kit::fit_text(text, std::max(ImGui::GetContentRegionAvail().x, 0.0f));
}

// LAST ACTION: the write indicator of a blocked disk, else the row's note (in
// the danger colour after a failed block or while a volume stayed mounted).
void device_row_hover_text(const Palette& palette, const DeviceRowModel& row, float row_height) {
    if (!row.written || row.volume_held) {
        const bool danger = row.block_failed || row.volume_held;
        const RichText note =
            RichText(row.note).size(palette.size_note).colour(danger ? palette.danger : palette.text_muted);
        // A note cut short shows whole on hover, above the sightings.
        const std::string seen = first_seen_text(row.first_seen, row.seen);
        ui_kit::fitted_cell(row_height, note, fit_cell(note).cut ? row.note + "\n" + seen : seen);
        return;
    }
    Row cell(row_height);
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
    ButtonLook look = ui_kit::outlined_button_look(palette, unblock ? "Unblock" : "Block", palette.size_caption, colour,
                                                   ImVec2(palette.row_button_width, palette.row_button_height));
    // Rows may move between press and release (an arrival, a disk list): the
    // press belongs to the row pressed, wherever its button is at the release.
    look.style.release_anywhere = true;
    return look;
}

// The row buttons drawn in this frame, and the one whose press was released.
struct RowButtons {
    ImVec2 min{0.0f, 0.0f};
    ImVec2 max{0.0f, 0.0f};
    bool any = false;
    std::optional<DeviceRowAction> released;

    void add(const ui_kit::Response& r) {
        min = any ? ImVec2(std::min(min.x, r.min.x), std::min(min.y, r.min.y)) : r.min;
        max = any ? ImVec2(std::max(max.x, r.max.x), std::max(max.y, r.max.y)) : r.max;
        any = true;
    }
    // A release counts over the grid's row buttons only; elsewhere it
    // cancels the press.
    bool released_over_buttons() const {
        const ImVec2 p = ImGui::GetIO().MousePos;
        return any && p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
    }
};

// ACTIONS: Block or Unblock, identified by the row's key. A button that moved
// or came to stand for another disk or attachment takes no click until it
// has stood still a moment.
void block_toggle_cell(const Palette& palette, const DeviceRowModel& row, float row_height, RowButtons& buttons) {
    const bool unblock = row.state == DiskRowState::Blocked;
    const ButtonLook button = block_toggle_button(palette, unblock);
    Row cell(row_height);
    cell.next(button.size());
    const ui_kit::Response response =
        ui_kit::hold_moved_click(button.draw(palette), row.key.text_form() + " #" + std::to_string(row.attachment));
    buttons.add(response);
    if (response.clicked) buttons.released = DeviceRowAction{row.key, row.attachment, row.disk_number, unblock};
}

constexpr std::array<std::string_view, 7> kGridHeaders = {"STATUS", "DRIVE",       "MODEL",  "SERIAL",
                                                          "SIZE",   "LAST ACTION", "ACTIONS"};

// The widths of the columns that keep their size: STATUS, DRIVE, SIZE and
// ACTIONS fit their widest content; MODEL, SERIAL and LAST ACTION share the
// rest, so no note or error moves the ACTIONS column.
void setup_grid_columns(const Palette& palette) {
    auto caption = [&](std::string_view text) { return ui_kit::measure(RichText(text).size(palette.size_caption)).x; };
    const float status = std::max({ui_kit::status_badge_size("UNBLOCKED").x, ui_kit::status_badge_size("UNKNOWN").x,
                                   ui_kit::status_badge_size("WRITABLE").x, caption("STATUS")});
    const float drive =
        std::max(ui_kit::measure(RichText("disk 99").style(ui_kit::TextStyle::Monospace)).x, caption("DRIVE"));
    const float size =
        std::max(ui_kit::measure(RichText("1023.99 GB").monospace().size(palette.size_caption)).x, caption("SIZE"));
    const float actions = std::max({block_toggle_button(palette, false).size().x,
                                    block_toggle_button(palette, true).size().x, caption("ACTIONS")});
    const float fixed[] = {status, drive, 0.0f, 0.0f, size, 0.0f, actions};
    const float stretch[] = {0.0f, 0.0f, 3.0f, 2.0f, 0.0f, 3.0f, 0.0f};
    for (std::size_t i = 0; i < kGridHeaders.size(); ++i) {
        const std::string label(kGridHeaders[i]);
        if (stretch[i] > 0.0f) {
            ImGui::TableSetupColumn(label.c_str(), ImGuiTableColumnFlags_WidthStretch, stretch[i]);
        } else {
            ImGui::TableSetupColumn(label.c_str(), ImGuiTableColumnFlags_WidthFixed, fixed[i]);
        }
    }
}

void devices_grid_rows(const Palette& palette, const DeviceGridModel& model, std::vector<DeviceRowAction>& queue) {
    constexpr ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX;
    // Cell spacing space_lg across and space_sm down: half of it on each side
    // of a cell.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(palette.space_sm, palette.space_xs));
    RowButtons buttons;
    if (ImGui::BeginTable("devices-grid", static_cast<int>(kGridHeaders.size()), flags,
                          ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 0.0f))) {
        setup_grid_columns(palette);
        ImGui::TableNextRow();
        for (std::string_view header : kGridHeaders) {
            ImGui::TableNextColumn();
            ui_kit::fitted_label(RichText(header).size(palette.size_caption).strong().colour(palette.text_secondary));
        }
        // Every row is as high as its button; the other cells centre on it.
        const float row_height = block_toggle_button(palette, false).size().y;
        // Only the rows on screen are drawn: the grid may hold thousands.
        ui_kit::visible_rows(model.rows.size(), [&](std::size_t i) {
            const DeviceRowModel& row = model.rows[i];
            const std::string id = row.key.text_form() + "#" + std::to_string(row.attachment);
            ImGui::PushID(id.c_str());
            ImGui::TableNextRow();

            ImGui::TableNextColumn();
            const StateLook look = state_look(row);
            {
                Row cell(row_height);
                cell.next(ui_kit::status_badge_size(look.label));
                ui_kit::status_badge(palette, look.kind, look.label);
            }

            ImGui::TableNextColumn();
            ui_kit::fitted_cell(row_height, RichText(drive_cell_text(row.drive, row.disk_number))
                                                .style(ui_kit::TextStyle::Monospace)
                                                .strong()
                                                .colour(palette.accent));

            ImGui::TableNextColumn();
            ui_kit::fitted_cell(row_height,
                                RichText(model_cell_text(row.model)).size(palette.size_caption).colour(palette.text));

            ImGui::TableNextColumn();
            serial_cell(palette, row_height, row.serial);

            ImGui::TableNextColumn();
            ui_kit::fitted_cell(
                row_height,
                RichText(ui_kit::format_bytes(row.size)).monospace().size(palette.size_caption).colour(palette.text));

            ImGui::TableNextColumn();
            device_row_hover_text(palette, row, row_height);

            ImGui::TableNextColumn();
            if (!row.departed) block_toggle_cell(palette, row, row_height, buttons);

            ImGui::PopID();
        });
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (buttons.released && buttons.released_over_buttons()) queue.push_back(*buttons.released);
}

}  // namespace

void serial_cell(const ui_kit::Palette& palette, float row_height, std::string_view serial) {
    const RichText look = RichText().monospace().size(palette.size_caption).colour(palette.text_secondary);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    RichText text = look;
    text.text = serial_cell_text(serial, [&](std::string_view shown) {
        RichText candidate = look;
        candidate.text = shown;
        return ui_kit::measure(candidate).x <= width;
    });
    ui_kit::fitted_cell(row_height, text, shown_trimmed(serial));
}

DeviceGridClicks device_grid_card(const Palette& palette, const DeviceGridModel& model) {
    DeviceGridClicks clicks;
    clicks.refresh = devices_header(palette, model);
    ui_kit::add_space(palette.space_xs);
    // A failed query leaves the rows as they were: the error stands above them.
    if (model.disk_list_error) {
        ui_kit::warning_label(palette, "Could not enumerate USB devices: " + *model.disk_list_error, palette.danger);
        if (!model.rows.empty()) ui_kit::add_space(palette.space_xs);
    }
    if (!model.rows.empty() || model.refresh_busy) {
        devices_grid_rows(palette, model, clicks.row_actions);
    } else if (!model.disk_list_error) {
        ui_kit::add_space(palette.space_lg);
        empty_devices_placeholder(palette, model.armed);
        ui_kit::add_space(palette.space_sm);
    }
    return clicks;
}

}  // namespace mwb::app::views
