// The tray icon's pixels: background, the rounded square's edges and corners, and the arrow's
// outline through its seven points.
#include "tray/icon_image.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tandrel::tray {
namespace {

std::string describe(Rgba c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ", " + std::to_string(c[3]) + ")";
}

struct PixelCase {
    int x;
    int y;
    Rgba expected;
};

TEST(TrayIcon, PixelsFollowTheDesign) {
    const Image icon = make_icon_image();
    ASSERT_EQ(icon.width, 64);
    ASSERT_EQ(icon.height, 64);
    ASSERT_EQ(icon.pixels.size(), 64u * 64u * 4u);

    const Rgba bg = ICON_BACKGROUND, blue = ICON_SQUARE, white = ICON_ARROW;
    ASSERT_EQ(bg, (Rgba{0, 0, 0, 0}));
    ASSERT_EQ(blue, (Rgba{108, 140, 255, 255}));
    ASSERT_EQ(white, (Rgba{255, 255, 255, 255}));
    // clang-format off
    const std::vector<PixelCase> cases = {
        // The margin, image corners included: transparent, so that a light tray shows no frame.
        {0, 0, bg}, {63, 0, bg}, {0, 63, bg}, {63, 63, bg}, {3, 32, bg}, {61, 32, bg},
        {32, 3, bg}, {32, 61, bg},
        // The square's straight edges, both corner pixels' rows and columns included.
        {4, 32, blue}, {60, 32, blue}, {32, 4, blue}, {32, 60, blue}, {32, 10, blue},
        {4, 16, blue}, {16, 4, blue}, {60, 48, blue}, {48, 60, blue},
        // The rounded corners: the corner pixels themselves stay background, a radius of 12.
        {4, 4, bg}, {60, 4, bg}, {4, 60, bg}, {60, 60, bg},
        {7, 7, bg}, {57, 7, bg}, {7, 57, bg}, {57, 57, bg},
        {8, 8, blue}, {56, 8, blue}, {8, 56, blue}, {56, 56, blue},
        {4, 15, bg}, {15, 4, bg}, {60, 49, bg}, {49, 60, bg},
        // The arrow's seven points and its inside.
        {20, 16, white}, {20, 46, white}, {28, 38, white}, {35, 50, white}, {40, 47, white},
        {33, 35, white}, {44, 35, white}, {26, 30, white}, {22, 40, white}, {36, 45, white},
        // Just outside the arrow: the square shows.
        {19, 16, blue}, {20, 15, blue}, {21, 16, blue}, {19, 46, blue}, {20, 47, blue},
        {45, 35, blue}, {44, 36, blue}, {35, 51, blue}, {41, 47, blue}, {28, 40, blue},
        {43, 34, blue}, {21, 18, white}, {42, 34, white},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(describe(icon.pixel(c.x, c.y)), describe(c.expected))
            << "at (" << c.x << ", " << c.y << ")";
}

TEST(TrayIcon, EveryPixelIsOneOfTheThreeColoursInTheRightAmounts) {
    const Image icon = make_icon_image();
    std::map<Rgba, int> counts;
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x)
            ++counts[icon.pixel(x, y)];
    ASSERT_EQ(counts.size(), 3u);
    // The square holds 57 x 57 pixels less what its corners cut away: of each 13 x 13 corner
    // box, the 123 whole-number points within 12 of the corner's centre stay;
    // the arrow covers, by Pick's theorem, its area of 372.5 plus half of the 53 whole-number
    // points on its outline plus one: 400 pixels.
    const int square_and_arrow = counts[ICON_SQUARE] + counts[ICON_ARROW];
    EXPECT_EQ(square_and_arrow, 57 * 57 - 4 * (13 * 13 - 123));
    EXPECT_EQ(counts[ICON_ARROW], 400);
    EXPECT_EQ(counts[ICON_BACKGROUND], 64 * 64 - square_and_arrow);
}

TEST(TrayIcon, OtherSizesScaleTheSameDesign) {
    EXPECT_EQ(make_icon_image(64).pixels, make_icon_image().pixels);
    for (int size : {16, 32, 48, 128, 256}) {
        const Image icon = make_icon_image(size);
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.height, size);
        ASSERT_EQ(icon.pixels.size(), std::size_t(size) * size * 4);
        const auto at = [&](double design_x, double design_y) {
            return icon.pixel(int(design_x * size / 64), int(design_y * size / 64));
        };
        EXPECT_EQ(describe(at(0, 0)), describe(ICON_BACKGROUND)) << size;
        EXPECT_EQ(describe(at(63, 63)), describe(ICON_BACKGROUND)) << size;
        EXPECT_EQ(describe(at(32, 8)), describe(ICON_SQUARE)) << size;
        EXPECT_EQ(describe(at(50, 32)), describe(ICON_SQUARE)) << size;
        EXPECT_EQ(describe(at(25, 30)), describe(ICON_ARROW)) << size;
        // Inside the square every pixel is opaque; the edge fades out in alpha alone, its
        // colour not darkened by the transparent outside.
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const Rgba p = icon.pixel(x, y);
                if (p[3] == 0) continue;
                const bool light = p == ICON_ARROW || (p[0] >= 108 && p[1] >= 140 && p[2] == 255);
                ASSERT_TRUE(light)
                    << describe(p) << " at (" << x << ", " << y << "), size " << size;
            }
        }
        EXPECT_EQ(icon.pixel(size / 2, size / 2)[3], 255) << size;
    }
}

TEST(TrayIcon, APixelOutsideTheImageIsRefused) {
    const Image icon = make_icon_image();
    EXPECT_THROW(icon.pixel(64, 0), std::out_of_range);
    EXPECT_THROW(icon.pixel(0, -1), std::out_of_range);
    EXPECT_THROW(make_icon_image(0), std::invalid_argument);
}

}  // namespace
}  // namespace tandrel::tray
