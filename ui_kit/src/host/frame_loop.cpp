#include "host/frame_loop.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mwb::ui_kit {

void WakeSignal::request() {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (poke_) poke_();
}

bool WakeSignal::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, false);
}

void WakeSignal::attach(std::function<void()> poke) {
    std::lock_guard lock(mutex_);
    poke_ = std::move(poke);
}

void WakeSignal::detach() {
    std::lock_guard lock(mutex_);
    poke_ = nullptr;
}

void App::scale_changed(Host&, float) {}
void App::on_session_end(Host& host) { on_exit(host); }

}  // namespace mwb::ui_kit

namespace mwb::ui_kit::host_detail {

void FrameSchedule::request_at(Clock::time_point when) {
    if (!next_ || when < *next_) next_ = when;
}

void FrameSchedule::note_input(Clock::time_point now) {
    request_at(now);
    follow_ups_left_ = follow_ups_;
}

bool FrameSchedule::due(Clock::time_point now) const { return next_ && *next_ <= now; }

std::optional<std::chrono::milliseconds> FrameSchedule::wait_time(Clock::time_point now) const {
    if (!next_) return std::nullopt;
    if (*next_ <= now) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(*next_ - now);
}

void FrameSchedule::frame_started(Clock::time_point now) {
    next_.reset();
    if (follow_ups_left_ > 0) {
        --follow_ups_left_;
        next_ = now;
    }
}

namespace {

class LoopHost final : public Host {
public:
    LoopHost(NativeWindow& window, FrameSchedule& schedule, std::shared_ptr<WakeSignal> wake,
             std::function<Clock::time_point()> now)
        : window_(window), schedule_(schedule), wake_(std::move(wake)), now_(std::move(now)) {}

    void request_repaint_after(std::chrono::milliseconds delay) override {
        // A day is as good as never for a repaint, and keeps the clock sum in range.
        delay = std::clamp<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0), std::chrono::hours(24));
        schedule_.request_at(now_() + delay);
    }
    RepaintHandle repaint_handle() override { return RepaintHandle(wake_); }
    std::expected<void, std::string> open_url(std::string_view url) override {
        if (auto ok = check_browser_url(url); !ok) return ok;
        return window_.launch_browser(std::string(url));
    }
    float screen_height() const override { return window_.screen_height(); }
    float content_scale() const override { return window_.content_scale(); }
    void request_close() override { close_requested_ = true; }
    FolderPick pick_folder(std::string_view title) override {
        FolderPick answer = window_.pick_folder(std::string(title));
        // The dialog held the loop: draw again at once with what came back.
        schedule_.request_at(now_());
        return answer;
    }

    bool close_requested() const { return close_requested_; }

private:
    NativeWindow& window_;
    FrameSchedule& schedule_;
    std::shared_ptr<WakeSignal> wake_;
    std::function<Clock::time_point()> now_;
    bool close_requested_ = false;
};

}  // namespace

