/*
 * Checks app_icon's output: a 256×256 straight RGBA buffer. Chosen pixels are compared against
 * exact values at the corners, the ring, the handle, and their anti-aliased edges. Every pixel
 * centre within the ring band must be the handle colour. The whole buffer must hash to a fixed
 * digest and come out the same on a second call.
 */
#include "ui_kit/icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace mwb::ui_kit {
namespace {

using Pixel = std::array<int, 4>;

// Row-major, four bytes per pixel: (1, 2) in a width of 256 starts at (2 × 256 + 1) × 4 = 2052.
// There is no bounds check, so callers keep x and y within 0..255.
Pixel at(const IconImage& icon, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * icon.width + static_cast<std::size_t>(x)) * 4;
    return {icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
}

// The 64-bit FNV-1a hash: each byte is XORed in, then the hash is multiplied by the FNV prime,
// starting from the standard offset basis.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

constexpr Pixel kBackground{10, 15, 21, 255};
constexpr Pixel kHandle{72, 159, 64, 255};
constexpr Pixel kClear{0, 0, 0, 0};

TEST(AppIcon, IsA256SquareOfStraightRgba) {
    const IconImage icon = app_icon();
    EXPECT_EQ(icon.width, 256u);
    EXPECT_EQ(icon.height, 256u);
    // 256 × 256 pixels × 4 bytes = 262144.
    ASSERT_EQ(icon.rgba.size(), 262144u);
}

TEST(AppIcon, PixelsOfTheGeometry) {
    const IconImage icon = app_icon();
    struct Case {
        const char* where;
        int x, y;
        Pixel want;
    } cases[] = {
        {"corner", 0, 0, kClear},
        {"opposite corner", 255, 255, kClear},
        {"inside the corner's curve", 2, 2, kClear},
        {"ring centre", 104, 104, kBackground},
        {"icon centre", 128, 128, kBackground},
        {"edge midpoint", 0, 128, kBackground},
        {"corner arc, 35.5035 from the inner square", 35, 0, {10, 15, 21, 254}},
        {"corner arc, partial", 28, 0, {10, 15, 21, 55}},
        {"corner arc, partial", 30, 0, {10, 15, 21, 146}},
        {"ring, inner edge exactly 60.5 away", 43, 104, kHandle},
        {"ring hole, exactly 59.5 away", 44, 104, kBackground},
        {"ring, inner edge partial", 94, 44, {56, 123, 53, 255}},
        {"ring, inner edge partial", 96, 44, {39, 82, 41, 255}},
        {"ring, outer edge partial", 93, 26, {28, 57, 33, 255}},
        {"ring, outer edge partial", 95, 26, {43, 92, 44, 255}},
        {"ring, outer edge 77.5 away", 26, 104, {71, 158, 63, 255}},
        {"outside the ring", 25, 104, kBackground},
        {"handle axis", 200, 200, kHandle},
        {"handle end", 231, 231, kHandle},
        {"beyond the handle's round end", 240, 240, kBackground},
        {"handle edge", 200, 180, {32, 66, 36, 255}},
        {"handle edge", 202, 182, {32, 66, 36, 255}},
    };
    // The message names the case and its coordinates, so a failing case can be told apart from the
    // others.
    for (const Case& c : cases) EXPECT_EQ(at(icon, c.x, c.y), c.want) << c.where << " (" << c.x << ", " << c.y << ")";
}

TEST(AppIcon, RingBandIsSolidHandleColour) {
    const IconImage icon = app_icon();
    int checked = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            // The distance is measured from the pixel centre (x + 0.5) to (104, 104), the point
            // the cases call the ring centre.
            const float r = std::hypot(static_cast<float>(x) + 0.5f - 104.0f, static_cast<float>(y) + 0.5f - 104.0f);
            if (r < 60.5f || r > 77.5f) continue;
            ++checked;
            // ASSERT stops at the first wrong pixel instead of reporting thousands.
            ASSERT_EQ(at(icon, x, y), kHandle) << x << ", " << y;
        }
    }
    // The band's area is π(77.5² − 60.5²) ≈ 7370 pixels, so fewer than 6000 checked pixels would
    // mean the loop missed the band.
    EXPECT_GT(checked, 6000);
}

TEST(AppIcon, WholeBufferIsDeterministic) {
    // Digest of the whole buffer from an independent reimplementation that
    // rounds every operation to 32-bit float; the same on both targets.
    const IconImage first = app_icon();
    EXPECT_EQ(fnv1a(first.rgba), 0xc189a147fa4e9158ULL);
    // A second call must give the same bytes as the first.
    EXPECT_EQ(app_icon().rgba, first.rgba);
}

}  // namespace
}  // namespace mwb::ui_kit
