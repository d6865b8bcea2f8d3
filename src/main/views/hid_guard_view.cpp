// The HID GUARD and PENDING APPROVALS cards.
#include "views/hid_guard_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "ui_kit/layout.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::Row;

using records::HidMode;
using ui_kit::ButtonStyle;
using ui_kit::Palette;
using ui_kit::RichText;

struct ModeText {
    HidMode mode;
    std::string_view button;
    std::string_view description;
};

constexpr std::array<ModeText, 3> kModes = {{
    {HidMode::Off, "OFF", "All HIDs allowed by default. No quarantine on arrival."},
    {HidMode::Active, "ACTIVE", "Unknown keyboards/mice quarantined on arrival until approved."},
    {HidMode::Paranoid, "PARANOID", "Even pre-approved HIDs must re-approve each session."},
}};

std::optional<HidMode> hid_mode_selector(const Palette& palette, HidMode current) {
    std::optional<HidMode> clicked;
    Row row(palette.mode_button_height);
    for (const ModeText& m : kModes) {
        const bool on = m.mode == current;
        const RichText label =
            RichText(m.button).size(palette.size_caption).strong().colour(on ? palette.accent : palette.text_secondary);
        const ButtonStyle style{on ? palette.accent_dim : palette.card,
                                ui_kit::Stroke{1.0f, on ? palette.accent : palette.border}, palette.radius_sm,
                                ImVec2(palette.mode_button_width, palette.mode_button_height), true};
        row.next(ui_kit::button_size(label, style));
        if (ui_kit::button(palette, label, style).clicked) clicked = m.mode;
    }
    return clicked;
}

struct RowButton {
    RichText label;
    ButtonStyle style;
};

std::array<RowButton, 3> approval_buttons(const Palette& palette) {
    return {{
        {RichText("APPROVE").size(palette.size_caption).strong().colour(ui_kit::rgb(0x06, 0x18, 0x05)),
         ButtonStyle{palette.accent, std::nullopt, palette.radius_sm,
                     ImVec2(palette.mode_button_width, palette.decision_button_height), true}},
        {RichText("DENY").size(palette.size_caption).strong().colour(palette.danger),
         ButtonStyle{palette.card, ui_kit::Stroke{1.0f, palette.danger}, palette.radius_sm,
                     ImVec2(palette.decision_button_width, palette.decision_button_height), true}},
        {RichText("DISMISS").size(palette.size_caption).colour(palette.text_secondary),
         ButtonStyle{palette.card, ui_kit::Stroke{1.0f, palette.border}, palette.radius_sm,
                     ImVec2(palette.decision_button_width, palette.decision_button_height), true}},
    }};
}

void pending_approval_row(const Palette& palette, const PendingHidRow& row, PendingApprovalsClicks& clicks) {
    const auto buttons = approval_buttons(palette);
    float height = 0.0f;
    for (const RowButton& b : buttons) height = std::max(height, ui_kit::button_size(b.label, b.style).y);
    Row line(height);
    std::vector<std::string>* queues[] = {&clicks.approve, &clicks.deny, &clicks.dismiss};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        line.next(ui_kit::button_size(buttons[i].label, buttons[i].style));
        if (ui_kit::button(palette, buttons[i].label, buttons[i].style).clicked) queues[i]->push_back(row.instance_id);
    }
}

}  // namespace

std::string hid_vid_pid_label(std::optional<std::uint16_t> vid, std::optional<std::uint16_t> pid) {
    char text[32];
    std::snprintf(text, sizeof text, "VID:%04X PID:%04X", static_cast<unsigned>(vid.value_or(0)),
                  static_cast<unsigned>(pid.value_or(0)));
    return text;
}

HidGuardClicks hid_guard_card(const Palette& palette, const HidGuardModel& model) {
    HidGuardClicks clicks;
    ui_kit::section_caption(palette, "HID GUARD (BADUSB DEFENSE)");
    ui_kit::add_space(palette.space_xs);
    if (model.hid_status) {
        ui_kit::warning_label(palette, *model.hid_status, palette.danger);
    }
    if (!model.store_available) {
        ui_kit::warning_label(palette, "HID Guard unavailable.", palette.danger);
        return clicks;
    }
    const ModeText& current =
        *std::find_if(kModes.begin(), kModes.end(), [&](const ModeText& m) { return m.mode == model.mode; });
    ui_kit::label(RichText("Current mode: " + std::string(records::hid_mode_name(model.mode)))
                      .size(palette.size_button)
                      .strong()
                      .colour(palette.text));
    ui_kit::add_space(palette.space_tight);
    ui_kit::label(RichText(current.description).size(palette.size_caption).colour(palette.text_secondary).wrap());
    ui_kit::add_space(palette.space_sm);
    clicks.mode = hid_mode_selector(palette, model.mode);
    return clicks;
}

PendingApprovalsClicks pending_approvals_card(const Palette& palette, const PendingApprovalsModel& model) {
    PendingApprovalsClicks clicks;
    ui_kit::section_caption(palette, "PENDING APPROVALS");
    ui_kit::add_space(palette.space_xs);
    if (model.rows.empty()) {
        ui_kit::label(
            RichText("No pending HID approvals.").size(palette.size_body).italics().colour(palette.text_muted));
        return clicks;
    }
    for (const PendingHidRow& row : model.rows) {
        ImGui::PushID(row.instance_id.data(), row.instance_id.data() + row.instance_id.size());
        {
            const RichText name = RichText(row.friendly_name).size(palette.size_body).strong().colour(palette.text);
            const RichText ids = RichText(hid_vid_pid_label(row.vid, row.pid))
                                     .monospace()
                                     .size(palette.size_note)
                                     .colour(palette.text_secondary);
            Row line(std::max(ui_kit::measure(name).y, ui_kit::measure(ids).y));
            line.next(ui_kit::measure(name));
            ui_kit::label(name);
            line.next(ui_kit::measure(ids));
            ui_kit::label(ids);
        }
        {
            const RichText id =
                RichText(row.instance_id).monospace().size(palette.size_note).colour(palette.text_muted);
            Row line(ui_kit::measure(id).y);
            line.space(palette.space_xs);
            line.next(ui_kit::measure(id));
            ui_kit::label(id);
        }
        pending_approval_row(palette, row, clicks);
        ui_kit::add_space(palette.space_tight);
        ui_kit::separator_line(palette);
        ImGui::PopID();
    }
    return clicks;
}

HidGuardViewClicks hid_guard_view(const Palette& palette, const HidGuardViewModel& model) {
    HidGuardViewClicks clicks;
    clicks.guard = ui_kit::card(palette, [&] { return hid_guard_card(palette, model.guard); });
    ui_kit::add_space(palette.space_sm);
    clicks.pending = ui_kit::card(palette, [&] { return pending_approvals_card(palette, model.pending); });
    ui_kit::add_space(palette.space_sm);
    return clicks;
}

}  // namespace mwb::app::views
