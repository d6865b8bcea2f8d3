// The TOPOLOGY view: header card, tree pane and details pane.
#include "views/topology_view.hpp"

#include "views/view_texts.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/unicode.hpp"
#include "ui_kit/click_hold.hpp"
#include "ui_kit/icons.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "ui_kit/layout.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::card;
using ui_kit::centre_next;
using ui_kit::Color32;
using ui_kit::Palette;
using ui_kit::px;
using ui_kit::RichText;
using ui_kit::Row;
using ui_kit::string_field;

// Formats an id as exactly four upper-case hexadecimal digits, zero-padded: 0x46D gives "046D". A
// 16-bit value never needs more than four digits, so the eight-byte buffer always holds the digits
// and the terminator.
std::string hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
    return buf;
}

// A small pill tag whose right edge is at `right_x`, centred on `cy`;
// returns its left edge.
float paint_row_tag(ImDrawList* painter, float right_x, float cy, std::string_view text, Color32 text_colour,
                    std::optional<Color32> outline, Color32 fill, float font_size) {
    const RichText rich = RichText(text).size(font_size).colour(text_colour);
    const ImVec2 size = ui_kit::measure(rich);
    // The pill is the text's width plus 12 points wide and its height plus 4 points tall, centred
    // on `cy`. The text starts 6 points in, so it sits evenly between the two ends.
    const ImVec2 min(right_x - size.x - px(12.0f), cy - (size.y + px(4.0f)) * 0.5f);
    const ImVec2 max(right_x, cy + (size.y + px(4.0f)) * 0.5f);
    // A fill with zero alpha, such as `ui_kit::transparent`, draws no background. Without an
    // outline, the pill has no border.
    if (fill.a != 0) painter->AddRectFilled(min, max, ui_kit::toolkit_colour(fill), px(7.0f));
    if (outline) painter->AddRect(min, max, ui_kit::toolkit_colour(*outline), px(7.0f), 0, 1.0f);
    ui_kit::draw_text(painter, ImVec2(min.x + px(6.0f), cy - size.y * 0.5f), rich);
    return min.x;
}

// Draws `text` left-aligned at x, vertically centred on cy.
void paint_centred_y(ImDrawList* painter, float x, float cy, const RichText& text) {
    ui_kit::draw_text(painter, ImVec2(x, cy - ui_kit::measure(text).y * 0.5f), text);
}

// Stands in for every row at or below `kTreeDepthLimit`: a warning glyph and a line naming the
// limit, both in the warning colour.
void depth_limit_row(const Palette& palette, int depth) {
    ui_kit::TextLayout layout;
    layout.runs.push_back(
        {std::string(ui_kit::icons::warning), palette.size_caption, ui_kit::FontFamily::Phosphor, palette.warning});
    layout.runs.push_back({"  Tree depth limit (" + std::to_string(kTreeDepthLimit) + ") exceeded - subtree truncated",
                           palette.size_caption, ui_kit::FontFamily::Proportional, palette.warning});
    const ImVec2 size = ui_kit::measure(layout);
    Row row(size.y);
    // The row's first cell is empty space of `depth` indents, so the warning lines up with the
    // rows it replaces.
    row.next(ImVec2(static_cast<float>(depth) * palette.tree_indent, 0.0f));
    row.next(size);
    ui_kit::label(layout);
}

// Holds what every recursive `render_tree_row` call shares, all by reference. The filter, state
// and palette are only read; `clicks` is the one place the walk writes to. The context is built on
// the stack of `topology_tree_pane` and must not outlive it.
struct TreeRowContext {
    const Palette& palette;
    const std::optional<std::string>& filter;
    const TopologyViewState& state;
    TopologyViewClicks& clicks;
};

