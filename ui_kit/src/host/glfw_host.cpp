// The GUI host on Linux: a GLFW window with an OpenGL 3 context, drawn by
// Dear ImGui's GLFW and OpenGL3 backends.
#include "host/frame_loop.hpp"
#include "host/imgui_session.hpp"
#include "host/pointer_queue.hpp"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace mwb::ui_kit {
namespace {

using host_detail::Clock;

std::string last_glfw_error;

void remember_glfw_error(int code, const char* description) {
    last_glfw_error =
        std::string(description ? description : "unknown error") + " (GLFW error " + std::to_string(code) + ")";
}

// What the X server let the GUI thread know about the window and its display
// (Xlib calls the handlers below on the thread whose request failed).
struct XWindowState {
    ::Window window = 0;
    bool window_gone = false;   // another client destroyed it
    bool display_lost = false;  // the connection to the X server broke
};
XWindowState x_state;

// Xlib's own handlers end the process at once, with no SessionEnd: a request
// that names the destroyed window ends the session through the frame loop
// instead, and any other error is reported and passed over.
int on_x_error(Display* display, XErrorEvent* error) {
    if (x_state.window != 0 && error->resourceid == x_state.window) {
        x_state.window_gone = true;
        return 0;
    }
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d.%d, resource 0x%lx)\n", text, error->request_code, error->minor_code,
                 error->resourceid);
    return 0;
}

int on_x_io_error(Display*) {
    x_state.display_lost = true;
    return 0;
}

// Returning, in place of Xlib's exit, leaves a display that fails every
// request at once; the frame loop then ends the session.
void on_x_io_exit(Display*, void*) { x_state.display_lost = true; }

class GlfwWindow final : public host_detail::NativeWindow {
public:
    explicit GlfwWindow(GLFWwindow* window) : window_(window) {
        glfwSetWindowUserPointer(window_, this);
        if (Display* display = glfwGetX11Display()) {
            x_state.window = glfwGetX11Window(window_);
            XSetErrorHandler(on_x_error);
            XSetIOErrorHandler(on_x_io_error);
            XSetIOErrorExitHandler(display, on_x_io_exit, nullptr);
        }
        // Installed before ImGui's backend, which chains to them, so every kind of
        // input and window change marks the wait as eventful. The pointer's
        // moves and buttons are queued; they reach ImGui through the queue.
        glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
            if (GlfwWindow* self = seen(w)) self->pointer_.move(static_cast<float>(x), static_cast<float>(y));
        });
        glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int) {
            if (GlfwWindow* self = seen(w)) self->pointer_.button(button, action == GLFW_PRESS);
        });
        glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) { seen(w); });
        glfwSetKeyCallback(window_, [](GLFWwindow* w, int, int, int, int) { seen(w); });
        glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int) { seen(w); });
        glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int entered) {
            GlfwWindow* self = seen(w);
            if (self == nullptr) return;
            double x = 0;
            double y = 0;
            glfwGetCursorPos(w, &x, &y);
            if (entered)
                self->pointer_.move(static_cast<float>(x), static_cast<float>(y));
            else
                self->pointer_.leave();
        });
        glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int) { seen(w); });
        glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int, int) { seen(w); });
        glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) { seen(w); });
        glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { seen(w); });
        glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float, float) {
            if (GlfwWindow* self = seen(w)) self->apply_size_limits();
        });
        glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int) { seen(w); });
        glfwSetWindowMaximizeCallback(window_, [](GLFWwindow* w, int) { seen(w); });
    }

    ~GlfwWindow() override { glfwSetWindowUserPointer(window_, nullptr); }

    // The least inner size in points, kept at the screen's scale.
    void set_min_inner_size(SizePoints min) {
        min_inner_ = min;
        apply_size_limits();
    }
    GlfwWindow(const GlfwWindow&) = delete;
    GlfwWindow& operator=(const GlfwWindow&) = delete;

    bool wait_events(std::optional<std::chrono::milliseconds> timeout) override {
        event_seen_ = false;
        // GLFW puts Xlib's own error handler back after the calls it guards.
        if (glfwGetX11Display() != nullptr) XSetErrorHandler(on_x_error);
        if (!timeout) {
            glfwWaitEvents();
        } else if (timeout->count() == 0) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(std::chrono::duration<double>(*timeout).count());
        }
        // GLFW passes over the window's destruction by another client: one
        // request on the window after each wake-up finds out.
        if (!x_state.display_lost) {
            int width = 0;
            int height = 0;
            glfwGetWindowSize(window_, &width, &height);
        }
        return event_seen_;
    }

    void poke() override { glfwPostEmptyEvent(); }

    // Closed by the examiner, or gone with its display: either way the session ends.
    bool close_requested() const override {
        return glfwWindowShouldClose(window_) != 0 || x_state.window_gone || x_state.display_lost;
    }

    void begin_frame() override {
        host_detail::renderer_new_frame();
        ImGui_ImplGlfw_NewFrame();
        // A window destroyed since the last wake-up has no size: the frame
        // that runs before the loop ends draws at none.
        ImGuiIO& io = ImGui::GetIO();
        if (!(io.DisplaySize.x >= 0.0f && io.DisplaySize.y >= 0.0f)) io.DisplaySize = ImVec2(0.0f, 0.0f);
        if (!(io.DisplayFramebufferScale.x > 0.0f && io.DisplayFramebufferScale.y > 0.0f))
            io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
        // Over what the backend read from the window now, what happened in order.
        pointer_.feed(ImGui::GetIO());
        ImGui::NewFrame();
    }

    bool input_pending() const override { return pointer_.pending(); }

    void set_modal_tick(std::function<void(bool)>) override {}  // X11 and Wayland run no such loops

    void end_frame() override {
        ImGui::Render();
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.f, 0.f, 0.f, 1.f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
    }

    float screen_height() const override {
        int width = 0;
        int height = 0;
        glfwGetWindowSize(window_, &width, &height);
        return static_cast<float>(height);
    }

    float content_scale() const override {
        float x = 1.f;
        float y = 1.f;
        glfwGetWindowContentScale(window_, &x, &y);
        return y > 0 ? y : 1.f;
    }

    std::expected<void, std::string> launch_browser(const std::string& url) override {
        std::string program = "xdg-open";
        char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
        if (rc != 0) {
            return std::unexpected("xdg-open could not be started: " + std::string(std::strerror(rc)) + " (os error " +
                                   std::to_string(rc) + ")");
        }
        // The opener returns quickly; reap it without holding the frame.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
        return {};
    }

    // The workbench has no desktop dialog: the simulated examiner's pick is
    // the folder MWB_PICK_FOLDER names; without it the dialog is cancelled.
    FolderPick pick_folder(const std::string&) override {
        const char* folder = std::getenv("MWB_PICK_FOLDER");
        if (folder == nullptr || *folder == '\0') return std::optional<std::string>{};
        return std::optional<std::string>{folder};
    }

