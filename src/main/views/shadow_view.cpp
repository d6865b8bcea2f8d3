// The SHADOW MODE view's three cards.
#include "views/shadow_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <string_view>

#include "common/ascii.hpp"
#include "common/unicode.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"
#include "views/layout.hpp"
#include "views/window_views.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::ButtonStyle;
using ui_kit::Color32;
using ui_kit::Palette;
using ui_kit::RichText;

// Prefixes the text with a fixed symbol and two spaces. Both the shadow_status line and the
// missing-driver warning use it.
std::string warning_line(std::string_view text) { return "\u26A0  " + std::string(text); }

// Only Running and SystemImDisk count as usable. Every other state hides the Unmount buttons and
// the mount list.
bool usable(ShadowDriverState s) { return s == ShadowDriverState::Running || s == ShadowDriverState::SystemImDisk; }

struct StatusLook {
    std::string text;
    Color32 colour;
};

// Maps the driver state to its status line. The version appears only for Running and SystemImDisk,
// and the error text only for Error. NotInstalled falls through to the final return.
StatusLook driver_status_look(const Palette& palette, const ShadowModel& model) {
    switch (model.driver) {
        case ShadowDriverState::NotInstalled:
            break;
        case ShadowDriverState::Running:
            return {"Marrowby-bundled driver active (v" + model.driver_version + ")", palette.success};
        case ShadowDriverState::Staged:
            return {"Marrowby-bundled driver installed but service stopped", palette.warning};
        case ShadowDriverState::SystemImDisk:
            return {"Upstream ImDisk Toolkit detected (v" + model.driver_version +
                        ") - using it instead of bundling our copy",
                    palette.success};
        case ShadowDriverState::Error:
            return {"Driver detection failed: " + model.driver_error, palette.text_secondary};
    }
    // Reached by NotInstalled and by any value the switch does not name.
    return {"Driver not installed - click INSTALL to register Marrowby's bundled copy", palette.text_secondary};
}

// A button with the theme's own look and a coloured label.
struct PlainButton {
    RichText text;
    ButtonStyle style;
    ImVec2 size() const { return ui_kit::button_size(text, style); }
};

PlainButton plain_button(std::string_view text, float size, Color32 colour, bool enabled = true) {
    ButtonStyle style;
    style.enabled = enabled;
    return {RichText(text).size(size).colour(colour), style};
}

// In this row, install is gated only by driver_busy. Refresh is always enabled. Uninstall is
// enabled only while the mount list is empty.
void driver_buttons(const Palette& palette, const ShadowModel& model, ShadowClicks& clicks) {
    // Busy wins over state, so during an installation the label is "Installing..." even for a
    // usable driver.
    const std::string_view install_text = model.driver_busy ? "Installing..."
                                          : usable(model.driver) ? "REINSTALL DRIVER"
                                                                 : "INSTALL DRIVER";
    const PlainButton install{RichText(install_text).size(12.0f).strong().colour(ui_kit::rgb(0x06, 0x18, 0x05)),
                              ButtonStyle{palette.accent, std::nullopt, palette.radius_sm, ImVec2(170.0f, 28.0f),
                                          !model.driver_busy}};
    const PlainButton refresh = plain_button("REFRESH", 11.0f, palette.accent);
    // ours covers only the bundled driver's states. SystemImDisk gets no uninstall button.
    const bool ours = model.driver == ShadowDriverState::Running || model.driver == ShadowDriverState::Staged;
    // Removing the driver under listed virtual disks would strand them.
    const PlainButton uninstall = plain_button("UNINSTALL OURS", 11.0f, palette.danger, model.mounts.empty());

    // The row is as tall as the tallest button drawn. Uninstall counts only when it will be
    // placed.
    float height = std::max(install.size().y, refresh.size().y);
    if (ours) height = std::max(height, uninstall.size().y);
    Row row(height);
    row.next(install.size());
    // The && !model.driver_busy repeats the enabled state, so clicks.install stays false during an
    // installation.
    clicks.install = ui_kit::button(palette, install.text, install.style, "install-driver").clicked &&
                     !model.driver_busy;
    row.next(refresh.size());
    clicks.refresh = ui_kit::button(palette, refresh.text, refresh.style, "refresh-driver").clicked;
    if (ours) {
        row.next(uninstall.size());
        const ui_kit::Response response = ui_kit::button(palette, uninstall.text, uninstall.style, "uninstall-driver");
        // The click counts only while no mounts are listed, the same test that enabled the button.
        clicks.uninstall = response.clicked && model.mounts.empty();
        // The tooltip explains the disabled state only when mounts exist.
        if (!model.mounts.empty()) ui_kit::hover_text(response, "Unmount the virtual disks listed below first.");
    }
}