// Draws one node's row and then, if it is unfolded, its children one indent deeper.
// `tree_row_fate` decides first whether the node is drawn, replaced, skipped or spliced out. All
// input comes back through `ctx.clicks` and changes no state in this frame.
void render_tree_row(const TreeRowContext& ctx, const TreeNode& node, int depth) {
    const Palette& palette = ctx.palette;
    switch (tree_row_fate(node, depth, ctx.filter, ctx.state)) {
        case TreeRowFate::DepthLimit:
            depth_limit_row(palette, depth);
            return;
        case TreeRowFate::Hidden:
            return;
        case TreeRowFate::HubHidden:
            // A hidden hub's children take its place at the hub's own depth, so they get its
            // indentation. `count_rows` recurses the same way.
            for (const TreeNode& child : node.children) render_tree_row(ctx, child, depth);
            return;
        case TreeRowFate::Drawn:
            break;
    }
    const UsbDeviceInfo& info = node.info;

    auto fold = ctx.state.expanded.find(info.id);
    // A node with no entry in `expanded` counts as unfolded, so new devices appear open.
    const bool expanded = fold == ctx.state.expanded.end() || fold->second;
    const bool selected = ctx.state.selected == info.id;
    const bool has_children = !node.children.empty();

    // Scoping by the instance id makes "##fold" and "##row" distinct for each device. It also keys
    // them to the device rather than its position, so a row that moves keeps its widget identity.
    ImGui::PushID(info.id.data(), info.id.data() + info.id.size());
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float row_height = palette.tree_row_height;
    const ImVec2 bottom(top.x + width, top.y + row_height);
    // Off-screen rows skip all widgets and painting. The dummy keeps the scroll height and the
    // positions of later rows exact. The node's children are still walked after this branch.
    if (!ImGui::IsRectVisible(top, bottom)) {
        // Off screen: only its space.
        ImGui::Dummy(ImVec2(width, row_height));
    } else {
        // The indentation of the depth plus a 6-point margin. The toggle sits at `x0`, the kind
        // icon at `x0 + 20` and the label at `x0 + 42`.
        const float x0 = top.x + static_cast<float>(depth) * palette.tree_indent + px(6.0f);
        const float cy = top.y + row_height * 0.5f;
        const float toggle = px(14.0f);
        // The fold toggle first, so that it takes the pointer before the row.
        bool toggle_hovered = false;
        if (has_children) {
            ImGui::SetCursorScreenPos(ImVec2(x0, cy - toggle * 0.5f));
            if (ImGui::InvisibleButton("##fold", ImVec2(toggle, toggle)))
                ctx.clicks.folds.emplace_back(info.id, !expanded);
            toggle_hovered = ImGui::IsItemHovered();
            // The cursor goes back to the row's top-left so that the row button below covers the
            // whole row, under the toggle as well.
            ImGui::SetCursorScreenPos(top);
        }
        // A device arriving or leaving moves the rows below it: a row that
        // moved, appeared or came to stand for another device is not
        // selected until it has stood still a moment, so that the actions
        // beside it are never offered for a device the examiner did not aim at.
        // A held row is drawn as the kit draws a held button: disabled.
        const bool waits = ui_kit::click_hold_waits(ImGui::GetID("##row"));
        if (waits) ImGui::BeginDisabled();
        const bool pressed = ImGui::InvisibleButton("##row", ImVec2(width, row_height));
        // Hover is read even while the row is held disabled. This lets the tooltip show, while the
        // highlight below is suppressed through `row.waiting`.
        const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
        const bool active = ImGui::IsItemActive();
        if (waits) ImGui::EndDisabled();
        const ui_kit::Response row =
            ui_kit::hold_moved_click(ui_kit::Response{pressed, hovered, active, top, bottom}, info.id);
        if (row.clicked) ctx.clicks.select = info.id;
        ImDrawList* painter = ImGui::GetWindowDrawList();
        auto colour = [&](Color32 c) { return ui_kit::toolkit_colour(c); };

        if (selected) {
            // A selected row gets the dim accent fill and a 2-point accent bar on its left edge.
            // The hover fill is not drawn on top of a selection.
            painter->AddRectFilled(top, bottom, colour(palette.accent_dim), px(4.0f));
            painter->AddRectFilled(top, ImVec2(top.x + px(2.0f), bottom.y), colour(palette.accent));
        } else if (hovered && !row.waiting) {
            painter->AddRectFilled(top, bottom, colour(palette.card), px(4.0f));
        }
        if (has_children) {
            const RichText glyph = ui_kit::icon_text(expanded ? ui_kit::icons::caret_down : ui_kit::icons::caret_right,
                                                     toggle_hovered ? palette.text : palette.text_secondary, px(12.0f));
            const ImVec2 g = ui_kit::measure(glyph);
            ui_kit::draw_text(painter, ImVec2(x0 + (toggle - g.x) * 0.5f, cy - g.y * 0.5f), glyph);
        }
        const Color32 icon_colour = selected        ? palette.accent
                                    : info.disabled ? palette.text_muted
                                                    : palette.text_secondary;
        paint_centred_y(painter, x0 + px(20.0f), cy, ui_kit::icon_text(kind_icon(info.kind), icon_colour, px(16.0f)));

        const float label_x = x0 + px(42.0f);
        float reserve = 0.0f;
        // Room is kept at the right for the tags: 88 points for the VID:PID tag and 76 for
        // DISABLED, plus an 8-point gap when there is either tag. With both, the label stops at
        // `bottom.x - 164 - 8 - 8 = bottom.x - 180`; with neither, at `bottom.x - 8`.
        if (info.vid && info.pid) reserve += px(88.0f);
        if (info.disabled) reserve += px(76.0f);
        const float limit =
            std::max(bottom.x - (reserve > 0.0f ? reserve + px(8.0f) : 0.0f) - px(8.0f), label_x + px(20.0f));
        const float size = palette.size_button;
        // The clip rectangle guarantees the label cannot spill into the tags, even if `fit_text`
        // leaves it slightly too wide.
        painter->PushClipRect(ImVec2(label_x, top.y), ImVec2(limit, bottom.y), true);
        paint_centred_y(
            painter, label_x, cy,
            ui_kit::fit_text(
                RichText(device_title(info)).size(size).colour(info.disabled ? palette.text_muted : palette.text),
                limit - label_x)
                .text);
        painter->PopClipRect();

        // Tags are laid out right to left. The VID:PID tag ends 6 points from the row's right
        // edge, and DISABLED ends 4 points left of it, because `paint_row_tag` returns the left
        // edge.
        float right_x = bottom.x - px(6.0f);
        if (info.vid && info.pid) {
            right_x = paint_row_tag(painter, right_x, cy, hex4(*info.vid) + ":" + hex4(*info.pid),
                                    palette.text_secondary, palette.border, ui_kit::transparent, palette.size_note) -
                      px(4.0f);
        }
        if (info.disabled) {
            paint_row_tag(painter, right_x, cy, "DISABLED", ui_kit::white, std::nullopt, palette.danger,
                          palette.size_note);
        }
        // The tooltip shows only while the pointer is on the row and not on the fold toggle. The
        // `Response` is built just for hover, with no click.
        if (!info.description.empty())
            ui_kit::hover_text(ui_kit::Response{false, hovered && !toggle_hovered, false, top, bottom},
                               shown_trimmed(info.description));
    }
    ImGui::PopID();

    // Recursion happens after `PopID`, so children push their own ids at the same level rather
    // than nested under the parent. A folded node's children are not drawn at all.
    if (has_children && expanded) {
        for (const TreeNode& child : node.children) render_tree_row(ctx, child, depth + 1);
    }
}

