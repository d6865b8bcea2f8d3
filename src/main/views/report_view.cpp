// The REPORT view's card: caption, paragraph, the three field rows, the
// export button and the message line.
#include "views/report_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <string_view>

#include "ui_kit/layout.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::app::views {
namespace {

using ui_kit::ButtonLook;
using ui_kit::ButtonStyle;
using ui_kit::Palette;
using ui_kit::RichText;

// One field row: the label at caption size in `text_secondary`, then a
// single-line text field `width` wide showing `text` (or `hint` while it
// is empty), then `after` (an optional button). Returns the field's new
// text when the examiner changed it.
std::optional<std::string> field_row(const Palette& palette, std::string_view label, const char* id,
                                     const std::string& text, const char* hint, float width,
                                     const ButtonLook* after = nullptr, bool* after_clicked = nullptr,
                                     std::string_view after_id = {}) {
    const RichText caption = RichText(label).size(palette.size_caption).colour(palette.text_secondary);
    const ImVec2 caption_box = ui_kit::measure(caption);
    const float field_height = ImGui::GetFrameHeight();
    // The height covers the caption, one frame-height field and the after button when given;
    // without a button it counts as 0.
    ui_kit::Row row(std::max({caption_box.y, field_height, after ? after->size().y : 0.0f}));
    row.next(caption_box);
    ui_kit::label(caption);
    row.next(ImVec2(width, field_height));
    // The field edits a copy, so the model's text is left as it was; any change goes back to the
    // caller only as the return value.
    std::string edited = text;
    ImGui::SetNextItemWidth(width);
    // A null hint becomes an empty string, so the field shows no hint.
    const bool changed = ui_kit::string_field(id, hint ? hint : "", edited);
    // after_clicked must be non-null whenever after is given; it is written only in that case.
    if (after) {
        row.next(after->size());
        *after_clicked = after->draw(palette, after_id).clicked;
    }
    // changed alone is not enough. An edit that ends equal to the model's text returns nullopt, so
    // callers see only real changes.
    if (changed && edited != text) return edited;
    return std::nullopt;
}

}  // namespace

// ui_kit::card passes on the lambda's result, so the clicks gathered inside become the view's
// return value.
ReportViewClicks report_view(const Palette& palette, const ReportViewModel& model) {
    return ui_kit::card(palette, [&] {
        ReportViewClicks clicks;
        ui_kit::section_caption(palette, "EXPORT FORENSIC REPORT");
        ui_kit::add_space(palette.space_xs);
        ui_kit::label(RichText(report_paragraph).size(palette.size_caption).colour(palette.text_secondary).wrap());
        ui_kit::add_space(palette.space_sm);

        const ButtonLook browse{RichText("BROWSE...").size(palette.size_button), ButtonStyle{}};
        // The "##" ids keep the field's own label hidden in ImGui; the visible label is the
        // caption, and the browse click is written straight into clicks.browse.
        clicks.report_folder =
            field_row(palette, "Output folder:", "##report-folder", model.report_folder, "C:\\Cases\\CASE-2026-0451",
                      palette.folder_field_width, &browse, &clicks.browse, "report-browse");
        clicks.case_label =
            field_row(palette, "Case label:", "##report-case", model.case_label, nullptr, palette.text_field_width);
        clicks.operator_label = field_row(palette, "Operator:", "##report-operator", model.operator_label, nullptr,
                                          palette.text_field_width);

        ui_kit::add_space(palette.space_before_action);
        const ButtonLook export_button{
            RichText("EXPORT REPORT").size(palette.size_button).strong().colour(ui_kit::rgb(0x06, 0x18, 0x05)),
            ButtonStyle{palette.accent, ui_kit::Stroke{1.0f, palette.accent}, palette.radius_sm,
                        ImVec2(palette.export_button_width, palette.export_button_height), true}};
        // While export_progress holds a value, the bar and CANCEL take the place of EXPORT REPORT,
        // so export_report and cancel_export are never both set in one frame.
        if (model.export_progress) {
            // The export runs on its worker: a bar that follows it and CANCEL.
            const ButtonLook cancel{RichText("CANCEL").size(palette.size_button), ButtonStyle{}};
            // The bar takes CANCEL's height and the folder field's width, so it lines up with the
            // button and with the fields above.
            const float bar_height = cancel.size().y;
            ui_kit::Row row(bar_height);
            row.next(ImVec2(palette.folder_field_width, bar_height));
            // PlotHistogram is the colour ImGui fills a ProgressBar with. It is pushed just around
            // the bar so other widgets keep their colour.
            ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ui_kit::to_imgui_color(palette.accent, palette));
            ImGui::ProgressBar(*model.export_progress, ImVec2(palette.folder_field_width, bar_height));
            ImGui::PopStyleColor();
            row.next(cancel.size());
            clicks.cancel_export = cancel.draw(palette, "report-cancel").clicked;
        } else {
            clicks.export_report = export_button.draw(palette, "report-export").clicked;
        }

        if (model.report_status) {
            // Success maps to success and Danger maps to danger; any other tone uses the plain
            // text colour.
            const ui_kit::Color32 colour = model.status_tone == ReportStatusTone::Success  ? palette.success
                                           : model.status_tone == ReportStatusTone::Danger ? palette.danger
                                                                                           : palette.text;
            ui_kit::add_space(palette.space_tight);
            ui_kit::label(RichText(*model.report_status).size(palette.size_caption).colour(colour).wrap());
        }
        // The field entries stay empty unless the text changed this frame, and the button flags
        // stay false unless clicked.
        return clicks;
    });
}

}  // namespace mwb::app::views
