/*
 * Draws the HOW IT WORKS card from top to bottom: the caption, a bold lead line, the four numbered
 * steps from kSteps, a separator, the panic lockdown note, and the audit log note when the model
 * carries a path. Each step is placed by hand: its number comes first, and its title and body sit
 * in a column to the right of it. Each note is a Row of two rich texts measured ahead of drawing.
 * Nothing is kept between frames; what is drawn depends only on the palette and HowItWorksModel.
 */
#include "views/how_it_works_card.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "ui_kit/layout.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::Palette;
using ui_kit::RichText;

// The title and body are both handed to ui_kit::help_step_item, which draws the title line and the
// text under it.
struct Step {
    std::string_view title;
    std::string_view body;
};

// The array size must match the number of entries. how_it_works_card numbers the steps by index
// starting at 1, so reordering the entries also renumbers them.
constexpr std::array<Step, 4> kSteps = {{
    {"Windows fires a PnP notification.",
     "Marrowby listens on a hidden message-only window via RegisterDeviceNotificationW."},
    {"Marrowby resolves the physical disk + hardware serial.",
     "IOCTL_STORAGE_GET_DEVICE_NUMBER + IOCTL_STORAGE_QUERY_PROPERTY."},
    {"If ARMED, the disk is switched read-only and read back.",
     "IOCTL_DISK_SET_DISK_ATTRIBUTES with DISK_ATTRIBUTE_READ_ONLY, then read back. A volume Windows mounted first "
     "is dismounted to remount read-only. Race-window timing recorded from the notification."},
    {"Every action is appended to a tamper-evident audit log.",
     "Hash-chained JSONL. Each entry signed and ed25519 signature slot reserved."},
}};

// A space of 4, the step's number, a space of 4, then the titled item in a
// column of its own; the number stands on the title's line.
void how_it_works_step(const Palette& palette, std::size_t number, const Step& step) {
    const RichText digits = RichText(std::to_string(number) + ".")
                                .style(ui_kit::TextStyle::Monospace)
                                .size(palette.size_body)
                                .strong()
                                .colour(palette.accent);
    // The start x and top y are read before anything is drawn, so the number and the column both
    // start at the same top and the number stands on the title's line.
    const float line_start = ImGui::GetCursorScreenPos().x;
    const float top = ImGui::GetCursorScreenPos().y;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorScreenPos(ImVec2(line_start + palette.space_xs, top));
    const ui_kit::Response number_label = ui_kit::label(digits);
    // The column starts at the number's right edge plus the item spacing plus space_xs, so a wider
    // number pushes the column right instead of overlapping it.
    ImGui::SetCursorScreenPos(ImVec2(number_label.max.x + spacing + palette.space_xs, top));
    // The group makes the title and body one item whose later lines start at the column's x rather
    // than back at the window's left edge.
    ImGui::BeginGroup();
    ui_kit::help_step_item(palette, step.title, step.body);
    ImGui::EndGroup();
}

// Two runs side by side after a space of space_xs.
void note_row(const Palette& palette, const RichText& lead, const RichText& text, std::string_view hover) {
    // Both runs are measured before drawing so the Row can be given the taller of the two heights
    // up front.
    const ImVec2 lead_size = ui_kit::measure(lead);
    const ImVec2 text_size = ui_kit::measure(text);
    ui_kit::Row row(std::max(lead_size.y, text_size.y));
    row.space(palette.space_xs);
    row.next(lead_size);
    ui_kit::label(lead);
    row.next(text_size);
    const ui_kit::Response response = ui_kit::label(text);
    // An empty hover string means no tooltip; the panic note passes {} and so has none.
    if (!hover.empty()) ui_kit::hover_text(response, hover);
}

void panic_vs_armed_note(const Palette& palette) {
    note_row(palette, RichText("PANIC LOCKDOWN").size(palette.size_caption).strong().colour(palette.danger),
             RichText("sets the global registry write-protect for new USB disks; attached disks stay as they are. "
                      "The sledgehammer; ARMED is the scalpel.")
                 .size(palette.size_caption)
                 .colour(palette.text_secondary),
             {});
}

void audit_trail_note(const Palette& palette, const std::string& path) {
    note_row(palette, RichText("AUDIT LOG").size(palette.size_caption).strong().colour(palette.accent),
             RichText(path).monospace().size(palette.size_caption).colour(palette.text_secondary),
             "Hash-chained JSONL audit trail. Use verify_chain() to validate integrity.");
}

}  // namespace

void how_it_works_card(const Palette& palette, const HowItWorksModel& model) {
    ui_kit::section_caption(palette, "HOW IT WORKS");
    ui_kit::add_space(palette.space_tight);
    ui_kit::label(RichText("When a USB device is plugged in:").size(palette.size_body).strong().colour(palette.text));
    for (std::size_t i = 0; i < kSteps.size(); ++i) how_it_works_step(palette, i + 1, kSteps[i]);
    ui_kit::add_space(palette.space_tight);
    ui_kit::separator_line(palette);
    ui_kit::add_space(palette.space_tight);
    panic_vs_armed_note(palette);
    // Without a path the card ends at the panic note, with no trailing space.
    if (model.audit_log_path) {
        ui_kit::add_space(palette.space_tight);
        audit_trail_note(palette, *model.audit_log_path);
    }
}

}  // namespace mwb::app::views