// --- tree pane -------------------------------------------------------------------------

void topology_toolbar(const Palette& palette, const TopologyViewState& state, TopologyViewClicks& clicks) {
    // Only the horizontal spacing between toolbar items changes; the vertical spacing keeps the
    // style's value.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(palette.space_sm, ImGui::GetStyle().ItemSpacing.y));
    const ImGuiStyle& style = ImGui::GetStyle();
    // Mirrors ImGui's checkbox layout: a square frame the height of a frame, the inner spacing,
    // then the label's width.
    auto checkbox_size = [&](const char* text) {
        return ImVec2(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(text).x,
                      ImGui::GetFrameHeight());
    };
    const ImVec2 refresh_size = ui_kit::icon_text_button_size(palette, ui_kit::icons::arrow_clockwise, "Refresh");
    const float row_height = std::max(px(ui_kit::interact_height), ImGui::GetFrameHeight());
    // The search field takes what the controls leave, at least 140 points;
    // where that does not fit, the field has a line of its own above them.
    const float available = ImGui::GetContentRegionAvail().x;
    const float controls =
        checkbox_size("Show disabled").x + checkbox_size("Show hubs").x + refresh_size.x + 3.0f * palette.space_sm;
    // For example, with 600 points available and 360 of controls, the field gets 240 on the same
    // line. With 480 available, 120 is under 140, so the field takes the full 480 on its own line.
    const bool one_line = available - controls >= px(140.0f);
    const float field_width = one_line ? available - controls : std::max(available, 1.0f);
    {
        std::optional<Row> field_line;
        field_line.emplace(row_height);
        field_line->next(ImVec2(field_width, ImGui::GetFrameHeight()));
        ImGui::SetNextItemWidth(field_width);
        // The field edits a copy, so the state stays read-only. New text travels only through
        // `clicks.filter`.
        std::string filter = state.filter;
        if (string_field("##topology-filter", "Search...", filter)) clicks.filter = std::move(filter);
        // On two lines, the field's `Row` is destroyed and a fresh one is emplaced for the
        // controls. On one line, the controls continue the field's `Row`.
        if (!one_line) field_line.reset();
        Row& row = one_line ? *field_line : field_line.emplace(row_height);
        row.next(checkbox_size("Show disabled"));
        bool show_disabled = state.show_disabled;
        if (ImGui::Checkbox("Show disabled", &show_disabled)) clicks.show_disabled = show_disabled;
        row.next(checkbox_size("Show hubs"));
        bool show_hubs = state.show_hubs;
        if (ImGui::Checkbox("Show hubs", &show_hubs)) clicks.show_hubs = show_hubs;
        row.next(ImVec2(refresh_size.x, px(ui_kit::interact_height)));
        const ui_kit::Response refresh = ui_kit::icon_text_button(palette, ui_kit::icons::arrow_clockwise, "Refresh");
        if (refresh.clicked) clicks.actions.refresh = true;
        ui_kit::hover_text(refresh, "Re-enumerate the USB bus.");
    }
    ImGui::PopStyleVar();
}