private:
    static GlfwWindow* seen(GLFWwindow* w) {
        auto* self = static_cast<GlfwWindow*>(glfwGetWindowUserPointer(w));
        if (self != nullptr) self->event_seen_ = true;
        return self;
    }

    void apply_size_limits() {
        if (!(min_inner_.width > 0) && !(min_inner_.height > 0)) return;
        float scale_x = 1.f;
        float scale_y = 1.f;
        glfwGetWindowContentScale(window_, &scale_x, &scale_y);
        auto limit = [](float points, float scale) {
            return points > 0 ? host_detail::points_to_pixels(points, scale) : GLFW_DONT_CARE;
        };
        glfwSetWindowSizeLimits(window_, limit(min_inner_.width, scale_x), limit(min_inner_.height, scale_y),
                                GLFW_DONT_CARE, GLFW_DONT_CARE);
    }

    GLFWwindow* window_;
    SizePoints min_inner_{};
    host_detail::PointerQueue pointer_;
    bool event_seen_ = false;
};

}  // namespace

std::expected<void, std::string> run_native(const WindowOptions& options, const AppFactory& make_app) {
    if (auto ok = host_detail::check_window_options(options); !ok) return ok;

    glfwSetErrorCallback(remember_glfw_error);
    if (!glfwInit()) return std::unexpected("GLFW could not start: " + last_glfw_error);
    struct Terminate {
        ~Terminate() { glfwTerminate(); }
    } terminate;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
    // With scaling to the monitor, GLFW takes the size in points.
    GLFWwindow* window = glfwCreateWindow(host_detail::points_to_pixels(options.inner_size.width, 1.f),
                                          host_detail::points_to_pixels(options.inner_size.height, 1.f),
                                          options.title.c_str(), nullptr, nullptr);
    if (!window) return std::unexpected("the window could not be created: " + last_glfw_error);
    struct Destroy {
        GLFWwindow* w;
        ~Destroy() { glfwDestroyWindow(w); }
    } destroy{window};

    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    if (options.icon) {
        GLFWimage image{static_cast<int>(options.icon->width), static_cast<int>(options.icon->height),
                        const_cast<unsigned char*>(options.icon->rgba.data())};
        glfwSetWindowIcon(window, 1, &image);
    }

    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (auto ok = host_detail::check_gl_version(version ? version : ""); !ok) return ok;

    GlfwWindow native(window);  // its callbacks first, ImGui's chain to them
    native.set_min_inner_size(options.min_inner_size);

    host_detail::ImGuiContextScope context;
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) {
        return std::unexpected(std::string("the ImGui GLFW backend could not start"));
    }
    struct ShutdownGlfw {
        ~ShutdownGlfw() { ImGui_ImplGlfw_Shutdown(); }
    } shutdown_glfw;
    host_detail::OpenGl3Renderer renderer;
    if (auto ok = renderer.start(); !ok) return ok;

    return host_detail::run_frame_loop(native, make_app, std::make_shared<WakeSignal>());
}

void show_start_refusal(const std::string&, const std::string&) {}  // the desktop offers no box of its own here

}  // namespace mwb::ui_kit
