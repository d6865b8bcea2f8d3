/*
 * Draws the PROTECTION POSTURE card from top to bottom: the caption; a headline row with a dot,
 * the headline text and right-placed badges; an explanation padded to a fixed height; the arm and
 * panic buttons; then the optional lockdown error, the notice, the store lines and the status
 * line. Every look is chosen from PostureModel alone and nothing is kept between frames.
 * posture_card returns the two button clicks, and the panic click is dropped while a lockdown
 * change is busy.
 */
#include "views/posture_card.hpp"

#include <imgui.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "ui_kit/layout.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::BadgeKind;
using ui_kit::ButtonLook;
using ui_kit::ButtonStyle;
using ui_kit::Color32;
using ui_kit::Palette;
using ui_kit::RichText;

// The kind picks the look ui_kit::status_badge gives the badge; the text is both measured for the
// row and drawn.
struct Badge {
    BadgeKind kind;
    std::string_view text;
};

// The headline's badges, right to left: PANIC ACTIVE at the far right while
// the lockdown is on, then ARMED or DISARMED.
std::vector<Badge> posture_badges(const PostureModel& model) {
    std::vector<Badge> badges;
    // The first badge pushed is placed first by row.right, so with the lockdown on and armed the
    // vector is {PANIC ACTIVE, ARMED} and PANIC ACTIVE lands at the far right.
    if (model.lockdown) badges.push_back({BadgeKind::Warning, "PANIC ACTIVE"});
    badges.push_back(model.armed ? Badge{BadgeKind::Success, "ARMED"} : Badge{BadgeKind::Neutral, "DISARMED"});
    return badges;
}

void posture_state_badge(const Palette& palette, const std::vector<Badge>& badges, ui_kit::Row& row) {
    for (const Badge& badge : badges) {
        // The size is given to row.right before the badge is drawn, so the row can position the
        // cursor for it.
        row.right(ui_kit::status_badge_size(badge.text));
        ui_kit::status_badge(palette, badge.kind, badge.text);
    }
}

}  // namespace

std::string posture_headline_text(const PostureModel& model) {
    // Disarmed wins: not_read_only is ignored then. Armed with not_read_only 2 gives "ARMED - 2
    // disk(s) not read-only"; armed with 0 gives the active text.
    if (!model.armed) return "DISARMED - per-device blocking inactive";
    if (model.not_read_only != 0) return "ARMED - " + std::to_string(model.not_read_only) + " disk(s) not read-only";
    return "ARMED - per-device write blocking active";
}

