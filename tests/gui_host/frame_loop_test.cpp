#include "host/frame_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace mwb::ui_kit::host_detail {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point(10s);

TEST(FrameSchedule, TheEarliestRequestWins) {
    for (auto [first, second] : {std::pair{500ms, 100ms}, std::pair{100ms, 500ms}}) {
        FrameSchedule s(0);
        s.request_at(t0 + first);
        s.request_at(t0 + second);
        EXPECT_EQ(s.wait_time(t0), 100ms);
        EXPECT_FALSE(s.due(t0 + 99ms));
        EXPECT_TRUE(s.due(t0 + 100ms));
    }
}

TEST(FrameSchedule, WaitsRoundUpSoTheFrameIsDueWhenTheWaitEnds) {
    FrameSchedule s(0);
    EXPECT_EQ(s.wait_time(t0), std::nullopt);  // nothing wanted: sleep until an event
    s.request_at(t0 + 300us);
    EXPECT_EQ(s.wait_time(t0), 1ms);
    EXPECT_EQ(s.wait_time(t0 + 1ms), 0ms);
    s.frame_started(t0 + 1ms);
    EXPECT_EQ(s.wait_time(t0 + 1ms), std::nullopt);  // a frame uses its request up
}

TEST(FrameSchedule, InputGivesAFrameAtOnceAndTwoFollowUps) {
    FrameSchedule s;
    s.request_at(t0 + 500ms);
    s.note_input(t0);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(s.due(t0)) << frame;
        s.frame_started(t0);
    }
    EXPECT_FALSE(s.due(t0 + 10s));
    // A request made during a follow-up frame is kept beside the follow-ups.
    s.note_input(t0);
    s.frame_started(t0);
    s.request_at(t0 + 100ms);
    s.frame_started(t0);
    s.frame_started(t0);
    EXPECT_EQ(s.wait_time(t0), std::nullopt);
}

// A window whose events and clock are scripted. Waits advance the fake clock;
// a wait without timeout and without scripted events blocks until poked.
class FakeWindow : public NativeWindow {
public:
    struct Event {
        milliseconds at;  // since t0
        bool close = false;
        bool session_end = false;                   // the desktop session ends (the window closes too)
        std::optional<float> scale = std::nullopt;  // the window moves to a screen of this scale
        int pointer_steps = 0;                      // pointer input queued for this many frames
        milliseconds modal{0};                      // the desktop's own loop runs this long, ticking every 10 ms
    };
    std::function<void()> session_end;
    void set_session_end(std::function<void()> end) override { session_end = std::move(end); }

    Clock::time_point now = t0;
    float scale = 1.5f;
    std::deque<Event> events;
    std::vector<std::optional<milliseconds>> waits;
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    std::atomic<int> pokes{0};
    int pointer_steps = 0;
    std::function<void(bool)> tick;

    bool wait_events(std::optional<milliseconds> timeout) override {
        waits.push_back(timeout);
        if (!events.empty() && (!timeout || t0 + events.front().at <= now + *timeout)) {
            Event e = events.front();
            events.pop_front();
            if (t0 + e.at > now) now = t0 + e.at;
            closed_ = closed_ || e.close || e.session_end;
            if (e.scale) scale = *e.scale;
            pointer_steps += e.pointer_steps;
            if (e.session_end && session_end) {
                calls.push_back("session ends");
                session_end();
                calls.push_back("session end handled");
            }
            // The desktop's loop, inside the wait: the first tick reports the
            // event that started it.
            for (milliseconds t{0}; t < e.modal; t += 10ms) {
                if (tick) tick(t == 0ms);
                now += 10ms;
            }
            return true;
        }
        std::unique_lock lock(mutex_);
        if (timeout) {
            if (!poked_) now += *timeout;
        } else if (!cv_.wait_for(lock, 5s, [&] { return poked_; })) {
            ADD_FAILURE() << "waited for ever without a wake-up";
            closed_ = true;
        }
        poked_ = false;
        return false;
    }
    void poke() override {
        ++pokes;
        std::lock_guard lock(mutex_);
        poked_ = true;
        cv_.notify_all();
    }
    bool close_requested() const override { return closed_; }
    void begin_frame() override {
        calls.push_back("begin");
        if (pointer_steps > 0) --pointer_steps;
    }
    void end_frame() override { calls.push_back("end"); }
    bool input_pending() const override { return pointer_steps > 0; }
    void set_modal_tick(std::function<void(bool)> t) override { tick = std::move(t); }
    float screen_height() const override { return 740; }
    float content_scale() const override { return scale; }
    std::expected<void, std::string> launch_browser(const std::string& url) override {
        opened.push_back(url);
        return {};
    }
    FolderPick pick_folder(const std::string& title) override {
        picker_titles.push_back(title);
        return folder_answer;
    }
    std::vector<std::string> picker_titles;
    FolderPick folder_answer = std::optional<std::string>{};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool poked_ = false;
    bool closed_ = false;
};