void topology_tree_pane(const Palette& palette, const TopologyViewModel& model, TopologyViewClicks& clicks) {
    const TopologyViewState& state = *model.state;
    ui_kit::add_space(palette.space_xs);
    topology_toolbar(palette, state, clicks);
    ui_kit::add_space(palette.space_xs);
    ui_kit::separator_line(palette);
    ui_kit::add_space(palette.space_xs);

    // The filter is folded once per frame and shared by every row's test.
    const std::optional<std::string> filter = prepared_filter(state.filter);
    // `EndChild` is called whether or not `BeginChild` returned true, as ImGui requires.
    if (ImGui::BeginChild("##tree-rows", ImVec2(0.0f, 0.0f), false)) {
        if (model.tree->empty()) {
            ui_kit::add_space(palette.space_lg);
            const RichText first =
                RichText("No USB devices enumerated.").size(palette.size_body).colour(palette.text_secondary);
            centre_next(ui_kit::measure(first).x);
            ui_kit::label(first);
            ui_kit::add_space(palette.space_xs);
            const RichText second =
                RichText("Click Refresh to re-scan the bus.").size(palette.size_caption).colour(palette.text_muted);
            centre_next(ui_kit::measure(second).x);
            ui_kit::label(second);
        } else {
            // With zero item spacing, rows stack exactly `tree_row_height` apart, the same height
            // the culling test assumes.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
            const TreeRowContext ctx{palette, filter, state, clicks};
            for (const TreeNode& root : *model.tree) render_tree_row(ctx, root, 0);
            ImGui::PopStyleVar();
        }
    }
    ImGui::EndChild();
}

// --- details pane ------------------------------------------------------------------------

void details_row(const Palette& palette, std::string_view label, std::string_view value) {
    const RichText name = RichText(label).size(palette.size_caption).colour(palette.text_secondary);
    const RichText text = RichText(value).size(palette.size_body).colour(palette.text);
    const ImVec2 name_size = ui_kit::measure(name);
    const ImVec2 cell(palette.details_label_width, palette.details_row_height);
    Row row(cell.y);
    row.next(cell);
    // The cursor is moved by half the spare width and height of the cell to centre the label in
    // it.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + (cell.x - name_size.x) * 0.5f,
                                     ImGui::GetCursorScreenPos().y + (cell.y - name_size.y) * 0.5f));
    ui_kit::label(name);
    row.next(ui_kit::measure(text));
    ui_kit::label(text);
}

