#pragma once
// The GUI host: the program's one window, the Dear ImGui frame loop that draws
// it, and the few desktop services the UI asks for (repaints, wake-ups from
// worker threads, opening an address in the browser, the screen's height,
// ending the run). One interface; the build picks the implementation: GLFW +
// OpenGL3 on Linux, Win32 + WGL + OpenGL3 on Windows.
//
// Frames are drawn on demand, not continuously: after input or a window event
// (with two follow-up frames so ImGui can settle layout and newly opened
// windows), when a repaint request falls due, and when a worker wakes the
// loop. When nothing is due the loop sleeps in the platform's event wait.
// Frames keep running while the desktop holds the window in a loop of its own
// (moving or resizing it, its system menu). Pointer input reaches ImGui one
// button change a frame, so a press and a release that arrive together still
// make a click.
//
// ImGui works in the window's pixels. The application draws at the screen's
// scale (content_scale): it is told before the first frame that follows a
// change of scale, and bakes its fonts for it again there.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_kit/icon.hpp"

namespace mwb::ui_kit {

// Width and height in points (one point is one pixel at 96 dpi).
struct SizePoints {
    float width = 0;
    float height = 0;
};

// A window icon: 4 bytes a pixel in the order red, green, blue, alpha, straight
// (not premultiplied) alpha, rows from top to bottom.
using WindowIcon = IconImage;

struct WindowOptions {
    std::string app_name;  // the program's identifier towards the desktop (window class)
    std::string title;     // UTF-8
    SizePoints inner_size{800, 600};
    SizePoints min_inner_size{};  // 0 × 0: no minimum
    std::optional<WindowIcon> icon;
};

// The meeting point of worker threads and the frame loop. Any thread may call
// request(); the loop takes the request at the start of its next frame. Once
// the loop has ended (detach), requests are still accepted and do nothing.
class WakeSignal {
public:
    // Marks a frame as wanted and pokes the loop out of its event wait.
    void request();
    // True once for every run of requests since the last take().
    bool take();
    // Sets the function that interrupts the loop's event wait. It is called with
    // the signal's lock held, so detach() returns only after any call ended.
    void attach(std::function<void()> poke);
    void detach();

private:
    std::mutex mutex_;
    bool pending_ = false;
    std::function<void()> poke_;
};

// A copyable, thread-safe handle for workers: asks for a repaint from any
// thread. It stays safe to use after the window has closed (it then does
// nothing), so a worker that outlives the run needs no care.
class RepaintHandle {
public:
    RepaintHandle() = default;  // bound to nothing: requests do nothing
    explicit RepaintHandle(std::shared_ptr<WakeSignal> signal) : signal_(std::move(signal)) {}
    void request_repaint() const {
        if (signal_) signal_->request();
    }

private:
    std::shared_ptr<WakeSignal> signal_;
};

// The answer of the folder picker: the chosen folder's path (UTF-8), none when
// the examiner cancels, or the error that kept the dialog from showing.
using FolderPick = std::expected<std::optional<std::string>, std::string>;

// What the application may ask of the host while it builds a frame (and in its
// constructor and its on_exit). GUI thread only, except where noted.
class Host {
public:
    virtual ~Host() = default;
    // Asks for a frame after `delay` at the latest; of several requests the
    // earliest wins. A request made during a frame counts from that moment.
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
    // A handle that worker threads keep to wake the loop (see RepaintHandle).
    virtual RepaintHandle repaint_handle() = 0;
    // Opens an http or https address in the default browser. Any other address
    // is refused, so an address can never start a program or open a file.
    // The browser runs as this process: an elevated program never calls it
    // (its About window opens addresses through the desktop's shell only).
    [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    // Height of the window's drawing area in ImGui's display units.
    virtual float screen_height() const = 0;
    // Pixels per point of the monitor the window is on (1.0 at 96 dpi).
    virtual float content_scale() const = 0;
    // Ends the loop after the current frame, as a click on the window's close
    // button does; the application's on_exit still runs.
    virtual void request_close() = 0;
    // Shows the system's folder picker titled `title` over the window, with
    // no start folder, and waits for it (the window is held meanwhile). On
    // Windows it is the shell's folder dialog; a path that is not valid
    // Unicode comes back with U+FFFD in place of what is not. The Linux
    // workbench has no desktop dialog: it answers with the folder that the
    // environment variable MWB_PICK_FOLDER names, as the simulated examiner's
    // pick, and with a cancel when that is unset.
    [[nodiscard]] virtual FolderPick pick_folder(std::string_view title) = 0;
};

class App {
public:
    virtual ~App() = default;
    // Builds one frame: called between ImGui::NewFrame() and ImGui::Render().
    virtual void update(Host& host) = 0;
    // Called outside a frame, before the first frame after the window's
    // pixels per point changed from what they were when the application was
    // made or last told. Fonts rebuilt here (the atlas cleared and refilled)
    // are uploaded by the host before the frame. The default does nothing.
    virtual void scale_changed(Host& host, float content_scale);
    // Called once when the loop ends (window closed or request_close), after
    // the last update and while the ImGui context still exists.
    virtual void on_exit(Host& host) = 0;
    // Called in place of on_exit when the desktop session ends (logoff,
    // shutdown), inside the system's event: the system may end the process
    // within a few seconds of it, so nothing here should wait on what can be
    // slow. The default is on_exit.
    virtual void on_session_end(Host& host);
};

// Makes the application once the window, its OpenGL context and the ImGui
// context exist (so it can install fonts and style). Returning null ends the
// run with an error.
using AppFactory = std::function<std::unique_ptr<App>(Host& host)>;

// Opens the window, runs frames until it closes, then calls App::on_exit and
// destroys the application. ImGui writes no settings or log file. Returns an
// error, without making the application, when the options are invalid or the
// window or its renderer cannot be created.
[[nodiscard]] std::expected<void, std::string> run_native(const WindowOptions& options, const AppFactory& make_app);

// Tells the user, without a window of the program's own, why it did not
// start: a message box on Windows; nothing elsewhere (the standard error
// stream is the caller's). Returns once the user has dismissed it.
void show_start_refusal(const std::string& title, const std::string& text);

}  // namespace mwb::ui_kit
