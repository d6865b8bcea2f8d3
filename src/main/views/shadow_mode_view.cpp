// The SHADOW MODE view's three cards.
#include "views/shadow_mode_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <string_view>

#include "common/ascii.hpp"
#include "ui_kit/click_hold.hpp"
#include "ui_kit/layout.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::app::views {

namespace {

using ui_kit::ButtonLook;
using ui_kit::ButtonStyle;
using ui_kit::Color32;
using ui_kit::Palette;
using ui_kit::RichText;
using ui_kit::Row;

// Only Running and SystemImDisk count as usable. Staged, NotInstalled and Error hide the Unmount
// buttons, and they replace the mount card's disk list with a warning.
bool usable(ShadowDriverState s) { return s == ShadowDriverState::Running || s == ShadowDriverState::SystemImDisk; }

// A status line's text paired with its colour. driver_status_look builds it and driver_card draws
// it.
struct StatusLook {
    std::string text;
    Color32 colour;
};

// Maps the driver state to the status line. The version is spliced in only for Running and
// SystemImDisk, so driver_version "2.1" on Running reads "...active (v2.1)". The error text is
// spliced in only for Error.
StatusLook driver_status_look(const Palette& palette, const ShadowModeViewModel& model) {
    switch (model.driver) {
        case ShadowDriverState::NotInstalled:
            // NotInstalled breaks out of the switch and takes the final return.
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
    // Reached by NotInstalled and by any enum value the switch does not name.
    return {"Driver not installed - click INSTALL to register Marrowby's bundled copy", palette.text_secondary};
}

// A button with the theme's own look and a coloured label.
ButtonLook plain_button(std::string_view text, float size, Color32 colour, bool enabled = true) {
    // The style stays at its defaults apart from the enabled flag, so every plain button shares
    // the theme's look and differs only in label size and colour.
    ButtonStyle style;
    style.enabled = enabled;
    return {RichText(text).size(size).colour(colour), style};
}

// Draws the driver row. Each click written to clicks is ANDed with the same condition that enabled
// its button, so a click on a disabled button never reaches the caller.
void driver_buttons(const Palette& palette, const ShadowModeViewModel& model, ShadowModeViewClicks& clicks) {
    // The labels are checked in order, and busy wins. During an installation the button reads
    // "Installing..." even when the driver is already usable.
    const std::string_view install_text = model.driver_busy      ? "Installing..."
                                          : usable(model.driver) ? "REINSTALL DRIVER"
                                                                 : "INSTALL DRIVER";
    // idle gates all three buttons, so nothing new starts while an installation or a worker action
    // runs.
    const bool idle = !model.driver_busy && !model.action_running;
    const ButtonLook install{
        RichText(install_text).size(palette.size_body).strong().colour(ui_kit::rgb(0x06, 0x18, 0x05)),
        ButtonStyle{palette.accent, std::nullopt, palette.radius_sm,
                    ImVec2(palette.install_button_width, palette.install_button_height), idle}};
    const ButtonLook refresh = plain_button("REFRESH", palette.size_caption, palette.accent, idle);
    // ours is true only for the bundled driver's own states. An upstream copy (SystemImDisk) gets
    // no uninstall button.
    const bool ours = model.driver == ShadowDriverState::Running || model.driver == ShadowDriverState::Staged;
    // Removing the driver under listed virtual disks would strand them.
    const bool can_uninstall = idle && model.mounts.empty();
    const ButtonLook uninstall = plain_button("UNINSTALL OURS", palette.size_caption, palette.danger, can_uninstall);

    // The row is as tall as its tallest drawn button. The uninstall button joins the max only when
    // it will be placed.
    float height = std::max(install.size().y, refresh.size().y);
    if (ours) height = std::max(height, uninstall.size().y);
    Row row(height);
    row.next(install.size());
    // The && idle repeats the enabled check, so clicks.install stays false whatever the widget
    // reports.
    clicks.install = install.draw(palette, "install-driver").clicked && idle;
    row.next(refresh.size());
    clicks.refresh = refresh.draw(palette, "refresh-driver").clicked && idle;
    if (ours) {
        row.next(uninstall.size());
        const ui_kit::Response response = uninstall.draw(palette, "uninstall-driver");
        clicks.uninstall = response.clicked && can_uninstall;
        // The tooltip covers only the mount-list reason. When the button is disabled just because
        // the driver is busy, no tooltip appears.
        if (!model.mounts.empty()) ui_kit::hover_text(response, "Unmount the virtual disks listed below first.");
    }
}

// Draws the caption, the explanation, the status line, an optional build note, the buttons, and
// finally any shadow_status in the danger colour.
void driver_card(const Palette& palette, const ShadowModeViewModel& model, ShadowModeViewClicks& clicks) {
    ui_kit::section_caption(palette, "SHADOW MODE - MARROWBY NATIVE");
    ui_kit::add_space(palette.space_xs);
    ui_kit::label(RichText("Mount evidence drives via Marrowby's bundled virtual-disk driver (ImDisk, "
                           "public-domain license). The virtual disk presents itself to Windows read-only: nothing "
                           "written through it reaches the physical disk.")
                      .size(palette.size_caption)
                      .colour(palette.text_secondary)
                      .wrap());
    ui_kit::add_space(palette.space_sm);
    // The status look is computed before drawing so its text and colour come from the same switch
    // arm.
    const StatusLook status = driver_status_look(palette, model);
    ui_kit::label(RichText(status.text).size(palette.size_body).colour(status.colour).wrap());
    if (model.stand_in_payloads) {
        ui_kit::label(RichText("This build carries no real driver: its driver files are stand-ins.")
                          .size(palette.size_caption)
                          .colour(palette.warning)
                          .wrap());
    }
    ui_kit::add_space(palette.space_tight);
    driver_buttons(palette, model, clicks);
    // shadow_status, when set, follows the buttons with its own gap.
    if (model.shadow_status) {
        ui_kit::add_space(palette.space_tight);
        ui_kit::warning_label(palette, *model.shadow_status, palette.danger);
    }
}

// The mount and unmount buttons act on the disk of their row. A disk that
// arrives, leaves or is mounted moves the rows below it: a button that moved,
// appeared or came to stand for another disk takes no click until it has
// stood still a moment.
void mounts_card(const Palette& palette, const ShadowModeViewModel& model, ShadowModeViewClicks& clicks) {
    ui_kit::section_caption(palette, "ACTIVE SHADOW MOUNTS");
    ui_kit::add_space(palette.space_xs);
    // With no mounts this shows the placeholder and returns, and clicks.unmounts stays empty.
    if (model.mounts.empty()) {
        ui_kit::label(RichText("No shadow mounts active. Mount a USB disk from the panel below.")
                          .size(palette.size_body)
                          .italics()
                          .colour(palette.text_muted));
        return;
    }
    // Without a usable driver the rows list text only. Each row's height then falls back to the
    // text's height, because the button term becomes 0.
    const bool can_unmount = usable(model.driver);
    for (const ShadowMountRow& mount : model.mounts) {
        // The device number scopes the widget IDs, so every row's "unmount" button gets a distinct
        // ID. PopID at the end of the loop balances it.
        ImGui::PushID(static_cast<int>(mount.device_number));
        // The line reads "ImDisk<n> -> <source>  letter:<point or (none)>  mode:<mode_text>".
        const RichText text = RichText("ImDisk" + std::to_string(mount.device_number) + " -> " + mount.source +
                                       "  letter:" + mount.mount_point.value_or("(none)") + "  mode:" + mount.mode_text)
                                  .monospace()
                                  .size(palette.size_caption)
                                  .colour(palette.text_secondary);
        const ButtonLook unmount = plain_button("Unmount", palette.size_caption, palette.text, !model.action_running);
        // The height is the larger of the text and, only when drawn, the button.
        Row row(std::max(ui_kit::measure(text).y, can_unmount ? unmount.size().y : 0.0f));
        row.next(ui_kit::measure(text));
        ui_kit::label(text);
        if (can_unmount) {
            row.next(unmount.size());
            // The hold key names device number and source together, e.g. "ImDisk3 <source>". A
            // different key at the same spot counts as the button standing for another disk.
            const ui_kit::Response response = ui_kit::hold_moved_click(
                unmount.draw(palette, "unmount"), "ImDisk" + std::to_string(mount.device_number) + " " + mount.source);
            // The action_running check repeats the disabled state. Requests append in click order.
            if (response.clicked && !model.action_running) {
                clicks.unmounts.push_back({mount.device_number, mount.source});
            }
        }
        ImGui::PopID();
    }
}

// Lists each connected source. A row shows either a Mount button or a note saying why that disk is
// not offered, never both.
void mount_card(const Palette& palette, const ShadowModeViewModel& model, ShadowModeViewClicks& clicks) {
    ui_kit::section_caption(palette, "MOUNT A USB DISK READ-ONLY");
    ui_kit::add_space(palette.space_xs);
    ui_kit::label(RichText(std::string(mount_card_note)).size(palette.size_caption).colour(palette.text_muted).wrap());
    ui_kit::add_space(palette.space_tight);
    // Without a usable driver, the card shows the warning and stops before listing any source.
    if (!usable(model.driver)) {
        ui_kit::warning_label(palette, "Install the driver above before mounting.", palette.warning);
        return;
    }
    if (model.sources.empty()) {
        ui_kit::label(
            RichText("No USB disks currently connected.").size(palette.size_body).italics().colour(palette.text_muted));
        return;
    }
    for (const MountSource& source : model.sources) {
        // Two ID levels, the device key text then the disk number, keep rows distinct even when
        // two sources share one of the two.
        ImGui::PushID(source.key.text_form().c_str());
        ImGui::PushID(static_cast<int>(source.disk_number));
        const RichText text =
            RichText(source.prefix + " : " + source.description).size(palette.size_caption).colour(palette.text);
        // Builds the physical-drive path, e.g. disk_number 2 gives \\.\PhysicalDrive2. It is
        // compared case-insensitively with each mount's source to find an existing mount of this
        // disk.
        const std::string physical = "\\\\.\\PhysicalDrive" + std::to_string(source.disk_number);
        const auto mounted = std::find_if(model.mounts.begin(), model.mounts.end(), [&](const ShadowMountRow& m) {
            return equals_ignore_ascii_case(m.source, physical);
        });
        std::optional<RichText> note;
        // The notes are checked in order: disk 0 is refused first even if it is listed as mounted,
        // then an existing mount, then in_use. Any note replaces the button, so that source cannot
        // be clicked.
        if (source.disk_number == 0) {
            note = RichText("(refused: system disk)").size(palette.size_note).colour(palette.danger);
        } else if (mounted != model.mounts.end()) {
            note = RichText("(already mounted as ImDisk" + std::to_string(mounted->device_number) + " @ " +
                            mounted->mount_point.value_or("(no letter)") + ")")
                       .size(palette.size_note)
                       .colour(palette.warning);
        } else if (source.in_use) {
            note = RichText("(a virtual disk of it may exist - see the mounts above)")
                       .size(palette.size_note)
                       .colour(palette.warning);
        }
        const ButtonLook mount =
            plain_button("Shadow mount RO", palette.size_caption, palette.text, !model.action_running);
        // When a note replaces the button, the row's height uses the note, not the unused button.
        const float height = std::max(ui_kit::measure(text).y, note ? ui_kit::measure(*note).y : mount.size().y);
        Row row(height);
        row.next(ui_kit::measure(text));
        ui_kit::label(text);
        if (note) {
            row.next(ui_kit::measure(*note));
            ui_kit::label(*note);
        } else {
            row.next(mount.size());
            // The hold key is the device key text plus "#" and the disk number, so a new disk
            // landing on this row's button holds the click.
            const ui_kit::Response response = ui_kit::hold_moved_click(
                mount.draw(palette, "mount"), source.key.text_form() + " #" + std::to_string(source.disk_number));
            // Mount requests carry the key and disk number and append in click order.
            if (response.clicked && !model.action_running) {
                clicks.mounts.push_back({source.key, source.disk_number});
            }
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

}  // namespace

// Defined here for the extern in the header, and drawn as the mount card's caption note.
const std::string_view mount_card_note =
    "Note: this version makes read-only virtual disks only: programs writing to one get write-protected errors. "
    "While mounted, the physical disk is offline, which keeps Windows from mounting its volumes but does not stop "
    "a program from writing to it; only its read-only attribute (BLOCKED on DEVICES) does that. On unmount a disk "
    "that was offline before stays offline; any other comes back online, read-only first when its row is BLOCKED "
    "or the blocker is ARMED, writable otherwise.";

// Draws the three cards in a fixed order into one clicks value. The unmount list is therefore
// filled before the mount list within a frame. Space follows every card, including the last.
ShadowModeViewClicks shadow_mode_view(const Palette& palette, const ShadowModeViewModel& model) {
    ShadowModeViewClicks clicks;
    ui_kit::card(palette, [&] { driver_card(palette, model, clicks); });
    ui_kit::add_space(palette.space_sm);
    ui_kit::card(palette, [&] { mounts_card(palette, model, clicks); });
    ui_kit::add_space(palette.space_sm);
    ui_kit::card(palette, [&] { mount_card(palette, model, clicks); });
    ui_kit::add_space(palette.space_sm);
    return clicks;
}

}  // namespace mwb::app::views