void device_details_grid(const Palette& palette, const TreeNode& node) {
    const UsbDeviceInfo& info = node.info;
    {
        const RichText icon = ui_kit::icon_text(kind_icon(info.kind), palette.accent, palette.size_button + px(5.0f));
        const RichText kind = RichText(kind_label(info.kind)).size(palette.size_button).strong().colour(palette.accent);
        // The row is as tall as the tallest of the icon, the kind label and a DISABLED badge. Its
        // height stays the same whether or not the badge is drawn.
        Row row(std::max({ui_kit::measure(icon).y, ui_kit::measure(kind).y, ui_kit::status_badge_size("DISABLED").y}));
        row.next(ui_kit::measure(icon));
        ui_kit::label(icon);
        row.next(ui_kit::measure(kind));
        ui_kit::label(kind);
        if (info.disabled) {
            row.space(px(4.0f));
            row.next(ui_kit::status_badge_size("DISABLED"));
            ui_kit::status_badge(palette, ui_kit::BadgeKind::Danger, "DISABLED");
        }
    }
    ui_kit::add_space(px(4.0f));
    ui_kit::label(RichText(device_title(info)).size(palette.size_section).strong().colour(palette.text).wrap());
    ui_kit::add_space(px(8.0f));
    const std::pair<std::string_view, std::string> rows[] = {
        {"Manufacturer", shown_trimmed(info.manufacturer)},
        {"Description", shown_trimmed(info.description)},
        {"Bus reported", shown_trimmed(info.bus_reported)},
        {"Serial", shown_trimmed(info.serial)},
        {"Port", shown_trimmed(info.location)},
        {"VID:PID", details_vid_pid(info)},
    };
    // Fields with an empty value are left out entirely. "VID:PID" is skipped only when neither id
    // is known.
    for (const auto& [label, value] : rows) {
        if (!value.empty()) details_row(palette, label, value);
    }
    ui_kit::add_space(px(4.0f));
    ui_kit::label(RichText("Instance ID").size(palette.size_caption).colour(palette.text_secondary));
    // A fresh copy each frame: it can be selected and copied, never changed.
    std::string copy = info.id;
    ImGui::PushFont(ui_kit::font_for(ui_kit::FontFamily::Monospace, palette.size_body));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    string_field("##instance-id", "", copy, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopFont();
}

// Lays out this node's buttons from `device_action_buttons` in order, wrapping as needed. A click
// stores the node's instance id in the matching slot of `actions`.
void actions_panel(const Palette& palette, const TreeNode& node, TopologyActions& actions) {
    ui_kit::section_caption(palette, "ACTIONS");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(4.0f), px(4.0f)));
    // The right edge is taken once, before any button, so each wrap test compares against the same
    // limit.
    const float right_edge = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    bool first = true;
    const bool hid_kind = node.info.kind == UsbDeviceKind::Hid || node.info.kind == UsbDeviceKind::Keyboard ||
                          node.info.kind == UsbDeviceKind::Mouse;
    for (DeviceButton b : device_action_buttons(node.info.kind, node.info.disabled)) {
        // "Approve as HID" is always the primary button. "Enable" is primary only for devices that
        // are not human-input kinds. A disabled keyboard therefore shows a primary "Approve as
        // HID" and an outline "Enable".
        const bool primary = b == DeviceButton::ApproveAsHid || (b == DeviceButton::Enable && !hid_kind);
        std::string_view text = b == DeviceButton::Restart        ? "Restart"
                                : b == DeviceButton::ApproveAsHid ? "Approve as HID"
                                : b == DeviceButton::Disable      ? "Disable"
                                                                  : "Enable";
        // Wrap before a button that would not fit on the line.
        const float width = std::max(ui_kit::measure(RichText(text).size(palette.size_button)).x + px(24.0f),
                                     px(primary ? 120.0f : 118.0f));
        if (!first) {
            ImGui::SameLine();
            // `SameLine` is tried first. If the next button would pass the right edge, `NewLine`
            // starts a fresh line instead.
            if (ImGui::GetCursorScreenPos().x + width > right_edge) ImGui::NewLine();
        }
        first = false;
        // The buttons act on the selected device: one that moved, appeared or
        // came to stand for another device takes no click until it has stood
        // still a moment.
        const ui_kit::Response r = ui_kit::hold_moved_click(
            primary ? ui_kit::primary_button(palette, text) : ui_kit::outline_button(palette, text), node.info.id);
        // Every `DeviceButton` value has a case below, so `slot` is always set before it is used.
        std::optional<std::string>* slot = nullptr;
        std::string_view hover;
        switch (b) {
            case DeviceButton::Restart:
                slot = &actions.restart;
                hover = node.info.kind == UsbDeviceKind::Hub ? "Restart this hub and re-enumerate children."
                                                             : "Restart this device.";
                break;
            case DeviceButton::ApproveAsHid:
                slot = &actions.approve_as_hid;
                hover = "Mark this device as a trusted human input device.";
                break;
            case DeviceButton::Disable:
                slot = &actions.disable;
                hover = "Disable in Device Manager.";
                break;
            case DeviceButton::Enable:
                slot = &actions.enable;
                hover = "Re-enable in Device Manager.";
                break;
        }
        ui_kit::hover_text(r, hover);
        if (r.clicked) *slot = node.info.id;
    }
    ImGui::PopStyleVar();
}