namespace {

void posture_headline(const Palette& palette, const PostureModel& model) {
    // Armed with a disk left writable, the headline says so in the danger colour.
    const Color32 colour = !model.armed               ? palette.text_secondary
                           : model.not_read_only != 0 ? palette.danger
                                                      : palette.success;
    // The dot is filled when armed and hollow when disarmed, in the same colour as the headline.
    const RichText dot = RichText(model.armed ? "\u25CF" : "\u25CB").size(palette.size_title).strong().colour(colour);
    const RichText headline = RichText(posture_headline_text(model)).size(palette.size_heading).strong().colour(colour);
    const std::vector<Badge> badges = posture_badges(model);
    const ImVec2 dot_size = ui_kit::measure(dot);
    const ImVec2 headline_size = ui_kit::measure(headline);
    // The row height is the tallest of the dot, the headline and every badge, so each item fits
    // the row.
    float height = std::max(dot_size.y, headline_size.y);
    for (const Badge& badge : badges) height = std::max(height, ui_kit::status_badge_size(badge.text).y);

    ui_kit::Row row(height);
    row.next(dot_size);
    ui_kit::label(dot);
    row.space(palette.space_xs);
    row.next(headline_size);
    ui_kit::label(headline);
    // The badges are placed with row.right rather than row.next, so they go to the row's right
    // side, not straight after the headline text.
    posture_state_badge(palette, badges, row);
}

// Disarmed gives a filled accent button, "ARM PROTECTION" in dark text; armed gives a
// card-coloured outlined "DISARM". Its last ButtonStyle flag is fixed at true, where the panic
// button passes !busy.
ButtonLook arm_button(const Palette& palette, bool armed) {
    return {RichText(armed ? "DISARM" : "ARM PROTECTION")
                .size(palette.size_emphasis)
                .strong()
                .colour(armed ? palette.text : ui_kit::rgb(0x06, 0x18, 0x05)),
            ButtonStyle{armed ? palette.card : palette.accent,
                        ui_kit::Stroke{1.0f, armed ? palette.border : palette.accent}, palette.radius_sm,
                        ImVec2(palette.action_button_width, palette.action_button_height), true}};
}

ButtonLook panic_button(const Palette& palette, bool lockdown, bool busy) {
    // Busy takes priority over the lockdown: busy with the lockdown on still reads "Working...".
    // With the lockdown on, the button is filled in the danger colour and the text is dark.
    return {RichText(busy       ? "Working..."
                     : lockdown ? "DISABLE PANIC LOCKDOWN"
                                : "PANIC LOCKDOWN (NEW DISKS)")
                .size(palette.size_body)
                .strong()
                .colour(lockdown ? ui_kit::rgb(0x20, 0x06, 0x06) : palette.danger),
            ButtonStyle{lockdown ? palette.danger : palette.card, ui_kit::Stroke{1.0f, palette.danger},
                        palette.radius_sm, ImVec2(palette.action_button_width, palette.panic_button_height), !busy}};
}

PostureClicks posture_buttons(const Palette& palette, const PostureModel& model) {
    PostureClicks clicks;
    const ButtonLook arm = arm_button(palette, model.armed);
    const ButtonLook panic = panic_button(palette, model.lockdown, model.lockdown_busy);
    // The arm and panic buttons have different configured heights, so the row takes the larger.
    ui_kit::Row row(std::max(arm.size().y, panic.size().y));
    row.next(arm.size());
    clicks.toggle_armed = arm.draw(palette, "arm-button").clicked;
    row.space(palette.space_md);
    row.next(panic.size());
    const ui_kit::Response response = panic.draw(palette, "panic-button");
    // A click reported while busy is discarded, so a second lockdown request is not raised while
    // one is running.
    clicks.toggle_lockdown = response.clicked && !model.lockdown_busy;
    // The hover text is not shown while busy, when the button reads "Working...".
    if (!model.lockdown_busy)
        ui_kit::hover_text(response,
                           "Sets the global registry write-protect for new USB disks; a disk attached now stays as "
                           "it is until it is re-plugged or blocked. Use only when per-device blocking is "
                           "insufficient. Survives until cleared.");
    return clicks;
}

// What arming means now. Disarmed under the panic lockdown, new devices are
// kept read-only by the global write-protect, so the card says so.
std::string_view posture_explanation(bool armed, bool lockdown) {
    // Armed takes priority: armed with the lockdown on still shows the armed text.
    if (armed)
        return "When a USB mass-storage device is detected, Marrowby immediately calls "
               "IOCTL_DISK_SET_DISK_ATTRIBUTES on the physical disk to set DISK_ATTRIBUTE_READ_ONLY and reads it "
               "back; a volume Windows mounted before the block is dismounted so that it remounts read-only. The "
               "timing of every block is captured in the signed audit log.";
    if (lockdown)
        return "The global PANIC LOCKDOWN keeps new USB storage devices read-only through the registry "
               "write-protect. Per-device blocking is inactive: switch to ARMED to block each disk at the "
               "physical-disk level with its timing in the signed audit log.";
    return "New USB devices will mount with read-write access. Switch to ARMED before inserting evidence drives. "
           "Per-device manual blocking is still available below.";
}

RichText explanation_text(const Palette& palette, bool armed, bool lockdown) {
    return RichText(posture_explanation(armed, lockdown)).size(palette.size_body).colour(palette.text_secondary).wrap();
}

// The explanation, in the height of the tallest of its texts: arming,
// disarming or the lockdown never move the buttons below it.
void posture_explanation_lines(const Palette& palette, const PostureModel& model) {
    // The width is floored at 1 so measuring never wraps at zero or negative width, for example
    // when the region has collapsed.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    float tallest = 0.0f;
    // All four armed/lockdown texts are measured at the current width, so the tallest holds
    // whatever state comes next.
    for (const bool armed : {false, true}) {
        for (const bool lockdown : {false, true})
            tallest = std::max(tallest, ui_kit::measure(explanation_text(palette, armed, lockdown), width).y);
    }
    const RichText shown = explanation_text(palette, model.armed, model.lockdown);
    ui_kit::label(shown);
    // The shortfall is added as space: with a tallest of 80 and a shown text of 60, 20 is added,
    // so the buttons keep the same y across state changes.
    ui_kit::add_space(tallest - ui_kit::measure(shown, width).y);
}

}  // namespace

PostureClicks posture_card(const Palette& palette, const PostureModel& model) {
    ui_kit::section_caption(palette, "PROTECTION POSTURE");
    ui_kit::add_space(palette.space_xs);
    posture_headline(palette, model);
    ui_kit::add_space(palette.space_sm);
    posture_explanation_lines(palette, model);
    ui_kit::add_space(palette.space_md);
    // The buttons are drawn before the optional messages, so a message appearing or going away
    // never moves them.
    const PostureClicks clicks = posture_buttons(palette, model);
    if (model.lockdown_error) {
        ui_kit::add_space(palette.space_sm);
        ui_kit::warning_label(palette, *model.lockdown_error, palette.danger);
    }
    if (model.notice) {
        ui_kit::add_space(palette.space_sm);
        ui_kit::warning_label(palette, *model.notice, palette.warning);
    }
    // Each store line gets its own label, failures in danger and the others in warning; an empty
    // vector draws nothing.
    for (const PostureModel::StoreLine& line : model.store_statuses) {
        ui_kit::add_space(palette.space_sm);
        ui_kit::warning_label(palette, line.text, line.failure ? palette.danger : palette.warning);
    }
    ui_kit::add_space(palette.space_tight);
    // The status line is drawn on every frame, even when it is empty, and wraps at the card width.
    ui_kit::label(RichText(model.status_line).size(palette.size_caption).colour(palette.text_muted).wrap());
    return clicks;
}

}  // namespace mwb::app::views
