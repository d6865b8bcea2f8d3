/*
 * Draws the About window: a header with brand and version, then updates, display timezone and
 * feature-request sections inside a scrolling child whose height follows its content. Network work
 * (update check, self-install, feature request) runs on worker threads started through
 * start_worker. Each worker posts one result into a channel whose receiver sits in AboutState, and
 * frame code polls those receivers and clears the matching busy flag (checking, installing,
 * sending). While a flag is set, its button is disabled and its label changes. Settings are read
 * once in about_state_new and written back when the weekly checkbox changes.
 */
#include "ui_kit/about/about_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "base/white_space.hpp"
#include "ui_kit/about/feature_request.hpp"
#include "ui_kit/about/timezone.hpp"
#include "ui_kit/text.hpp"
#include "ui_kit/widgets.hpp"

namespace mwb::ui_kit::about {
namespace {

using namespace std::chrono_literals;

// Label colour of the accent-filled CHECK FOR UPDATES and SUBMIT buttons.
constexpr Color32 on_accent_text = rgb(0x06, 0x18, 0x05);
// Width of the scroll area; it is drawn at px(body_width), so 750 pixels at a UI scale of 1.5.
constexpr float body_width = 500.0f;  // points

// The toolkit's horizontal separator with a spacing of 6.
void separator(const Palette& palette) {
    // Three points on each side of the line, on top of the item spacing, give the 6-point gap.
    add_space(px(3.0f));
    separator_line(palette);
    add_space(px(3.0f));
}

void caption(const Palette& palette, std::string_view text) {
    // Unlike section_caption, adds no space after the text, so section_intro can put its own
    // 2-point gap below it.
    label(RichText(text).size(palette.size_caption).colour(palette.accent));
}

// A section's caption and, 2 points below, its note at `size` in `colour`, wrapped.
void section_intro(const Palette& palette, std::string_view title, std::string_view text, float size, Color32 colour) {
    caption(palette, title);
    add_space(px(2.0f));
    label(RichText(text).size(size).colour(colour).wrap());
}

// A button of the About window's own look: `text_colour` at `size` on
// accent, rounding 6. Its identity is `id`, so its label may change.
Response accent_button(const Palette& palette, std::string_view text, std::string_view id, float size,
                       Color32 text_colour, ImVec2 min_size, bool enabled, bool strong = false) {
    ButtonStyle style;
    // Fill and outline are both given, so the button keeps the accent look in every interaction
    // state instead of taking the theme's hovered or active look.
    style.fill = palette.accent;
    style.outline = Stroke{1.0f, palette.accent};
    style.rounding = palette.radius_md;
    style.min_size = min_size;
    style.enabled = enabled;
    RichText content = RichText(text).size(size).colour(text_colour);
    if (strong) content.strong();
    return button(palette, content, style, id);
}

// A text field over `text` across the available width, `rows` lines high
// (1: a one-line field), drawn on `card` with the hint shown while empty.
void text_field(const Palette& palette, const char* id, std::string& text, const char* hint, int rows) {
    // The two colours pushed here are popped together at the end, so both branches must leave the
    // push count unchanged.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, toolkit_colour(palette.card));
    ImGui::PushStyleColor(ImGuiCol_Text, toolkit_colour(palette.text));
    const float width = ImGui::GetContentRegionAvail().x;
    if (rows <= 1) {
        ImGui::SetNextItemWidth(width);
        string_field(id, hint, text);
    } else {
        // Height is the given number of text lines plus the frame's top and bottom padding: with a
        // 16-pixel line, 4 rows and 3-pixel padding this is 64 + 6 = 70 pixels.
        const float height =
            ImGui::GetTextLineHeight() * static_cast<float>(rows) + ImGui::GetStyle().FramePadding.y * 2.0f;
        // Taken before the field is drawn, because drawing it moves the cursor below the field.
        const ImVec2 top_left = ImGui::GetCursorScreenPos();
        string_area(id, text, ImVec2(width, height));
        // ImGui 1.86 has no hint for multi-line fields: drawn here while empty.
        if (text.empty() && !ImGui::IsItemActive()) {
            const ImVec2 pad = ImGui::GetStyle().FramePadding;
            draw_text(ImGui::GetWindowDrawList(), ImVec2(top_left.x + pad.x, top_left.y + pad.y),
                      RichText(hint).size(palette.size_body).colour(palette.text_muted));
        }
    }
    ImGui::PopStyleColor(2);
}

// Polls each pending channel once per call without waiting; on a result it stores it, clears the
// busy flag and drops the receiver, so later frames skip the poll.
void take_in_window_results(AboutState& state) {
    if (state.update_rx) {
        if (auto status = state.update_rx->try_recv()) {
            state.update_status = std::move(*status);
            state.checking = false;
            state.update_rx.reset();
        }
    }
    if (state.feature_rx) {
        if (auto sent = state.feature_rx->try_recv()) {
            state.sending = false;
            state.feature_rx.reset();
            // On success the form is emptied; on failure the email and request stay so the
            // examiner can resend them.
            if (*sent) {
                state.email.clear();
                state.request.clear();
            }
            state.feature_result = *sent ? FeatureResult::Sent : FeatureResult::Failed;
        }
    }
}

std::string downloads_page(const AboutContext& context) {
    return service_url(context.service, downloads_page_path, context.product_id);
}

void open_downloads_page(AboutState& state, AboutContext& context) {
    // On success any address from an earlier failure is cleared; on failure the address is kept
    // for show_address_to_copy to offer.
    const std::string url = downloads_page(context);
    if (open_in_browser(context.machine, url)) {
        state.address_to_copy.reset();
    } else {
        state.address_to_copy = url;
    }
}

// The address the shell could not open, to copy into a browser; drawn below
// the buttons that open it, so nothing above them moves.
void show_address_to_copy(AboutState& state, const Palette& palette) {
    // Nothing is drawn until opening the downloads page has failed once.
    if (!state.address_to_copy) return;
    add_space(px(6.0f));
    label(RichText("The browser could not be opened as the signed-in user. Copy this address into a browser:")
              .size(palette.size_body)
              .colour(palette.warning)
              .wrap());
    add_space(px(2.0f));
    label(RichText(*state.address_to_copy).size(palette.size_body).colour(palette.text));
    ImGui::SameLine();
    if (primary_button(palette, "COPY ADDRESS").clicked) ImGui::SetClipboardText(state.address_to_copy->c_str());
}

void header(const Palette& palette, const AboutContext& context) {
    // Saved before the brand row is drawn, because drawing it moves the cursor down.
    const float top = ImGui::GetCursorScreenPos().y;
    const float left = ImGui::GetCursorScreenPos().x;
    brand_header(palette, px(20.0f), px(28.0f));
    const ImVec2 brand = brand_header_size(palette, px(20.0f), px(28.0f));
    // Puts the name and version group beside the brand row, space_md to its right, starting at the
    // same top edge.
    ImGui::SetCursorScreenPos(ImVec2(left + brand.x + palette.space_md, top));
    ImGui::BeginGroup();
    label(RichText(context.product_name).size(px(16.0f)).colour(palette.text));
    label(RichText("Version " + std::string(context.version)).size(palette.size_body).colour(palette.accent));
    ImGui::EndGroup();
}

void updates_section(AboutState& state, const Palette& palette, AboutContext& context) {
    section_intro(
        palette, "UPDATES",
        "Marrowby tools never check for updates in the background. You can opt in below, or just check whenever "
        "you want. Both are off by default.",
        palette.size_body, palette.text);
    add_space(px(8.0f));

    // The checkbox edits a copy; settings are written only on an actual change, and a failed write
    // is ignored, leaving the in-memory setting changed.
    bool weekly = state.settings.check_updates_weekly;
    if (ImGui::Checkbox("##check_updates_weekly", &weekly)) {
        state.settings.check_updates_weekly = weekly;
        (void)write_settings(context.machine, state.settings);
    }
    ImGui::SameLine();
    label(RichText("Check for a new version once a week (sends only the product id and current version)")
              .size(palette.size_body)
              .colour(palette.text));

    add_space(px(8.0f));
    // Its identity is fixed, so switching the label to CHECKING… keeps the same item; it stays
    // disabled until the result is taken in.
    if (accent_button(palette, state.checking ? "CHECKING\u2026" : "CHECK FOR UPDATES", "check_for_updates",
                      palette.size_body, on_accent_text, {palette.install_button_width, palette.install_button_height},
                      !state.checking)
            .clicked) {
        start_update_check(state, context);
    }
    ImGui::SameLine();
    if (primary_button(palette, "GO TO DOWNLOAD PAGE").clicked) open_downloads_page(state, context);

    // No status line until a check has finished.
    if (!state.update_status) return;
    add_space(px(6.0f));
    switch (state.update_status->kind) {
        case UpdateStatus::Kind::UpToDate:
            label(RichText("\u25CF You're on the latest version.").size(palette.size_body).colour(palette.success));
            break;
        case UpdateStatus::Kind::Available: {
            label(RichText("\u25CF Version " + state.update_status->version + " is available.")
                      .size(palette.size_body)
                      .colour(palette.accent));
            add_space(px(4.0f));
            if (!context.service.release_key) {
                // Nothing could verify a download's signature: installing is
                // refused, so it is not offered.
                label(RichText(no_release_key_text).size(palette.size_body).colour(palette.warning).wrap());
                add_space(px(4.0f));
                if (primary_button(palette, "Open page instead").clicked) open_downloads_page(state, context);
                break;
            }
            // The response is kept so the same item can get a hover text and be tested for a
            // click.
            const Response install = accent_button(
                palette, state.installing ? "Downloading\u2026" : "Download and install", "download_and_install",
                px(12.5f), black, {px(180.0f), px(30.0f)}, !state.installing, true);
            hover_text(install, "Downloads the new version, replaces this app, and relaunches automatically.");
            if (install.clicked) start_self_update(state, context);
            ImGui::SameLine();
            if (primary_button(palette, "Open page instead").clicked) open_downloads_page(state, context);
            // Set by take_in_install_result when the install job reports failure.
            if (state.install_failed) {
                add_space(px(4.0f));
                label(RichText("\u26A0  Auto-install failed. Try 'Open page instead' and download manually.")
                          .size(palette.size_body)
                          .colour(palette.danger)
                          .wrap());
            }
            break;
        }
        case UpdateStatus::Kind::CheckFailed:
            label(RichText("\u26A0 Could not check for updates. Try again in a moment, or open the downloads page "
                           "directly.")
                      .size(palette.size_body)
                      .colour(palette.danger)
                      .wrap());
            break;
    }
}

void feature_section(AboutState& state, const Palette& palette, AboutContext& context) {
    section_intro(
        palette, "FEATURE REQUESTS",
        "Have an idea? Send it straight to the team. Plain text only - never paste case material or evidence into "
        "this box.",
        palette.size_caption, palette.text_secondary);
    add_space(px(6.0f));
    // While the form is closed only the opening button is drawn; opening it also clears the result
    // of an earlier send.
    if (!state.form_open) {
        if (primary_button(palette, "REQUEST A FEATURE").clicked) {
            state.form_open = true;
            state.feature_result.reset();
        }
        return;
    }
    label(RichText("Your email (optional)").size(palette.size_caption).colour(palette.text_secondary));
    text_field(palette, "##feature_email", state.email, "you@example.com", 1);
    add_space(px(4.0f));
    label(RichText("Your request").size(palette.size_caption).colour(palette.text_secondary));
    text_field(palette, "##feature_request", state.request, "What would make this tool more useful for your work?", 4);
    add_space(px(6.0f));
    // Sending needs a request that is not only white space and no send in progress; the email may
    // be empty.
    const bool can_send = !state.sending && !unicode::trim_white_space(state.request).empty();
    if (accent_button(palette, state.sending ? "SENDING\u2026" : "SUBMIT", "submit_feature_request", palette.size_body,
                      on_accent_text, {px(110.0f), px(28.0f)}, can_send)
            .clicked) {
        start_feature_request(state, context);
    }
    ImGui::SameLine();
    if (primary_button(palette, "Cancel").clicked) {
        state.form_open = false;
        state.feature_result.reset();
    }
    if (state.feature_result) {
        add_space(px(4.0f));
        if (*state.feature_result == FeatureResult::Failed) {
            label(RichText("\u26A0 Could not send. Check your internet connection and try again.")
                      .size(palette.size_body)
                      .colour(palette.danger)
                      .wrap());
        } else {
            label(RichText("\u25CF Thanks - request received.").size(palette.size_body).colour(palette.success));
        }
    }
}

// Every section is separated the same way: 10 points, the separator (6 points around a line), then
// 8 points.
void content(AboutState& state, const Palette& palette, AboutContext& context) {
    header(palette, context);
    add_space(px(10.0f));
    separator(palette);
    add_space(px(8.0f));
    if (outline_button(palette, "Why this is a forensic tool").clicked) state.why_forensic_clicked = true;
    add_space(px(10.0f));
    separator(palette);
    add_space(px(8.0f));
    updates_section(state, palette, context);
    // Drawn under the whole updates section, so the address appears under the status lines as well
    // as under the buttons.
    show_address_to_copy(state, palette);
    add_space(px(10.0f));
    separator(palette);
    add_space(px(8.0f));
    section_intro(
        palette, "DISPLAY TIMEZONE",
        "All timestamps are stored as UTC. Pick the timezone they should be DISPLAYED in. The underlying values "
        "never change.",
        palette.size_caption, palette.text_secondary);
    add_space(px(6.0f));
    timezone_picker(palette, state.settings, context.machine, state.timezone_list_open);
    add_space(px(10.0f));
    separator(palette);
    add_space(px(8.0f));
    feature_section(state, palette, context);
    add_space(px(12.0f));
    separator(palette);
    add_space(px(6.0f));
}

}  // namespace

// Only the settings are loaded here; every other field keeps its default.
AboutState about_state_new(Machine& machine) {
    AboutState state;
    state.settings = read_settings(machine);
    return state;
}

// Polled apart from the window's other results. A true result asks the machine to exit the process
// with code 0; any other result clears the busy flag and sets install_failed, which
// updates_section shows under the install button.
void take_in_install_result(AboutState& state, Machine& machine) {
    if (!state.install_rx) return;
    const std::optional<bool> installed = state.install_rx->try_recv();
    if (!installed) return;
    state.installing = false;
    state.install_rx.reset();
    if (*installed) machine.exit_process(0);
    state.install_failed = true;
}

namespace {

// Starts `job` on a worker thread with a fresh channel whose receiving end
// replaces `slot`'s (dropping anything the earlier one held); the worker
// posts the job's result and asks for a repaint.
template <class T, class Job>
void start_worker(std::optional<typename Channel<T>::Receiver>& slot, AboutContext& context, Job job) {
    auto [sender, receiver] = Channel<T>::make();
    slot.emplace(std::move(receiver));
    // The worker keeps the machine alive for as long as it runs.
    context.machine.start_thread([machine = context.machine.shared_from_this(), sender = std::move(sender),
                                  job = std::move(job), repaint = context.host.repaint_handle()] {
        (void)sender.send(job(*machine));
        // The repaint is requested after sending, so the frame it triggers can already take in the
        // result.
        repaint.request_repaint();
    });
}

}  // namespace

void start_update_check(AboutState& state, AboutContext& context) {
    // Cleared again in take_in_window_results once the check's result arrives.
    state.checking = true;
    start_worker<UpdateStatus>(
        state.update_rx, context,
        [config = context.service, id = std::string(context.product_id), version = std::string(context.version)](
            Machine& machine) { return check_for_updates(machine, config, id, version); });
}

void start_self_update(AboutState& state, AboutContext& context) {
    state.installing = true;
    start_worker<bool>(
        state.install_rx, context,
        [config = context.service, id = std::string(context.product_id), version = std::string(context.version)](
            Machine& machine) { return download_and_install(machine, config, id, version); });
}

void start_feature_request(AboutState& state, AboutContext& context) {
    state.sending = true;
    state.feature_result.reset();
    // Email and request are trimmed and copied at start, so edits made during sending do not
    // change what is sent.
    start_worker<bool>(
        state.feature_rx, context,
        [config = context.service, id = std::string(context.product_id), version = std::string(context.version),
         email = std::string(unicode::trim_white_space(state.email)),
         request = std::string(unicode::trim_white_space(state.request))](Machine& machine) {
            return send_feature_request(machine, config, id, version, email, request);
        });
}

void show_about_window(AboutState& state, const Palette& palette, AboutContext& context) {
    take_in_window_results(state);
    // While a check or send is pending, frames keep coming every 120 ms so the result is polled
    // even with no input.
    if (state.checking || state.sending) context.host.request_repaint_after(120ms);

    // Window height limit: screen height less 60 points, at least 360 points; at scale 1 an
    // 800-pixel screen gives 740.
    const float max_height = std::max(context.host.screen_height() - px(60.0f), px(360.0f));
    // The width applies only on first use; AlwaysAutoResize then fits the window to its content.
    ImGui::SetNextWindowSize(ImVec2(px(540.0f), 0.0f), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, max_height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(20.0f), px(18.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, palette.radius_card);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, toolkit_colour(palette.card));
    ImGui::PushStyleColor(ImGuiCol_Border, toolkit_colour(palette.accent));
    const std::string title = "About " + std::string(context.product_name);
    const bool shown = ImGui::Begin(title.c_str(), &state.open,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    // The pushed padding, rounding, border and colours are read by Begin for the window itself;
    // popping them right after keeps the content on the theme's style.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (shown) {
        // The scroll area is as tall as its content was in the last frame,
        // at most max(H - 100, 200).
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const ImGuiID content_height_key = ImGui::GetID("about_content_height");
        const float limit = std::max(max_height - px(100.0f), px(200.0f));
        // With max_height 740 the limit is 640; in the first frame nothing is stored, so the area
        // starts at the limit, then follows the stored height, never above the limit.
        const float height = std::min(storage->GetFloat(content_height_key, limit), limit);
        ImGui::BeginChild("about_scroll", ImVec2(px(body_width), height), false);
        content(state, palette, context);
        // The cursor's Y in the child, less the spacing added after the last item, is the
        // content's height, used as next frame's area height.
        storage->SetFloat(content_height_key, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
        ImGui::EndChild();
        add_space(px(8.0f));
        // The Close button sits outside the scroll area, so it stays visible however long the
        // content is.
        if (primary_button(palette, "Close").clicked) state.open = false;
    }
    ImGui::End();
    // Closing the window also closes the timezone list, so it does not reappear open next time.
    if (!state.open) state.timezone_list_open = false;
}

// Returns true when Escape was used to close an open timezone list, and false when no list was
// open, so the caller can give Escape its other meaning.
bool close_list_on_escape(AboutState& state) {
    if (!state.timezone_list_open) return false;
    state.timezone_list_open = false;
    return true;
}

}  // namespace mwb::ui_kit::about
