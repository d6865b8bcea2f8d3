// The HID GUARD and PENDING APPROVALS cards.
#include "views/hid_guard_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_kit/click_hold.hpp"
#include "ui_kit/layout.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"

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

// Array order is the order of the buttons on screen. hid_guard_card dereferences its search
// result, so every HidMode must have an entry here.
constexpr std::array<ModeText, 3> kModes = {{
    {HidMode::Off, "OFF", "All HIDs allowed by default. No quarantine on arrival."},
    {HidMode::Active, "ACTIVE", "Unknown keyboards/mice quarantined on arrival until approved."},
    {HidMode::Paranoid, "PARANOID", "Even pre-approved HIDs must re-approve each session."},
}};

// Returns the mode of the button clicked this frame, including the current mode, or nullopt when
// no button was clicked. The current mode's button is filled and outlined in the accent colour.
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

// APPROVE is filled in the accent colour with dark text, no stroke and mode_button_width. DENY and
// DISMISS are outlined on the card colour at decision_button_width.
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

// One place of a decision row: its button and the list a click queues the
// instance id into, or nothing (the place stays empty).
struct Slot {
    std::optional<RowButton> button;
    std::vector<std::string>* queue = nullptr;
};

// A row of decision buttons in three places, the same on every row: APPROVE,
// DENY, then the row's own action (DISMISS, RETRY, ENABLE). A row without
// APPROVE or DENY leaves its place empty, so a click aimed by habit at DENY
// never lands on another row's APPROVE.
// A device arriving or leaving moves the rows below it, and puts another
// device's buttons where these were: a button that moved, appeared or came
// to stand for another device takes no click until it has stood still a
// moment.
void button_row(const Palette& palette, Slot approve, Slot deny, Slot own, const std::string& instance_id) {
    const auto decide = approval_buttons(palette);
    const std::array<ImVec2, 2> place{ui_kit::button_size(decide[0].label, decide[0].style),
                                      ui_kit::button_size(decide[1].label, decide[1].style)};
    // Pointers let the loop treat the three slots by index, matching place for the first two.
    std::array<Slot*, 3> slots{&approve, &deny, &own};
    float height = std::max(place[0].y, place[1].y);
    // The row is as tall as its tallest button, counting the own-action button only when present.
    if (own.button) height = std::max(height, ui_kit::button_size(own.button->label, own.button->style).y);
    Row line(height);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = *slots[i];
        // An empty APPROVE or DENY slot is filled with a dummy of that button's size, so later
        // buttons keep their columns. An empty third slot reserves nothing.
        if (!slot.button) {
            if (i < place.size()) {
                line.next(place[i]);
                ImGui::Dummy(place[i]);
            }
            continue;
        }
        line.next(ui_kit::button_size(slot.button->label, slot.button->style));
        // The hold is keyed by instance id, so a button now standing for another device starts its
        // wait again. A click queues the id into the slot's list, which must be non-null whenever
        // the slot has a button.
        if (ui_kit::hold_moved_click(ui_kit::button(palette, slot.button->label, slot.button->style), instance_id)
                .clicked)
            slot.queue->push_back(instance_id);
    }
}

void pending_approval_row(const Palette& palette, const PendingHidRow& row, PendingApprovalsClicks& clicks) {
    const auto buttons = approval_buttons(palette);
    // The hold time is shown only when the guard heard the device arrive.
    if (row.hold_ms) {
        ui_kit::label(RichText(hold_time_text(*row.hold_ms)).size(palette.size_caption).colour(palette.text_secondary));
    }
    button_row(palette, {buttons[0], &clicks.approve}, {buttons[1], &clicks.deny}, {buttons[2], &clicks.dismiss},
               row.instance_id);
}

// The device's name with its ids, then its instance id.
void device_lines(const Palette& palette, const std::string& name, std::optional<std::uint16_t> vid,
                  std::optional<std::uint16_t> pid, const std::string& instance_id, ui_kit::Color32 name_colour) {
    {
        const RichText title = RichText(name).size(palette.size_body).strong().colour(name_colour);
        const RichText ids =
            RichText(hid_vid_pid_label(vid, pid)).monospace().size(palette.size_note).colour(palette.text_secondary);
        // The name and ids share one line as tall as the taller of the two.
        Row line(std::max(ui_kit::measure(title).y, ui_kit::measure(ids).y));
        line.next(ui_kit::measure(title));
        ui_kit::label(title);
        line.next(ui_kit::measure(ids));
        ui_kit::label(ids);
    }
    const RichText id = RichText(instance_id).monospace().size(palette.size_note).colour(palette.text_muted);
    Row line(ui_kit::measure(id).y);
    // The instance id line is indented by space_xs under the name.
    line.space(palette.space_xs);
    line.next(ui_kit::measure(id));
    ui_kit::label(id);
}

// Builds a card-coloured button whose text and stroke share the given colour, at
// decision_button_height.
RowButton outlined_button(const Palette& palette, std::string_view text, ui_kit::Color32 colour, float width) {
    return {RichText(text).size(palette.size_caption).strong().colour(colour),
            ButtonStyle{palette.card, ui_kit::Stroke{1.0f, colour}, palette.radius_sm,
                        ImVec2(width, palette.decision_button_height), true}};
}

