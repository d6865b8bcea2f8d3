#pragma once
// The SHADOW MODE view's model, built from the App's shadow part and its
// connected disks, and its clicks applied through the App's actions.

#include <vector>

#include "app/app.hpp"
#include "app/disk_rows.hpp"
#include "views/shadow_mode_view.hpp"

namespace mwb::frame {

namespace views = app::views;

views::ShadowModeViewModel shadow_mode_view_model(const app::App& app);

// The disks to offer, one per row in key order (disks unplugged during the
// run too): the description joins the row's model, "serial {}" and drive
// with " · ", else "USB device on disk {}"; the prefix is the drive, else
// "disk {}".
std::vector<views::MountSource> mount_source_labels(const app::DiskRows& rows);

// In this order: install, refresh, uninstall, the unmounts as clicked (then
// one listing), the mounts as clicked.
void apply_shadow_mode_clicks(app::App& app, const views::ShadowModeViewClicks& clicks);

}  // namespace mwb::frame
