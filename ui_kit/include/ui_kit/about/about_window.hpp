#pragma once
// The About window: brand and version, the button that asks for the
// forensic-posture window, the update section (check, downloads page,
// self-update), the display time zone and the feature-request form.
//
// AboutState lives in the application state for the whole run. The frame
// update calls take_in_install_result in every frame, and show_about_window
// in every frame while `open` is set. GUI thread only; the slow jobs run on
// workers whose results cross through channels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.hpp"
#include "ui_kit/about/machine.hpp"
#include "ui_kit/about/service.hpp"
#include "ui_kit/about/settings.hpp"
#include "ui_kit/about/updates.hpp"
#include "ui_kit/host.hpp"
#include "ui_kit/theme.hpp"

namespace mwb::ui_kit::about {

enum class FeatureResult : std::uint8_t {
    Sent,
    Failed
};

struct AboutState {
    std::optional<Channel<UpdateStatus>::Receiver> update_rx;
    std::optional<Channel<bool>::Receiver> install_rx;
    std::optional<Channel<bool>::Receiver> feature_rx;
    std::string email;
    std::string request;
    Settings settings;
    std::optional<UpdateStatus> update_status;
    bool open = false;
    bool checking = false;
    bool installing = false;
    bool form_open = false;
    bool sending = false;
    bool why_forensic_clicked = false;  // the frame update clears it
    bool install_failed = false;
    std::optional<FeatureResult> feature_result;
    // The time-zone list is open. Escape closes it before anything else
    // (close_list_on_escape); a window that closes closes it too, so it never
    // waits open for the next time the window opens.
    bool timezone_list_open = false;
    // An address the desktop's shell could not open as the signed-in user:
    // shown under the updates for the examiner to copy into a browser.
    std::optional<std::string> address_to_copy;
};

// Shown under an available version by a build without a release key, in
// place of "Download and install".
inline constexpr std::string_view no_release_key_text =
    "\u26A0  This build carries no release key to verify a download, so it cannot install one itself. Use 'Open "
    "page instead' and download manually.";

// The start values, with the settings read from settings.ini.
AboutState about_state_new(Machine& machine);

// What the window shows and whom it asks.
struct AboutContext {
    Machine& machine;
    Host& host;
    const ServiceConfig& service;
    std::string_view product_name;
    std::string_view product_id;
    std::string_view version;
};

// Takes in the self-update's result when it has arrived: success ends the
// process at once with exit code 0 (the installer script waits for that);
// failure sets `install_failed`. Called in every frame, whether the window
// is open or not, so a started update is never left half done.
void take_in_install_result(AboutState& state, Machine& machine);

// Draws the window for this frame and applies the examiner's clicks.
void show_about_window(AboutState& state, const Palette& palette, AboutContext& context);

// Escape, before anything else sees it: closes the time-zone list when it
// is open and says so (the press then closes nothing else).
bool close_list_on_escape(AboutState& state);

// Starting the workers (what the window's buttons do).
void start_update_check(AboutState& state, AboutContext& context);
void start_self_update(AboutState& state, AboutContext& context);
void start_feature_request(AboutState& state, AboutContext& context);

}  // namespace mwb::ui_kit::about