// Draws the caption, the explanation, the status line, an optional build note, the buttons, then
// any shadow_status as a warning line.
void driver_card(const Palette& palette, const ShadowModel& model, ShadowClicks& clicks) {
    ui_kit::section_caption(palette, "SHADOW MODE - MARROWBY NATIVE");
    ui_kit::add_space(4.0f);
    ui_kit::label(RichText("Mount evidence drives via Marrowby's bundled virtual-disk driver (ImDisk, "
                           "public-domain license). The virtual disk presents itself to Windows; the physical disk "
                           "stays bit-identical to its pre-mount state. Same architectural slot as hardware "
                           "write-blockers - all writes hit the virtual layer first.")
                      .size(11.0f)
                      .colour(palette.text_secondary)
                      .wrap());
    ui_kit::add_space(8.0f);
    const StatusLook status = driver_status_look(palette, model);
    ui_kit::label(RichText(status.text).size(12.0f).colour(status.colour).wrap());
    if (model.stand_in_payloads) {
        ui_kit::label(RichText("This build carries no real driver: its driver files are stand-ins.")
                          .size(11.0f)
                          .colour(palette.warning)
                          .wrap());
    }
    ui_kit::add_space(6.0f);
    driver_buttons(palette, model, clicks);
    if (model.shadow_status) {
        ui_kit::add_space(6.0f);
        ui_kit::label(RichText(warning_line(*model.shadow_status)).size(palette.size_body).colour(palette.danger).wrap());
    }
}

// With no mounts this shows the placeholder and returns without touching clicks.
void mounts_card(const Palette& palette, const ShadowModel& model, ShadowClicks& clicks) {
    ui_kit::section_caption(palette, "ACTIVE SHADOW MOUNTS");
    ui_kit::add_space(4.0f);
    if (model.mounts.empty()) {
        ui_kit::label(RichText("No shadow mounts active. Mount a USB disk from the panel below.")
                          .size(palette.size_body)
                          .italics()
                          .colour(palette.text_muted));
        return;
    }
    // Unmount buttons appear only with a usable driver. Otherwise the row height is the text's
    // alone.
    const bool can_unmount = usable(model.driver);
    for (const ShadowMountRow& mount : model.mounts) {
        // The device number scopes the row's widget IDs so every "unmount" ID is distinct. PopID
        // below balances it.
        ImGui::PushID(static_cast<int>(mount.device_number));
        const RichText text = RichText("ImDisk" + std::to_string(mount.device_number) + " -> " + mount.source +
                                       "  letter:" + mount.mount_point.value_or("(none)") + "  mode:" + mount.mode_text)
                                  .monospace()
                                  .size(11.0f)
                                  .colour(palette.text_secondary);
        const PlainButton unmount = plain_button("Unmount", 11.0f, palette.text);
        Row row(std::max(ui_kit::measure(text).y, can_unmount ? unmount.size().y : 0.0f));
        row.next(ui_kit::measure(text));
        ui_kit::label(text);
        if (can_unmount) {
            row.next(unmount.size());
            // Each click appends one request carrying device number and source, in click order.
            if (ui_kit::button(palette, unmount.text, unmount.style, "unmount").clicked) {
                clicks.unmounts.push_back({mount.device_number, mount.source});
            }
        }
        ImGui::PopID();
    }
}