// Records what the loop asks of it; `on_update` decides what each frame does.
struct Recorder {
    std::vector<std::string> calls;
    std::vector<milliseconds> frame_times;
};

class ScriptedApp : public App {
public:
    ScriptedApp(Recorder& r, FakeWindow& w, std::function<void(Host&, int)> on_update)
        : r_(r), w_(w), on_update_(std::move(on_update)) {}
    ~ScriptedApp() override { r_.calls.push_back("destroyed"); }
    void update(Host& host) override {
        r_.calls.push_back("update");
        r_.frame_times.push_back(std::chrono::duration_cast<milliseconds>(w_.now - t0));
        on_update_(host, frames_++);
    }
    void scale_changed(Host&, float content_scale) override {
        r_.calls.push_back("scale " + std::to_string(content_scale).substr(0, 4));
    }
    void on_exit(Host&) override { r_.calls.push_back("on_exit"); }
    void on_session_end(Host&) override { r_.calls.push_back("on_session_end"); }

private:
    Recorder& r_;
    FakeWindow& w_;
    std::function<void(Host&, int)> on_update_;
    int frames_ = 0;
};

struct LoopRun {
    FakeWindow window;
    Recorder rec;
    std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();

    std::expected<void, std::string> run(std::function<void(Host&, int)> on_update) {
        return run_frame_loop(
            window, [&](Host&) { return std::make_unique<ScriptedApp>(rec, window, on_update); }, wake,
            [this] { return window.now; });
    }
};

TEST(FrameLoop, RepaintRequestsDriveFramesAndTheEarliestWins) {
    LoopRun loop;
    ASSERT_TRUE(loop.run([](Host& host, int frame) {
        host.request_repaint_after(500ms);
        if (frame == 3) host.request_repaint_after(100ms);
        if (frame == 5) host.request_close();
    }));
    // The first frame and its two follow-ups at once, then the requests.
    EXPECT_EQ(loop.rec.frame_times, (std::vector<milliseconds>{0ms, 0ms, 0ms, 500ms, 600ms, 1100ms}));
    EXPECT_EQ(loop.window.waits.back(), 500ms);
}

TEST(FrameLoop, OutOfRangeDelaysAreHeldToNowAndADay) {
    LoopRun loop;
    ASSERT_TRUE(loop.run([](Host& host, int frame) {
        if (frame == 2) host.request_repaint_after(milliseconds::max());
        if (frame == 3) host.request_repaint_after(-5ms);
        if (frame == 4) host.request_close();
    }));
    EXPECT_EQ(loop.rec.frame_times, (std::vector<milliseconds>{0ms, 0ms, 0ms, 24h, 24h}));
}

TEST(FrameLoop, InputBetweenRequestsDrawsAtOnceWithFollowUps) {
    LoopRun loop;
    loop.window.events = {{200ms}, {5000ms, true}};
    ASSERT_TRUE(loop.run([](Host& host, int) { host.request_repaint_after(500ms); }));
    EXPECT_EQ(loop.rec.frame_times,
              (std::vector<milliseconds>{0ms, 0ms, 0ms, 200ms, 200ms, 200ms, 700ms, 1200ms, 1700ms, 2200ms, 2700ms,
                                         3200ms, 3700ms, 4200ms, 4700ms}));
}

