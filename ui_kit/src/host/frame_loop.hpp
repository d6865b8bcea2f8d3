#pragma once
// The portable half of the GUI host: when frames are drawn, how the loop runs
// the application, and the checks on what the caller hands over. Each target
// supplies a NativeWindow; everything else here is the same on both.

#include "ui_kit/host.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mwb::ui_kit::host_detail {

using Clock = std::chrono::steady_clock;

// When the next frame is due. Requests keep the earliest time; input asks for
// a frame at once plus `follow_ups` frames right after it, because ImGui shows
// the effect of a click, and sizes a newly opened window, one frame later.
class FrameSchedule {
public:
    static constexpr int default_follow_ups = 2;
    explicit FrameSchedule(int follow_ups = default_follow_ups) : follow_ups_(follow_ups) {}

    void request_at(Clock::time_point when);
    void note_input(Clock::time_point now);
    bool due(Clock::time_point now) const;
    // How long the loop may sleep: empty when no frame is wanted at all, zero
    // when one is due. Rounded up to whole milliseconds so that a wait of that
    // length always ends with the frame due.
    std::optional<std::chrono::milliseconds> wait_time(Clock::time_point now) const;
    // A frame starts: the due request is used up; pending follow-ups ask for
    // the next frame at once.
    void frame_started(Clock::time_point now);

private:
    int follow_ups_;
    int follow_ups_left_ = 0;
    std::optional<Clock::time_point> next_;
};

// One target's window with its GL context and ImGui backends.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // Handles every pending event; when there is none, first waits for one at
    // most `timeout` (for ever when empty). Returns whether an input or window
    // event was handled. A poke() makes a waiting call return.
    virtual bool wait_events(std::optional<std::chrono::milliseconds> timeout) = 0;
    // Interrupts wait_events; callable from any thread while the window exists.
    virtual void poke() = 0;
    virtual bool close_requested() const = 0;
    // Backends' NewFrame (uploading a font atlas the application rebuilt),
    // the next step of the queued pointer input, then ImGui::NewFrame.
    virtual void begin_frame() = 0;
    virtual void end_frame() = 0;  // ImGui::Render, draw, swap buffers
    // Pointer input is still queued for later frames.
    virtual bool input_pending() const = 0;
    // While the desktop runs a loop of its own inside wait_events (the window
    // being moved or resized, its system menu), the window calls `tick` every
    // few milliseconds and on every wake-up, with whether an input or window
    // event was handled since the last call; the tick draws a frame when one
    // is due. Empty: no ticks. Targets without such loops never call it.
    virtual void set_modal_tick(std::function<void(bool input_seen)> tick) = 0;
    virtual float screen_height() const = 0;
    virtual float content_scale() const = 0;
    // Hands an address that passed check_browser_url to the desktop.
    virtual std::expected<void, std::string> launch_browser(const std::string& url) = 0;
    // The modal folder picker (see Host::pick_folder).
    virtual FolderPick pick_folder(const std::string& title) = 0;
    // What to run, from inside wait_events, when the desktop session ends
    // (logoff, shutdown) and the system may end the process as soon as the
    // event has been handled. Hosts without such an event ignore it.
    virtual void set_session_end(std::function<void()> end) { (void)end; }
};

// Runs the application in the window until the window or the application asks
// to close: makes the application, draws frames when the schedule says so,
// then calls on_exit and destroys the application, and detaches `wake` so that
// late requests from workers do nothing. When the session ends, on_session_end runs
// at once, inside the window's event, and not again after the loop.
[[nodiscard]] std::expected<void, std::string> run_frame_loop(NativeWindow& window, const AppFactory& make_app,
                                                              std::shared_ptr<WakeSignal> wake,
                                                              std::function<Clock::time_point()> now = Clock::now);

// Only absolute http and https addresses with a host and without spaces,
// quotes or control characters are handed to the browser.
[[nodiscard]] std::expected<void, std::string> check_browser_url(std::string_view url);

// The icon's pixel buffer must hold exactly width × height × 4 bytes of a
// non-empty image; the options need a positive inner size.
[[nodiscard]] std::expected<void, std::string> check_window_options(const WindowOptions& options);

// ImGui's OpenGL3 renderer needs desktop OpenGL 3.0 or newer; `version` is
// the context's GL_VERSION text, "major.minor[.release] [vendor text]".
[[nodiscard]] std::expected<void, std::string> check_gl_version(std::string_view version);

// Points to whole pixels at `scale` pixels per point, rounded to nearest, at
// least one pixel for a positive size.
int points_to_pixels(float points, float scale);

// A rectangle of the desktop in pixels; right and bottom lie just outside.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const PixelRect&) const = default;
};

// Where a window whose outer rectangle would be `window` goes on a monitor
// whose work area (the screen less its task bars) is `work`: no wider and no
// higher than the work area, moved as little as it takes to lie wholly inside
// it. A window that fits where it is stays.
PixelRect fit_in_work_area(PixelRect window, PixelRect work);

}  // namespace mwb::ui_kit::host_detail