void topology_details_pane(const Palette& palette, const TopologyViewModel& model, TopologyActions& actions) {
    const TopologyViewState& state = *model.state;
    // With no selection, or with a selected id not found in the tree within the depth limit, only
    // the placeholder card is shown.
    const TreeNode* node = state.selected ? find_node(*model.tree, *state.selected) : nullptr;
    if (node) {
        card(palette, [&] { device_details_grid(palette, *node); });
        ui_kit::add_space(palette.space_sm);
        card(palette, [&] { actions_panel(palette, *node, actions); });
    } else {
        card(palette, [&] {
            ui_kit::label(
                RichText("Select a device to see actions.").size(palette.size_body).colour(palette.text_secondary));
        });
    }
}

}  // namespace

// --- texts and tests of the rows ------------------------------------------------------------

std::string_view kind_icon(UsbDeviceKind kind) {
    namespace ic = ui_kit::icons;
    // Kinds with no icon of their own, such as serial ports, smartcards and wireless devices, get
    // the generic info glyph.
    switch (kind) {
        case UsbDeviceKind::Hub:
            return ic::tree_structure;
        case UsbDeviceKind::MassStorage:
            return ic::shield;
        case UsbDeviceKind::Hid:
            return ic::fingerprint;
        case UsbDeviceKind::Keyboard:
            return ic::keyboard;
        case UsbDeviceKind::Mouse:
            return ic::mouse;
        case UsbDeviceKind::Audio:
            return ic::speaker_high;
        case UsbDeviceKind::Image:
            return ic::camera;
        case UsbDeviceKind::Printer:
            return ic::printer;
        case UsbDeviceKind::Network:
            return ic::wifi_high;
        default:
            return ic::info;
    }
}

std::string_view kind_label(UsbDeviceKind kind) {
    switch (kind) {
        case UsbDeviceKind::Hub:
            return "Hub";
        case UsbDeviceKind::MassStorage:
            return "Mass storage";
        case UsbDeviceKind::Hid:
            return "HID";
        case UsbDeviceKind::Keyboard:
            return "Keyboard";
        case UsbDeviceKind::Mouse:
            return "Mouse";
        case UsbDeviceKind::Audio:
            return "Audio";
        case UsbDeviceKind::Image:
            return "Image";
        case UsbDeviceKind::Printer:
            return "Printer";
        case UsbDeviceKind::Network:
            return "Network";
        case UsbDeviceKind::SerialPort:
            return "Serial";
        case UsbDeviceKind::Smartcard:
            return "Smartcard";
        case UsbDeviceKind::Wireless:
            return "Wireless";
        case UsbDeviceKind::VendorSpecific:
            return "Vendor-specific";
        case UsbDeviceKind::Unknown:
            // `Unknown`, and any value outside the listed enumerators, falls through to "Unknown".
            break;
    }
    return "Unknown";
}

namespace {

// The friendly name, else the description, else `fallback`.
std::string_view named_or(const UsbDeviceInfo& info, std::string_view fallback) {
    // The returned view points into `info` or into `fallback`. It is only valid while whichever of
    // them it came from is alive.
    if (!info.friendly_name.empty()) return info.friendly_name;
    if (!info.description.empty()) return info.description;
    return fallback;
}

}  // namespace

std::string device_title(const UsbDeviceInfo& info) { return shown_trimmed(named_or(info, "USB Device")); }

// The same as `device_title`, except that a device with no name or description falls back to its
// kind's label rather than "USB Device".
std::string hid_device_title(const UsbDeviceInfo& info) { return shown_trimmed(named_or(info, kind_label(info.kind))); }

std::string topology_failure_line(const TopologyFailure& failure) {
    // The device text is trimmed for display, and the failure text is appended unchanged after ":
    // ".
    return shown_trimmed(failure.device) + ": " + failure.text;
}

std::string details_vid_pid(const UsbDeviceInfo& info) {
    // With only a vendor id of 0x1234 the result is "1234:----". With neither id it is empty,
    // which hides the details row.
    if (info.vid && info.pid) return hex4(*info.vid) + ":" + hex4(*info.pid);
    if (info.vid) return hex4(*info.vid) + ":----";
    if (info.pid) return "----:" + hex4(*info.pid);
    return {};
}

// A substring test against the case-folded friendly name, description and manufacturer. The
// serial, location and instance id are not searched. `filter` must already be folded, or
// upper-case input would never match.
bool node_matches(const UsbDeviceInfo& info, std::string_view filter) {
    if (filter.empty()) return true;
    for (const std::string* text : {&info.friendly_name, &info.description, &info.manufacturer}) {
        if (unicode::fold_case(*text).find(filter) != std::string::npos) return true;
    }
    return false;
}

