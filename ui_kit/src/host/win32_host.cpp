// The GUI host on Windows: a Win32 window with an OpenGL context made through
// WGL, drawn by Dear ImGui's Win32 and OpenGL3 backends. The process is per-
// monitor DPI aware (its manifest says so): sizes in points are turned into
// pixels at the window's DPI, and the window follows DPI changes.
//
// The pointer's moves and buttons go through the host's queue rather than
// straight to ImGui (see pointer_queue.hpp); keys, characters, the wheel and
// focus go to ImGui's backend. While Windows moves or resizes the window or
// shows its system menu, its own loop runs inside DispatchMessageW: a timer
// keeps frames coming then.
#include "host/frame_loop.hpp"
#include "host/imgui_session.hpp"
#include "host/pointer_queue.hpp"
#include "host/win32_folder_picker.hpp"

#include <windows.h>
#include <windowsx.h>

#include <objbase.h>
#include <shellapi.h>

#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

namespace mwb::ui_kit {
namespace {

using host_detail::points_to_pixels;

constexpr UINT wake_message = WM_APP + 1;
constexpr UINT_PTR modal_timer = 1;
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = WS_EX_APPWINDOW;

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string call_failed(const char* call) {
    return std::string(call) + " failed (GetLastError=" + std::to_string(GetLastError()) + ")";
}

UINT window_dpi(HWND hwnd) {
    const UINT dpi = GetDpiForWindow(hwnd);
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Outer window size for a client area of `inner` points at `dpi`.
SIZE outer_size(SizePoints inner, UINT dpi) {
    const float scale = static_cast<float>(dpi) / USER_DEFAULT_SCREEN_DPI;
    RECT rect{0, 0, points_to_pixels(inner.width, scale), points_to_pixels(inner.height, scale)};
    AdjustWindowRectExForDpi(&rect, window_style, FALSE, window_ex_style, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

host_detail::PixelRect pixel_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The work area (the screen less its task bars) of the monitor that holds
// most of `rect`, else the nearest one; `rect` itself when none answers.
host_detail::PixelRect work_area_of(const RECT& rect) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    HMONITOR monitor = MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST);
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return pixel_rect(rect);
    return pixel_rect(info.rcWork);
}

// Moves and sizes the window to `rect`, fitted into its monitor's work area,
// so that all of it, the status bar at its foot included, is on the screen.
void place_in_work_area(HWND hwnd, const RECT& rect) {
    const host_detail::PixelRect fitted = host_detail::fit_in_work_area(pixel_rect(rect), work_area_of(rect));
    SetWindowPos(hwnd, nullptr, fitted.left, fitted.top, fitted.width(), fitted.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// A 32-bit icon from straight-alpha RGBA rows, top row first.
HICON make_icon(const WindowIcon& icon) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(icon.width);
    header.bV5Height = -static_cast<LONG>(icon.height);  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    const std::size_t pixels = std::size_t{icon.width} * icon.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        out[4 * i + 0] = icon.rgba[4 * i + 2];
        out[4 * i + 1] = icon.rgba[4 * i + 1];
        out[4 * i + 2] = icon.rgba[4 * i + 0];
        out[4 * i + 3] = icon.rgba[4 * i + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON result = mask ? CreateIconIndirect(&info) : nullptr;
    if (mask) DeleteObject(mask);
    DeleteObject(color);
    return result;
}

class Win32Window final : public host_detail::NativeWindow {
public:
    Win32Window() = default;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    ~Win32Window() override {
        if (gl_) {
            wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(gl_);
        }
        if (dc_) ReleaseDC(hwnd_, dc_);
        if (hwnd_) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
        if (icon_) DestroyIcon(icon_);
        if (class_registered_) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
    }

    std::expected<void, std::string> create(const WindowOptions& options) {
        min_inner_ = options.min_inner_size;
        class_name_ = options.app_name.empty() ? std::wstring(L"ui_kit_host_window") : widen(options.app_name);
        HINSTANCE instance = GetModuleHandleW(nullptr);

        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &Win32Window::window_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = class_name_.c_str();
        if (!RegisterClassExW(&wc)) return std::unexpected(call_failed("RegisterClassExW"));
        class_registered_ = true;

        const std::wstring title = widen(options.title);
        hwnd_ = CreateWindowExW(window_ex_style, class_name_.c_str(), title.c_str(), window_style, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
        if (!hwnd_) return std::unexpected(call_failed("CreateWindowExW"));
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

        // The size asked for at the window's scale, where the desktop put
        // the window, within the monitor's work area: a screen too small for
        // it at this scale gets a smaller window, never one that runs off it.
        const SIZE size = outer_size(options.inner_size, window_dpi(hwnd_));
        RECT placed{};
        GetWindowRect(hwnd_, &placed);
        place_in_work_area(hwnd_, RECT{placed.left, placed.top, placed.left + size.cx, placed.top + size.cy});

        if (options.icon) {
            icon_ = make_icon(*options.icon);  // without it the window keeps the default icon
            if (icon_) {
                SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
                SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
            }
        }

        dc_ = GetDC(hwnd_);
        if (!dc_) return std::unexpected(call_failed("GetDC"));
        PIXELFORMATDESCRIPTOR pfd{};
        pfd.nSize = sizeof pfd;
        pfd.nVersion = 1;
        pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        pfd.iPixelType = PFD_TYPE_RGBA;
        pfd.cColorBits = 32;
        pfd.cAlphaBits = 8;
        pfd.iLayerType = PFD_MAIN_PLANE;
        const int format = ChoosePixelFormat(dc_, &pfd);
        if (format == 0) return std::unexpected(call_failed("ChoosePixelFormat"));
        if (!SetPixelFormat(dc_, format, &pfd)) return std::unexpected(call_failed("SetPixelFormat"));
        gl_ = wglCreateContext(dc_);
        if (!gl_) return std::unexpected(call_failed("wglCreateContext"));
        if (!wglMakeCurrent(dc_, gl_)) return std::unexpected(call_failed("wglMakeCurrent"));
        const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        return host_detail::check_gl_version(version ? version : "");
    }

    HWND hwnd() const { return hwnd_; }
    void set_imgui_ready(bool ready) { imgui_ready_ = ready; }

    bool wait_events(std::optional<std::chrono::milliseconds> timeout) override {
        event_seen_ = false;
        bool handled_any = drain();
        if (!handled_any && (!timeout || timeout->count() > 0)) {
            DWORD ms = INFINITE;
            if (timeout) ms = timeout->count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(timeout->count());
            MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            drain();
        }
        return event_seen_;
    }

    void poke() override { PostMessageW(hwnd_, wake_message, 0, 0); }

    void set_session_end(std::function<void()> end) override { session_end_ = std::move(end); }

    bool close_requested() const override { return close_requested_; }

    void begin_frame() override {
        in_frame_ = true;
        host_detail::renderer_new_frame();
        ImGui_ImplWin32_NewFrame();
        // Over what the backend read from the desktop now, what happened in order.
        pointer_.feed(ImGui::GetIO());
        ImGui::NewFrame();
    }

    bool input_pending() const override { return pointer_.pending(); }

    void set_modal_tick(std::function<void(bool)> tick) override { modal_tick_ = std::move(tick); }

    void end_frame() override {
        ImGui::Render();
        RECT client{};
        GetClientRect(hwnd_, &client);
        glViewport(0, 0, client.right - client.left, client.bottom - client.top);
        glClearColor(0.f, 0.f, 0.f, 1.f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SwapBuffers(dc_);
        in_frame_ = false;
    }

    float screen_height() const override {
        RECT client{};
        GetClientRect(hwnd_, &client);
        return static_cast<float>(client.bottom - client.top);
    }

    float content_scale() const override { return static_cast<float>(window_dpi(hwnd_)) / USER_DEFAULT_SCREEN_DPI; }

    std::expected<void, std::string> launch_browser(const std::string& url) override {
        const std::wstring wide = widen(url);
        const auto rc =
            reinterpret_cast<INT_PTR>(ShellExecuteW(hwnd_, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (rc <= 32) return std::unexpected("ShellExecuteW failed (code " + std::to_string(rc) + ")");
        return {};
    }

    FolderPick pick_folder(const std::string& title) override { return show_folder_picker(hwnd_, widen(title)); }

private:
    // Dispatches every queued message; true when there was at least one.
    bool drain() {
        bool any = false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return any;
    }

    // A pointer button message as (button index, down), or none.
    static std::optional<std::pair<int, bool>> pointer_button(UINT msg, WPARAM wparam) {
        const int extra = GET_XBUTTON_WPARAM(wparam) == XBUTTON1 ? 3 : 4;
        switch (msg) {
            case WM_LBUTTONDOWN:
            case WM_LBUTTONDBLCLK:
                return std::pair{0, true};
            case WM_RBUTTONDOWN:
            case WM_RBUTTONDBLCLK:
                return std::pair{1, true};
            case WM_MBUTTONDOWN:
            case WM_MBUTTONDBLCLK:
                return std::pair{2, true};
            case WM_XBUTTONDOWN:
            case WM_XBUTTONDBLCLK:
                return std::pair{extra, true};
            case WM_LBUTTONUP:
                return std::pair{0, false};
            case WM_RBUTTONUP:
                return std::pair{1, false};
            case WM_MBUTTONUP:
                return std::pair{2, false};
            case WM_XBUTTONUP:
                return std::pair{extra, false};
            default:
                return std::nullopt;
        }
    }

    // Pointer messages, queued; true when the message is fully handled.
    bool queue_pointer(UINT msg, WPARAM wparam, LPARAM lparam) {
        if (const auto button = pointer_button(msg, wparam)) {
            pointer_.move(static_cast<float>(GET_X_LPARAM(lparam)), static_cast<float>(GET_Y_LPARAM(lparam)));
            pointer_.button(button->first, button->second);
            // Held buttons keep the pointer's messages coming outside the window.
            if (button->second && GetCapture() == nullptr) SetCapture(hwnd_);
            if (!button->second && !pointer_.any_down_at_end() && GetCapture() == hwnd_) ReleaseCapture();
            return true;
        }
        switch (msg) {
            case WM_MOUSEMOVE:
                if (!tracking_leave_) {
                    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd_, 0};
                    tracking_leave_ = TrackMouseEvent(&track) != FALSE;
                }
                pointer_.move(static_cast<float>(GET_X_LPARAM(lparam)), static_cast<float>(GET_Y_LPARAM(lparam)));
                return false;  // ImGui's backend tracks the hovered window too
            case WM_MOUSELEAVE:
                tracking_leave_ = false;
                if (GetCapture() != hwnd_) pointer_.leave();
                return false;
            case WM_CAPTURECHANGED:
                // Taken by another window while buttons were down: no click.
                if (reinterpret_cast<HWND>(lparam) != hwnd_ && pointer_.any_down_at_end()) pointer_.cancel();
                return false;
            default:
                return false;
        }
    }

    // The desktop's own loop is running: frames come from a timer and wake-ups.
    void enter_modal() {
        if (modal_depth_++ == 0) SetTimer(hwnd_, modal_timer, USER_TIMER_MINIMUM, nullptr);
    }

    void leave_modal() {
        if (modal_depth_ > 0 && --modal_depth_ == 0) KillTimer(hwnd_, modal_timer);
    }

    void modal_tick() {
        if (modal_depth_ == 0 || ticking_ || in_frame_ || !modal_tick_) return;
        ticking_ = true;
        modal_tick_(std::exchange(event_seen_, false));
        ticking_ = false;
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcW(hwnd, msg, wparam, lparam);
        if (msg == wake_message || (msg == WM_TIMER && wparam == modal_timer)) {
            self->modal_tick();
            return 0;
        }
        self->event_seen_ = true;
        if (self->queue_pointer(msg, wparam, lparam)) return 0;
        if (self->imgui_ready_ && ImGui_ImplWin32_WndProcHandler(hwnd, msg, wparam, lparam)) return 1;
        switch (msg) {
            case WM_ENTERSIZEMOVE:
            case WM_ENTERMENULOOP:
                self->enter_modal();
                break;
            case WM_EXITSIZEMOVE:
            case WM_EXITMENULOOP:
                self->leave_modal();
                break;
            case WM_SIZE:
                self->modal_tick();  // a resize drawn as it happens
                break;
            case WM_GETMINMAXINFO: {
                // The least size, but never more than the work area holds.
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                const SIZE min = outer_size(self->min_inner_, window_dpi(hwnd));
                RECT now{};
                GetWindowRect(hwnd, &now);
                const host_detail::PixelRect work = work_area_of(now);
                if (self->min_inner_.width > 0) info->ptMinTrackSize.x = std::min<LONG>(min.cx, work.width());
                if (self->min_inner_.height > 0) info->ptMinTrackSize.y = std::min<LONG>(min.cy, work.height());
                return 0;
            }
            case WM_DPICHANGED:
                place_in_work_area(hwnd, *reinterpret_cast<const RECT*>(lparam));
                return 0;
            case WM_ERASEBKGND:
                return 1;  // every frame clears the whole client area itself
            case WM_SYSCOMMAND:
                if ((wparam & 0xFFF0) == SC_KEYMENU) return 0;  // no window menu on Alt
                break;
            case WM_CLOSE:
                // The window goes at once; the loop ends and tears it down.
                ShowWindow(hwnd, SW_HIDE);
                self->close_requested_ = true;
                return 0;
            case WM_QUERYENDSESSION:
                return TRUE;
            case WM_ENDSESSION:
                // Once this returns the system may end the process: the
                // application ends its run here.
                if (wparam) {
                    ShowWindow(hwnd, SW_HIDE);
                    self->close_requested_ = true;
                    if (self->session_end_) self->session_end_();
                }
                return 0;
            default:
                break;
        }
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }

    HWND hwnd_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC gl_ = nullptr;
    HICON icon_ = nullptr;
    std::wstring class_name_;
    bool class_registered_ = false;
    SizePoints min_inner_{};
    bool imgui_ready_ = false;
    bool event_seen_ = false;
    bool close_requested_ = false;
    host_detail::PointerQueue pointer_;
    bool tracking_leave_ = false;
    std::function<void(bool)> modal_tick_;
    int modal_depth_ = 0;
    bool ticking_ = false;
    bool in_frame_ = false;
    std::function<void()> session_end_;
};

}  // namespace

std::expected<void, std::string> run_native(const WindowOptions& options, const AppFactory& make_app) {
    if (auto ok = host_detail::check_window_options(options); !ok) return ok;

    // The shell's open verb may hand the address to COM components.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    struct ComScope {
        bool owned;
        ~ComScope() {
            if (owned) CoUninitialize();
        }
    } com_scope{SUCCEEDED(com)};

    Win32Window window;
    if (auto ok = window.create(options); !ok) return ok;

    host_detail::ImGuiContextScope context;
    if (!ImGui_ImplWin32_Init(window.hwnd())) {
        return std::unexpected(std::string("the ImGui Win32 backend could not start"));
    }
    struct ShutdownWin32 {
        Win32Window& window;
        ~ShutdownWin32() {
            window.set_imgui_ready(false);
            ImGui_ImplWin32_Shutdown();
        }
    } shutdown_win32{window};
    window.set_imgui_ready(true);
    host_detail::OpenGl3Renderer renderer;
    if (auto ok = renderer.start(); !ok) return ok;

    ShowWindow(window.hwnd(), SW_SHOWDEFAULT);
    UpdateWindow(window.hwnd());
    return host_detail::run_frame_loop(window, make_app, std::make_shared<WakeSignal>());
}

void show_start_refusal(const std::string& title, const std::string& text) {
    MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace mwb::ui_kit
