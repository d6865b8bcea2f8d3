#include "host/frame_loop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace mwb::ui_kit::host_detail {
namespace {

TEST(BrowserUrl, OnlyHttpAndHttpsAddressesWithAHostPass) {
    for (const char* url : {"https://example.org/pages/tools.html", "http://example.org", "HTTPS://Example.org/a?b=c#d",
                            "https://example.org:8443/x%20y"}) {
        EXPECT_TRUE(check_browser_url(url).has_value()) << url;
    }
    for (const char* url :
         {"", "file:///C:/Windows/System32/calc.exe", "C:\\Windows\\System32\\calc.exe", "javascript:alert(1)",
          "ms-settings:privacy", "ftp://example.org/", "https://", "https:///path", "https://?q",
          "https://example.org/a b", "https://example.org/\"x", "https://example.org/\n", "https://example.org/\x7f",
          "https://example.org/a\\b", "//example.org", "httpx://example.org"}) {
        EXPECT_FALSE(check_browser_url(url).has_value()) << url;
    }
    EXPECT_EQ(check_browser_url("file:///etc/passwd").error(), "not an http or https address: \"file:///etc/passwd\"");
}

TEST(WindowOptions, RejectsIconsWhoseBufferDoesNotMatchTheirSizeAndEmptySizes) {
    WindowOptions options;
    options.inner_size = {1020, 740};
    options.min_inner_size = {780, 560};
    options.icon = WindowIcon{std::vector<std::uint8_t>(256 * 256 * 4), 256, 256};
    EXPECT_TRUE(check_window_options(options).has_value());

    options.icon->rgba.pop_back();
    EXPECT_EQ(check_window_options(options).error(),
              "window icon: 262143 bytes for 256 x 256 pixels (expected 262144)");
    options.icon = WindowIcon{{}, 0, 0};
    EXPECT_FALSE(check_window_options(options).has_value());
    options.icon.reset();

    const SizePoints bad_sizes[] = {{0, 740}, {1020, -1}, {NAN, 740}, {1020, INFINITY}};
    for (SizePoints size : bad_sizes) {
        WindowOptions o = options;
        o.inner_size = size;
        EXPECT_EQ(check_window_options(o).error(), "window options: the inner size must be positive");
    }
    options.min_inner_size = {-1, 0};
    EXPECT_EQ(check_window_options(options).error(), "window options: the minimum inner size must not be negative");
}

TEST(GlVersion, NeedsDesktopOpenGlThreeOrNewer) {
    for (const char* v : {"3.0", "3.3.0 NVIDIA 535.1", "4.5 (Compatibility Profile) Mesa 22.3.6", "10.1"}) {
        EXPECT_TRUE(check_gl_version(v).has_value()) << v;
    }
    for (const char* v : {"", "2.1 Mesa 22.3.6", "1.1.0", "OpenGL ES 3.2 Mesa", "3", "3.", "x.y"}) {
        EXPECT_FALSE(check_gl_version(v).has_value()) << v;
    }
    EXPECT_EQ(check_gl_version("2.1 Mesa").error(), "OpenGL 3.0 or newer is needed; the driver offers \"2.1 Mesa\"");
}

TEST(PointsToPixels, RoundsToNearestAndKeepsPositiveSizesVisible) {
    struct Case {
        float points, scale;
        int pixels;
    } cases[] = {{1020, 1.0f, 1020}, {1020, 1.5f, 1530}, {780, 1.25f, 975}, {740, 1.75f, 1295},
                 {0.2f, 1.0f, 1},    {0, 2.0f, 0},       {100, 0, 0},       {-5, 1.0f, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(points_to_pixels(c.points, c.scale), c.pixels) << c.points << " at " << c.scale;
    }
}

// The window at 150 % on a 1920 x 1080 screen asks for 1530 x 1110 pixels of
// client area and more with its frame: it is cut to the work area and moved
// into it, so the status bar at its foot stays on the screen.
TEST(WorkArea, AWindowIsCutToTheWorkAreaAndMovedWhollyInsideIt) {
    const PixelRect screen{0, 0, 1920, 1080};
    const PixelRect with_task_bar{0, 0, 1920, 1040};
    const PixelRect second_monitor{1920, -120, 3840, 1080};
    struct Case {
        const char* what;
        PixelRect window;
        PixelRect work;
        PixelRect placed;
    } cases[] = {
        {"fits where it is", {100, 80, 1140, 880}, screen, {100, 80, 1140, 880}},
        {"too high at 150 %", {26, 26, 26 + 1546, 26 + 1159}, screen, {26, 0, 26 + 1546, 1080}},
        {"too high, above a task bar", {26, 26, 26 + 1546, 26 + 1159}, with_task_bar, {26, 0, 26 + 1546, 1040}},
        {"runs off the right", {1000, 100, 2020, 840}, screen, {900, 100, 1920, 840}},
        {"starts above and left of it", {-300, -50, 700, 650}, screen, {0, 0, 1000, 700}},
        {"larger both ways", {-10, -10, 4000, 3000}, screen, screen},
        {"on a second monitor", {3000, -500, 4000, 500}, second_monitor, {2840, -120, 3840, 880}},
        {"an empty work area", {10, 10, 500, 500}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const PixelRect placed = fit_in_work_area(c.window, c.work);
        EXPECT_EQ(placed, c.placed) << c.what << ": " << placed.left << "," << placed.top << " " << placed.right << ","
                                    << placed.bottom;
    }
}

}  // namespace
}  // namespace mwb::ui_kit::host_detail