// Tests only the node's descendants, not the node itself. The search stops at `kTreeDepthLimit`,
// so a match below the limit, which would only show as the depth-limit row, keeps no ancestor
// visible.
bool subtree_matches(const TreeNode& node, std::string_view filter, int depth) {
    if (filter.empty()) return true;
    if (depth >= kTreeDepthLimit) return false;
    for (const TreeNode& child : node.children) {
        if (node_matches(child.info, filter) || subtree_matches(child, filter, depth + 1)) return true;
    }
    return false;
}

std::optional<std::string> prepared_filter(std::string_view typed) {
    std::string folded = unicode::fold_case(typed);
    // An empty result becomes "no filter", so `tree_row_fate` skips the match tests rather than
    // matching every node.
    if (folded.empty()) return std::nullopt;
    return folded;
}

TreeRowFate tree_row_fate(const TreeNode& node, int depth, const std::optional<std::string>& filter,
                          const TopologyViewState& state) {
    // The order of the tests decides the fate. The depth limit wins over everything. Next, a node
    // is filtered out only if neither it nor any descendant matches. Then a disabled node is
    // hidden together with its subtree. Only after those does a hub become `HubHidden`, so a
    // disabled hub, while disabled devices are hidden, disappears with all its children.
    if (depth >= kTreeDepthLimit) return TreeRowFate::DepthLimit;
    const UsbDeviceInfo& info = node.info;
    // Children sit one level deeper, so the subtree search starts at `depth + 1`. A node at depth
    // 31 has no descendant that can keep it.
    if (filter && !node_matches(info, *filter) && !subtree_matches(node, *filter, depth + 1))
        return TreeRowFate::Hidden;
    if (info.disabled && !state.show_disabled) return TreeRowFate::Hidden;
    if (info.is_hub && !state.show_hubs) return TreeRowFate::HubHidden;
    return TreeRowFate::Drawn;
}

namespace {

// Walks the tree exactly as `render_tree_row` does, but ignores folding, so folded children still
// count. Depth-limit rows and hidden nodes count as nothing.
void count_rows(const TreeNode& node, int depth, const std::optional<std::string>& filter,
                const TopologyViewState& state, ShownRows& rows) {
    switch (tree_row_fate(node, depth, filter, state)) {
        case TreeRowFate::DepthLimit:
        case TreeRowFate::Hidden:
            return;
        case TreeRowFate::HubHidden:
            ++rows.hidden_hubs;
            for (const TreeNode& child : node.children) count_rows(child, depth, filter, state, rows);
            return;
        case TreeRowFate::Drawn:
            ++rows.devices;
            for (const TreeNode& child : node.children) count_rows(child, depth + 1, filter, state, rows);
            return;
    }
}

}  // namespace

ShownRows count_shown_rows(const std::vector<TreeNode>& forest, const TopologyViewState& state,
                           const std::optional<std::string>& filter) {
    ShownRows rows;
    for (const TreeNode& root : forest) count_rows(root, 0, filter, state, rows);
    return rows;
}

// For example, 1 device and 2 hidden hubs give "1 device, 2 hubs hidden". No devices gives "0
// devices", and the hub part appears only when at least one hub is hidden.
std::string shown_rows_text(const ShownRows& rows) {
    std::string text = std::to_string(rows.devices) + (rows.devices == 1 ? " device" : " devices");
    if (rows.hidden_hubs != 0)
        text += ", " + std::to_string(rows.hidden_hubs) + (rows.hidden_hubs == 1 ? " hub hidden" : " hubs hidden");
    return text;
}

// The first match in depth-first order wins if ids repeat. Nodes at depth 32 or deeper are never
// returned, matching what the tree can draw.
const TreeNode* find_node(const std::vector<TreeNode>& nodes, std::string_view id, int depth) {
    if (depth >= kTreeDepthLimit) return nullptr;
    for (const TreeNode& node : nodes) {
        if (node.info.id == id) return &node;
        if (const TreeNode* found = find_node(node.children, id, depth + 1)) return found;
    }
    return nullptr;
}

// A hub gets only Restart, whether or not it is disabled. A disabled mouse gets Approve as HID
// then Enable. An enabled mass-storage device gets Disable then Restart.
std::vector<DeviceButton> device_action_buttons(UsbDeviceKind kind, bool disabled) {
    const DeviceButton toggle = disabled ? DeviceButton::Enable : DeviceButton::Disable;
    switch (kind) {
        case UsbDeviceKind::Hub:
            return {DeviceButton::Restart};
        case UsbDeviceKind::Hid:
        case UsbDeviceKind::Keyboard:
        case UsbDeviceKind::Mouse:
            return {DeviceButton::ApproveAsHid, toggle};
        default:
            return {toggle, DeviceButton::Restart};
    }
}

