// The REPORT view's card: caption, paragraph, the three field rows, the
// export button and the message line.
#include "views/report_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string_view>

#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "views/layout.hpp"
#include "views/window_views.hpp"

namespace mwb::app::views {
namespace {

using ui_kit::ButtonStyle;
using ui_kit::Palette;
using ui_kit::RichText;

constexpr float folder_field_width = 360.0f;
// A single-line field without a width of its own is as wide as the
// toolkit's default text field.
constexpr float default_field_width = 280.0f;
constexpr float label_size = 11.0f;

// A row: the label, then a single-line text field bound to `text`; `after`
// draws what follows the field on the row.
template <class After>
void field_row(const Palette& palette, std::string_view label, const char* id, std::string& text, const char* hint,
               float width, After&& after, ImVec2 after_size) {
    const RichText caption = RichText(label).size(label_size).colour(palette.text_secondary);
    const ImVec2 caption_box = ui_kit::measure(caption);
    const float field_height = ImGui::GetFrameHeight();
    Row row(std::max({caption_box.y, field_height, after_size.y}));
    row.next(caption_box);
    ui_kit::label(caption);
    row.next(ImVec2(width, field_height));
    ImGui::SetNextItemWidth(width);
    if (hint != nullptr) {
        ImGui::InputTextWithHint(id, hint, &text);
    } else {
        ImGui::InputText(id, &text);
    }
    if (after_size.x > 0.0f) {
        row.next(after_size);
        after();
    }
}

}  // namespace

ReportClicks report_view(const Palette& palette, ReportForm& form, const ReportModel& model) {
    return card(palette, [&] {
        ReportClicks clicks;
        ui_kit::section_caption(palette, "EXPORT FORENSIC REPORT");
        ui_kit::add_space(palette.space_xs);
        ui_kit::label(RichText(report_paragraph).size(label_size).colour(palette.text_secondary).wrap());
        ui_kit::add_space(palette.space_sm);

        const RichText browse_text = RichText("BROWSE...").size(palette.size_button);
        const ButtonStyle browse_style{};
        field_row(
            palette, "Output folder:", "##report-folder", form.report_folder, "C:\\Cases\\CASE-2026-0451",
            folder_field_width,
            [&] { clicks.browse = ui_kit::button(palette, browse_text, browse_style, "report-browse").clicked; },
            ui_kit::button_size(browse_text, browse_style));
        field_row(palette, "Case label:", "##report-case", form.case_label, nullptr, default_field_width, [] {},
                  ImVec2());
        field_row(palette, "Operator:", "##report-operator", form.operator_label, nullptr, default_field_width, [] {},
                  ImVec2());

        ui_kit::add_space(10.0f);
        const RichText export_text =
            RichText("EXPORT REPORT").size(palette.size_button).strong().colour(ui_kit::rgb(0x06, 0x18, 0x05));
        const ButtonStyle export_style{palette.accent, ui_kit::Stroke{1.0f, palette.accent}, palette.radius_sm,
                                       ImVec2(200.0f, 32.0f), true};
        clicks.export_report = ui_kit::button(palette, export_text, export_style, "report-export").clicked;

        if (model.report_status) {
            ui_kit::add_space(6.0f);
            ui_kit::label(RichText(*model.report_status).size(label_size).colour(palette.text).wrap());
        }
        return clicks;
    });
}

}  // namespace mwb::app::views