std::expected<void, std::string> run_frame_loop(NativeWindow& window, const AppFactory& make_app,
                                                std::shared_ptr<WakeSignal> wake,
                                                std::function<Clock::time_point()> now) {
    FrameSchedule schedule;
    LoopHost host(window, schedule, wake, now);
    wake->attach([&window] { window.poke(); });
    struct Detach {
        NativeWindow& window;
        WakeSignal& signal;
        ~Detach() {
            window.set_modal_tick(nullptr);
            signal.detach();
        }
    } detach_at_end{window, *wake};

    float scale = window.content_scale();
    std::unique_ptr<App> app = make_app(host);
    if (!app) return std::unexpected(std::string("the application could not be created"));
    bool exited = false;
    auto finish = [&] {
        if (exited) return;
        exited = true;
        app->on_exit(host);
    };
    window.set_session_end([&] {
        if (exited) return;
        exited = true;
        app->on_session_end(host);
    });
    struct Unset {
        NativeWindow& window;
        ~Unset() { window.set_session_end({}); }
    } unset_at_end{window};

    auto closing = [&] { return window.close_requested() || host.close_requested(); };
    // Draws a frame when one is due; shared by the loop below and the ticks
    // of the desktop's own loops.
    auto frame_if_due = [&](bool input_seen) {
        if (input_seen) schedule.note_input(now());
        if (wake->take()) schedule.request_at(now());
        if (!schedule.due(now())) return;
        schedule.frame_started(now());
        if (const float current = window.content_scale(); current != scale) {
            scale = current;
            app->scale_changed(host, scale);
        }
        window.begin_frame();
        app->update(host);
        window.end_frame();
        // Queued input gets its own frames, each with its follow-ups.
        if (window.input_pending()) schedule.note_input(now());
    };
    window.set_modal_tick([&](bool input_seen) {
        if (!closing()) frame_if_due(input_seen);
    });

    // The first frame at once, with follow-ups like after input.
    schedule.note_input(now());
    for (;;) {
        const bool input_seen = window.wait_events(schedule.wait_time(now()));
        if (closing()) break;
        frame_if_due(input_seen);
        if (host.close_requested()) break;
    }
    window.set_modal_tick(nullptr);
    finish();
    app.reset();
    return {};
}

std::expected<void, std::string> check_browser_url(std::string_view url) {
    auto refuse = [&] { return std::unexpected("not an http or https address: \"" + std::string(url) + "\""); };
    auto has_scheme = [&](std::string_view scheme) {
        if (url.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    std::size_t rest = 0;
    if (has_scheme("https://")) {
        rest = 8;
    } else if (has_scheme("http://")) {
        rest = 7;
    } else {
        return refuse();
    }
    if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#') return refuse();
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`') return refuse();
    }
    return {};
}

std::expected<void, std::string> check_window_options(const WindowOptions& options) {
    auto positive = [](float v) { return std::isfinite(v) && v > 0; };
    auto not_negative = [](float v) { return std::isfinite(v) && v >= 0; };
    if (!positive(options.inner_size.width) || !positive(options.inner_size.height)) {
        return std::unexpected(std::string("window options: the inner size must be positive"));
    }
    if (!not_negative(options.min_inner_size.width) || !not_negative(options.min_inner_size.height)) {
        return std::unexpected(std::string("window options: the minimum inner size must not be negative"));
    }
    if (options.icon) {
        const WindowIcon& icon = *options.icon;
        const std::uint64_t expected = std::uint64_t{icon.width} * icon.height * 4;
        if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) {
            return std::unexpected("window icon: " + std::to_string(icon.rgba.size()) + " bytes for " +
                                   std::to_string(icon.width) + " x " + std::to_string(icon.height) +
                                   " pixels (expected " + std::to_string(expected) + ")");
        }
    }
    return {};
}

std::expected<void, std::string> check_gl_version(std::string_view version) {
    int major = 0;
    std::size_t i = 0;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9' && major < 1000) {
        major = major * 10 + (version[i] - '0');
        ++i;
    }
    const bool well_formed =
        i > 0 && i + 1 < version.size() && version[i] == '.' && version[i + 1] >= '0' && version[i + 1] <= '9';
    if (!well_formed || major < 3) {
        return std::unexpected("OpenGL 3.0 or newer is needed; the driver offers \"" + std::string(version) + "\"");
    }
    return {};
}

int points_to_pixels(float points, float scale) {
    if (!(points > 0) || !(scale > 0)) return 0;
    const double pixels = std::round(static_cast<double>(points) * scale);
    if (pixels < 1) return 1;
    if (pixels > 1e6) return 1000000;
    return static_cast<int>(pixels);
}

PixelRect fit_in_work_area(PixelRect window, PixelRect work) {
    const int width = std::clamp(window.width(), 0, std::max(work.width(), 0));
    const int height = std::clamp(window.height(), 0, std::max(work.height(), 0));
    const int left = std::clamp(window.left, work.left, work.right - width);
    const int top = std::clamp(window.top, work.top, work.bottom - height);
    return {left, top, left + width, top + height};
}

}  // namespace mwb::ui_kit::host_detail