// Offers each connected source. A row shows either a mount button or a note saying why that disk
// is not offered.
void mount_card(const Palette& palette, const ShadowModel& model, ShadowClicks& clicks) {
    ui_kit::section_caption(palette, "MOUNT A USB DISK READ-ONLY");
    ui_kit::add_space(4.0f);
    ui_kit::label(RichText("Note: this v1 supports ReadOnly virtual mounts only. Apps will get write-protected "
                           "errors. True CoW Shadow (writes accepted but redirected to a scratch file) requires "
                           "bundling devio.exe and lands in a follow-up slice. The physical disk is fully protected "
                           "either way.")
                      .size(11.0f)
                      .colour(palette.text_muted)
                      .wrap());
    ui_kit::add_space(6.0f);
    // Without a usable driver, the card shows the warning and lists no sources.
    if (!usable(model.driver)) {
        ui_kit::label(RichText(warning_line("Install the driver above before mounting."))
                          .size(palette.size_body)
                          .colour(palette.warning));
        return;
    }
    if (model.sources.empty()) {
        ui_kit::label(
            RichText("No USB disks currently connected.").size(palette.size_body).italics().colour(palette.text_muted));
        return;
    }
    for (const MountSource& source : model.sources) {
        // Two ID levels, key text then disk number, keep rows distinct when sources share one of
        // them.
        ImGui::PushID(source.key.text_form().c_str());
        ImGui::PushID(static_cast<int>(source.disk_number));
        const RichText text = RichText(source.prefix + " : " + source.description).size(11.0f).colour(palette.text);
        // For example, disk 2 gives \\.\PhysicalDrive2. It is matched case-insensitively against
        // each mount's source.
        const std::string physical = "\\\\.\\PhysicalDrive" + std::to_string(source.disk_number);
        const auto mounted = std::find_if(model.mounts.begin(), model.mounts.end(), [&](const ShadowMountRow& m) {
            return equals_ignore_ascii_case(m.source, physical);
        });
        std::optional<RichText> note;
        // Disk 0 is refused before the mounted check. Either note replaces the button, so such a
        // source cannot be clicked.
        if (source.disk_number == 0) {
            note = RichText("(refused: system disk)").size(10.0f).colour(palette.danger);
        } else if (mounted != model.mounts.end()) {
            note = RichText("(already mounted as ImDisk" + std::to_string(mounted->device_number) + " @ " +
                            mounted->mount_point.value_or("(no letter)") + ")")
                       .size(10.0f)
                       .colour(palette.warning);
        }
        const PlainButton mount = plain_button("Shadow mount RO", 11.0f, palette.text);
        // When a note stands in for the button, the row height uses the note's height.
        const float height = std::max(ui_kit::measure(text).y, note ? ui_kit::measure(*note).y : mount.size().y);
        Row row(height);
        row.next(ui_kit::measure(text));
        ui_kit::label(text);
        if (note) {
            row.next(ui_kit::measure(*note));
            ui_kit::label(*note);
        } else {
            row.next(mount.size());
            if (ui_kit::button(palette, mount.text, mount.style, "mount").clicked) {
                clicks.mounts.push_back({source.key, source.disk_number});
            }
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

}  // namespace

// Draws the three cards in a fixed order into one clicks value, with 8 points after each,
// including the last.
ShadowClicks shadow_mode_view(const Palette& palette, const ShadowModel& model) {
    ShadowClicks clicks;
    card(palette, [&] { driver_card(palette, model, clicks); });
    ui_kit::add_space(8.0f);
    card(palette, [&] { mounts_card(palette, model, clicks); });
    ui_kit::add_space(8.0f);
    card(palette, [&] { mount_card(palette, model, clicks); });
    ui_kit::add_space(8.0f);
    return clicks;
}

// Builds one MountSource per disk row, in the rows' iteration order. It trims model, serial and
// drive, drops empty parts, and joins the rest with a separator. For example, model " Stick ",
// serial "", drive "E:" keeps two parts: "Stick" and "E:".
std::vector<MountSource> mount_source_labels(const DiskRows& rows) {
    std::vector<MountSource> sources;
    for (const auto& [key, row] : rows) {
        std::vector<std::string> parts;
        if (auto m = unicode::trim_white_space(row.model); !m.empty()) parts.emplace_back(m);
        if (auto s = unicode::trim_white_space(row.serial); !s.empty()) parts.push_back("serial " + std::string(s));
        if (auto d = unicode::trim_white_space(row.drive); !d.empty()) parts.emplace_back(d);
        std::string description;
        for (const std::string& part : parts) {
            if (!description.empty()) description += " \u00B7 ";
            description += part;
        }
        // This is the fallback when all three fields are blank, e.g. disk 3 gives "USB device on
        // disk 3".
        if (description.empty()) description = "USB device on disk " + std::to_string(row.disk_number);
        // The prefix uses the untrimmed drive when it is non-empty, otherwise "disk N".
        std::string prefix = row.drive.empty() ? "disk " + std::to_string(row.disk_number) : row.drive;
        // in_use keeps its default false here.
        sources.push_back({key, row.disk_number, std::move(prefix), std::move(description)});
    }
    return sources;
}

}  // namespace mwb::app::views