void live_rows(const Palette& palette, const std::vector<LiveHidRow>& rows, PendingApprovalsClicks& clicks) {
    for (const LiveHidRow& row : rows) {
        // Both the "live" prefix and the instance id are pushed, so a device listed in more than
        // one section still gets distinct widget ids.
        ImGui::PushID("live");
        ImGui::PushID(row.instance_id.data(), row.instance_id.data() + row.instance_id.size());
        device_lines(palette, row.friendly_name, row.vid, row.pid, row.instance_id, palette.danger);
        ui_kit::warning_label(palette, live_hid_text(row.denied, row.error), palette.danger);
        const RowButton retry = outlined_button(palette, "RETRY", palette.danger, palette.decision_button_width);
        // A denied live device has only RETRY in the third place; the APPROVE and DENY places stay
        // empty dummies.
        if (row.denied) {
            button_row(palette, {}, {}, {retry, &clicks.retry}, row.instance_id);
        } else {
            // Waiting for approval: the examiner may decide at once.
            const auto decide = approval_buttons(palette);
            button_row(palette, {decide[0], &clicks.approve}, {decide[1], &clicks.deny}, {retry, &clicks.retry},
                       row.instance_id);
        }
        ui_kit::add_space(palette.space_tight);
        ui_kit::separator_line(palette);
        ImGui::PopID();
        ImGui::PopID();
    }
}

void disabled_rows(const Palette& palette, const std::vector<DisabledHidRow>& rows, PendingApprovalsClicks& clicks) {
    // With no disabled devices, not even the caption or the explanatory text is drawn.
    if (rows.empty()) return;
    ui_kit::add_space(palette.space_sm);
    ui_kit::section_caption(palette, "DISABLED WHEN THIS RUN STARTED");
    ui_kit::add_space(palette.space_xs);
    ui_kit::label(RichText("Human-input devices that were already disabled at the start. ENABLE lets one run; "
                           "APPROVE also stores its approval.")
                      .size(palette.size_caption)
                      .colour(palette.text_secondary)
                      .wrap());
    for (const DisabledHidRow& row : rows) {
        ImGui::PushID("disabled");
        ImGui::PushID(row.instance_id.data(), row.instance_id.data() + row.instance_id.size());
        device_lines(palette, row.friendly_name, row.vid, row.pid, row.instance_id, palette.text);
        if (row.error) ui_kit::warning_label(palette, *row.error, palette.danger);
        // APPROVE here queues into approve_disabled, not approve, and the DENY place stays empty.
        const auto approve = approval_buttons(palette)[0];
        button_row(palette, {approve, &clicks.approve_disabled}, {},
                   {outlined_button(palette, "ENABLE", palette.text_secondary, palette.decision_button_width),
                    &clicks.enable_disabled},
                   row.instance_id);
        ui_kit::add_space(palette.space_tight);
        ui_kit::separator_line(palette);
        ImGui::PopID();
        ImGui::PopID();
    }
}

}  // namespace

// Absent ids print as 0000. A uint16_t needs at most four hex digits, so the text never exceeds 17
// characters plus the terminator. For example, vid 0x1A2B with no pid gives "VID:1A2B PID:0000".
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
    // The status line is shown even when the store is unavailable, above that warning.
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
    // The selector returns nullopt when no button was clicked, leaving clicks.mode empty.
    clicks.mode = hid_mode_selector(palette, model.mode);
    return clicks;
}

std::string hold_time_text(std::uint64_t ms) {
    // For example, 12 gives "Disabled 12 ms after Windows announced it".
    return "Disabled " + std::to_string(ms) + " ms after Windows announced it";
}

std::string live_hid_text(bool denied, std::string_view error) {
    return std::string(denied ? "LIVE - denied, but disabling it failed: "
                              : "LIVE - waiting for approval, but disabling it failed: ") +
           std::string(error);
}

PendingApprovalsClicks pending_approvals_card(const Palette& palette, const PendingApprovalsModel& model) {
    PendingApprovalsClicks clicks;
    ui_kit::section_caption(palette, "PENDING APPROVALS");
    ui_kit::add_space(palette.space_xs);
    // Live devices, which still work, come first, above the held ones.
    live_rows(palette, model.live, clicks);
    // The empty message depends only on the held and live lists; disabled devices below it do not
    // count.
    if (model.rows.empty() && model.live.empty()) {
        ui_kit::label(
            RichText("No pending HID approvals.").size(palette.size_body).italics().colour(palette.text_muted));
    }
    for (const PendingHidRow& row : model.rows) {
        // Only the instance id is pushed here, while live and disabled rows add their own prefix,
        // so equal ids in different sections do not collide.
        ImGui::PushID(row.instance_id.data(), row.instance_id.data() + row.instance_id.size());
        device_lines(palette, row.friendly_name, row.vid, row.pid, row.instance_id, palette.text);
        pending_approval_row(palette, row, clicks);
        ui_kit::add_space(palette.space_tight);
        ui_kit::separator_line(palette);
        ImGui::PopID();
    }
    disabled_rows(palette, model.disabled, clicks);
    return clicks;
}

HidGuardViewClicks hid_guard_view(const Palette& palette, const HidGuardViewModel& model) {
    HidGuardViewClicks clicks;
    // card returns whatever its lambda returns, so each card's clicks come back through it.
    clicks.guard = ui_kit::card(palette, [&] { return hid_guard_card(palette, model.guard); });
    ui_kit::add_space(palette.space_sm);
    clicks.pending = ui_kit::card(palette, [&] { return pending_approvals_card(palette, model.pending); });
    ui_kit::add_space(palette.space_sm);
    return clicks;
}

}  // namespace mwb::app::views