TEST(FrameLoop, ClosingEndsTheLoopThenTellsTheAppOnceBeforeDestroyingIt) {
    for (bool by_window : {true, false}) {
        LoopRun loop;
        if (by_window) loop.window.events = {{700ms, true}};
        ASSERT_TRUE(loop.run([&](Host& host, int frame) {
            host.request_repaint_after(400ms);
            if (!by_window && frame == 3) host.request_close();
        }));
        const std::vector<std::string> expected = {"update", "update", "update", "update", "on_exit", "destroyed"};
        EXPECT_EQ(loop.rec.calls, expected) << by_window;
        // Every update sits inside one begin/end pair.
        EXPECT_EQ(loop.window.calls.size(), 8u);
    }
}

// The system may end the process once the session-end event is handled: the
// application's end of session runs inside it, once, in place of on_exit.
TEST(FrameLoop, TheSessionsEndTellsTheAppWithinTheEventAndOnce) {
    LoopRun loop;
    loop.window.events = {{700ms, false, true}};
    ASSERT_TRUE(loop.run([&](Host& host, int) { host.request_repaint_after(400ms); }));
    const std::vector<std::string> expected = {"update", "update", "update", "update", "on_session_end", "destroyed"};
    EXPECT_EQ(loop.rec.calls, expected);
    ASSERT_GE(loop.window.calls.size(), 2u);
    EXPECT_EQ(loop.window.calls[loop.window.calls.size() - 2], "session ends");
    EXPECT_EQ(loop.window.calls.back(), "session end handled");
    EXPECT_FALSE(loop.window.session_end);  // unset once the loop is over
}

TEST(FrameLoop, AWorkerWakesTheIdleLoopAndLateRequestsAreHarmless) {
    LoopRun loop;
    std::atomic<bool> result_sent{false};
    RepaintHandle handle;
    std::thread worker;
    ASSERT_TRUE(loop.run([&](Host& host, int frame) {
        if (frame == 2) {
            // The last settle frame asks for no repaint: the loop sleeps until
            // the worker wakes it.
            handle = host.repaint_handle();
            worker = std::thread([&, h = handle] {
                std::this_thread::sleep_for(20ms);
                result_sent = true;
                h.request_repaint();
            });
        }
        if (frame > 2 && result_sent) host.request_close();
    }));
    worker.join();
    EXPECT_EQ(loop.rec.calls.size(), 6u);  // three settle frames, the woken frame, on_exit, destroyed
    EXPECT_EQ(loop.window.waits.back(), std::nullopt);
    const int pokes = loop.window.pokes;
    handle.request_repaint();  // after the run: accepted, pokes nothing
    RepaintHandle().request_repaint();
    EXPECT_EQ(loop.window.pokes, pokes);
}

TEST(FrameLoop, AScaleChangeIsToldOnceBeforeTheNextFrame) {
    LoopRun loop;
    loop.window.events = {{200ms, false, false, 2.0f}, {300ms}, {400ms, false, false, 1.0f}, {500ms, true}};
    ASSERT_TRUE(loop.run([](Host&, int) {}));
    // The application was made at 1.5: no call for the first frames; each
    // change is told once, before the first frame at the new scale.
    const std::vector<std::string> want = {"update", "update", "update",  "scale 2.00", "update",     "update",
                                           "update", "update", "update",  "update",     "scale 1.00", "update",
                                           "update", "update", "on_exit", "destroyed"};
    EXPECT_EQ(loop.rec.calls, want);
}

TEST(FrameLoop, QueuedPointerInputGetsAFrameForEveryStep) {
    LoopRun loop;
    loop.window.events = {{200ms, false, false, std::nullopt, 2}, {1000ms, true}};
    ASSERT_TRUE(loop.run([](Host&, int) {}));
    // A press and a release queued together: one frame each, then the two
    // follow-ups after the last step.
    EXPECT_EQ(loop.rec.frame_times, (std::vector<milliseconds>{0ms, 0ms, 0ms, 200ms, 200ms, 200ms, 200ms}));
    EXPECT_EQ(loop.window.pointer_steps, 0);
}