// --- the cards ---------------------------------------------------------------------------

namespace {

void topology_header_panel(const Palette& palette, const TopologyViewModel& model) {
    constexpr std::string_view caption = "USB TOPOLOGY";
    // The count is of the rows the tree shows, and names the hubs it hides.
    const RichText count =
        RichText(shown_rows_text(count_shown_rows(*model.tree, *model.state, prepared_filter(model.state->filter))))
            .size(palette.size_caption)
            .colour(palette.text_secondary);
    const ImVec2 caption_box = ui_kit::measure(RichText(caption).size(palette.size_caption));
    {
        Row row(std::max(caption_box.y, ui_kit::measure(count).y));
        row.next(caption_box);
        ui_kit::section_caption(palette, caption);
        row.right(ui_kit::measure(count));
        ui_kit::label(count);
    }
    // A rescan error appears under the caption in the danger colour, before any failed-action
    // lines.
    if (model.tree_error) {
        ui_kit::warning_label(palette, *model.tree_error, palette.danger);
    }
    // Each failed action keeps its line until it is mended.
    if (model.failures) {
        for (const TopologyFailure& f : *model.failures) {
            ui_kit::warning_label(palette, topology_failure_line(f), palette.danger);
        }
    }
}

TopologyViewClicks topology_card(const Palette& palette, const TopologyViewModel& model) {
    TopologyViewClicks clicks;
    // The panes reach down to the bottom of the visible area, less the card's
    // bottom margin and the space after it; a window too small for the least
    // height scrolls.
    const float height = std::max(ImGui::GetContentRegionAvail().y - palette.card_margin_y - palette.space_sm - 1.0f,
                                  palette.topology_card_height);
    const float available = ImGui::GetContentRegionAvail().x;
    float tree_width = 0.62f * available;
    // The tree pane gets 62% of the width, 620 of 1000 points, but never less than
    // `tree_pane_min_width`. A NaN width, which `std::max` would pass through, falls back to that
    // minimum.
    tree_width =
        std::isnan(tree_width) ? palette.tree_pane_min_width : std::max(tree_width, palette.tree_pane_min_width);

    ImGui::BeginChild("##topology-tree", ImVec2(tree_width, height), false);
    topology_tree_pane(palette, model, clicks);
    ImGui::EndChild();
    // Zero-offset `SameLine` calls put the tree pane, the 1-point divider and the details pane
    // edge to edge. The line is painted directly, and the `Dummy` reserves its width so the
    // details pane starts after it.
    ImGui::SameLine(0.0f, 0.0f);
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(strip, ImVec2(strip.x, strip.y + height),
                                        ui_kit::toolkit_colour(palette.border), 1.0f);
    ImGui::Dummy(ImVec2(1.0f, height));
    ImGui::SameLine(0.0f, 0.0f);
    // The padding is pushed before `BeginChild` and popped after `EndChild`.
    // `AlwaysUseWindowPadding` makes this borderless child apply it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(palette.space_sm, palette.space_sm));
    ImGui::BeginChild("##topology-details", ImVec2(0.0f, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    topology_details_pane(palette, model, clicks.actions);
    ImGui::EndChild();
    ImGui::PopStyleVar();
    return clicks;
}

}  // namespace

TopologyViewClicks topology_view(const Palette& palette, const TopologyViewModel& given) {
    // A model without a forest or a state shows an empty bus.
    static const std::vector<TreeNode> no_tree;
    static const TopologyViewState no_state;
    // The model is copied so that null pointers can be replaced by the static empties without
    // touching the caller's model. The statics live for the whole program, so the pointers stay
    // valid.
    TopologyViewModel model = given;
    if (!model.tree) model.tree = &no_tree;
    if (!model.state) model.state = &no_state;
    // The header card only displays. All clicks come from the topology card and are returned after
    // both cards are drawn.
    card(palette, [&] { topology_header_panel(palette, model); });
    ui_kit::add_space(palette.space_sm);
    TopologyViewClicks clicks = card(palette, [&] { return topology_card(palette, model); });
    ui_kit::add_space(palette.space_sm);
    return clicks;
}

}  // namespace mwb::app::views