TEST(FrameLoop, FramesKeepComingWhileTheDesktopRunsItsOwnLoop) {
    LoopRun loop;
    // The window is dragged for 400 ms from t = 100 ms; the application wants
    // a frame every 100 ms, and a worker's result arrives during the drag.
    loop.window.events = {{100ms, false, false, std::nullopt, 0, 400ms}, {2000ms, true}};
    ASSERT_TRUE(loop.run([&](Host& host, int frame) {
        host.request_repaint_after(100ms);
        if (frame == 5) host.repaint_handle().request_repaint();
    }));
    // Inside the drag: the frame for the event that started it and its two
    // follow-ups at the next ticks, the worker's frame at the tick after its
    // wake-up, then every 100 ms as asked; then the frame for the drag's end.
    const std::vector<milliseconds> want = {0ms,   0ms,   0ms,   100ms, 110ms, 120ms, 130ms,
                                            230ms, 330ms, 430ms, 500ms, 500ms, 500ms};
    ASSERT_GE(loop.rec.frame_times.size(), want.size());
    EXPECT_EQ(std::vector<milliseconds>(loop.rec.frame_times.begin(), loop.rec.frame_times.begin() + 13), want);
    EXPECT_EQ(loop.window.tick, nullptr);  // no ticks once the loop has ended
}

TEST(FrameLoop, HostPassesCheckedAddressesAndWindowFactsThrough) {
    LoopRun loop;
    std::vector<std::string> errors;
    ASSERT_TRUE(loop.run([&](Host& host, int) {
        EXPECT_EQ(host.screen_height(), 740);
        EXPECT_EQ(host.content_scale(), 1.5f);
        EXPECT_TRUE(host.open_url("https://example.org/pages/tools.html"));
        auto refused = host.open_url("file:///C:/Windows/System32/cmd.exe");
        if (!refused) errors.push_back(refused.error());
        host.request_close();
    }));
    EXPECT_EQ(loop.window.opened, std::vector<std::string>{"https://example.org/pages/tools.html"});
    EXPECT_EQ(errors,
              std::vector<std::string>{"not an http or https address: \"file:///C:/Windows/System32/cmd.exe\""});
}

TEST(FrameLoop, TheFolderPickerAnswersAndAFrameFollowsAtOnce) {
    LoopRun loop;
    std::vector<FolderPick> answers;
    loop.window.folder_answer = std::optional<std::string>{"C:\\Cases\\CASE-1"};
    ASSERT_TRUE(loop.run([&](Host& host, int frame) {
        if (frame == 3) {
            loop.window.now += 4000ms;  // the examiner takes a while
            answers.push_back(host.pick_folder("Pick output folder for forensic report"));
            loop.window.folder_answer = std::unexpected(std::string("no dialog"));
            answers.push_back(host.pick_folder("again"));
        }
        if (frame == 4) host.request_close();
        if (frame < 3) host.request_repaint_after(500ms);
    }));
    EXPECT_EQ(loop.window.picker_titles, (std::vector<std::string>{"Pick output folder for forensic report", "again"}));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], FolderPick(std::optional<std::string>{"C:\\Cases\\CASE-1"}));
    EXPECT_EQ(answers[1], FolderPick(std::unexpected(std::string("no dialog"))));
    ASSERT_EQ(loop.rec.frame_times.size(), 5u);
    EXPECT_EQ(loop.rec.frame_times[4], loop.rec.frame_times[3] + 4000ms) << "the next frame as the dialog closes";
}

TEST(FrameLoop, NoApplicationMeansAnErrorAndNoFrame) {
    LoopRun loop;
    auto result = run_frame_loop(
        loop.window, [](Host&) { return std::unique_ptr<App>(); }, loop.wake, [&] { return loop.window.now; });
    EXPECT_EQ(result.error(), "the application could not be created");
    EXPECT_TRUE(loop.window.calls.empty());
    loop.wake->request();
    EXPECT_EQ(loop.window.pokes, 0);
}

TEST(WakeSignal, RequestsBeforeATakeCountOnce) {
    WakeSignal w;
    int pokes = 0;
    w.attach([&] { ++pokes; });
    EXPECT_FALSE(w.take());
    w.request();
    w.request();
    EXPECT_EQ(pokes, 2);
    EXPECT_TRUE(w.take());
    EXPECT_FALSE(w.take());
    w.detach();
    w.request();
    EXPECT_EQ(pokes, 2);
    EXPECT_TRUE(w.take());
}

}  // namespace
}  // namespace mwb::ui_kit::host_detail
