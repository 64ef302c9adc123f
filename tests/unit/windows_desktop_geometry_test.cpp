// The pointer's geometry on a Windows desktop in physical pixels: one 4K monitor at every
// common scale, and monitors of different scale left of and above the primary one.
#include "input/windows/desktop_geometry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "input/windows/input_plan.hpp"

namespace tandrel::input::windows_geometry {
namespace {

// The pixel the system moves the pointer to for an absolute coordinate over `box`.
int pixel_of(int absolute, int origin, int size) {
    return origin + static_cast<int>((static_cast<long long>(absolute) * size) / 65536);
}

Point landing(const Area& box, Point target) {
    const windows_plan::Event event = windows_plan::absolute_move(
        windows_plan::Screen{box.left, box.top, box.width, box.height}, target.x, target.y);
    return Point{pixel_of(event.dx, box.left, box.width), pixel_of(event.dy, box.top, box.height)};
}

// A 3840 x 2160 panel at each scale: the system reports it in physical pixels whatever the
// scale, so a move of 100 goes 100 physical pixels and every physical column and row is
// reachable (an unaware program would see 2,560 columns at 150 % and reach a third less).
TEST(WindowsDesktopGeometry, OneMonitorAtEveryScaleIsReachedPixelForPixel) {
    struct Case {
        int scale_percent;
        Area monitor;
    };
    const Case cases[] = {{100, {0, 0, 3840, 2160}},
                          {125, {0, 0, 3840, 2160}},
                          {150, {0, 0, 3840, 2160}},
                          {200, {0, 0, 3840, 2160}},
                          {150, {0, 0, 2880, 1800}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale_percent << " % " << c.monitor.width);
        const std::vector<Area> monitors{c.monitor};
        const Area box = bounding_box(monitors);
        const Point moved = move_target(monitors, Point{1000, 1000}, 100, -100);
        EXPECT_EQ(moved.x, 1100);
        EXPECT_EQ(moved.y, 900);
        const Point corner = move_target(monitors, Point{10, 10}, 100000, 100000);
        EXPECT_EQ(corner.x, c.monitor.width - 1);
        EXPECT_EQ(corner.y, c.monitor.height - 1);
        for (int x = 0; x < c.monitor.width; ++x)
            ASSERT_EQ(landing(box, Point{x, 0}).x, x);
        for (int y = 0; y < c.monitor.height; ++y)
            ASSERT_EQ(landing(box, Point{0, y}).y, y);
    }
}

struct Move {
    Point from;
    int dx, dy;
    Point expected;
};

void expect_moves(const std::vector<Area>& monitors, const std::vector<Move>& moves) {
    const Area box = bounding_box(monitors);
    for (const Move& m : moves) {
        SCOPED_TRACE(testing::Message()
                     << "from " << m.from.x << "," << m.from.y << " by " << m.dx << "," << m.dy);
        const Point target = move_target(monitors, m.from, m.dx, m.dy);
        EXPECT_EQ(target.x, m.expected.x);
        EXPECT_EQ(target.y, m.expected.y);
        const Point landed = landing(box, target);
        EXPECT_EQ(landed.x, target.x);
        EXPECT_EQ(landed.y, target.y);
    }
}

// Primary: 3840 x 2160 at 150 %. Left of it: 1920 x 1080 at 100 %, so x is negative there and
// the box around both has a gap below the smaller monitor.
TEST(WindowsDesktopGeometry, AMonitorOfAnotherScaleOnTheLeft) {
    const std::vector<Area> monitors{{0, 0, 3840, 2160}, {-1920, 0, 1920, 1080}};
    const Area box = bounding_box(monitors);
    EXPECT_EQ(box.left, -1920);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.width, 5760);
    EXPECT_EQ(box.height, 2160);
    expect_moves(monitors, {
                               {{100, 100}, -200, 0, {-100, 100}},      // across to the left
                               {{-10, 500}, 20, 0, {10, 500}},          // and back
                               {{-100, 1000}, 0, 500, {-100, 1079}},    // slides on its edge
                               {{100, 2000}, -300, 0, {0, 2000}},       // no monitor left there
                               {{-1900, 500}, -500, -900, {-1920, 0}},  // the far corner
                               {{3000, 2000}, 2000, 0, {3839, 2000}},   // the far right edge
                               {{-500, 1500}, 0, 0, {-500, 1079}},      // stale: nearest pixel
                           });
}

// Primary: 1920 x 1080 at 100 %. Above it: 3840 x 2160 at 200 %, so y is negative there.
TEST(WindowsDesktopGeometry, AMonitorOfAnotherScaleAbove) {
    const std::vector<Area> monitors{{0, 0, 1920, 1080}, {-960, -2160, 3840, 2160}};
    const Area box = bounding_box(monitors);
    EXPECT_EQ(box.left, -960);
    EXPECT_EQ(box.top, -2160);
    EXPECT_EQ(box.width, 3840);
    EXPECT_EQ(box.height, 3240);
    expect_moves(monitors, {
                               {{500, 10}, 0, -20, {500, -10}},           // up onto it
                               {{-900, -100}, 0, 200, {-900, -1}},        // slides on its edge
                               {{2800, -5}, 0, 10, {2800, -1}},           // right of the primary
                               {{-960, -2160}, -50, -50, {-960, -2160}},  // its top-left pixel
                               {{1919, 1079}, 1, 1, {1919, 1079}},        // the primary's corner
                           });
}

TEST(WindowsDesktopGeometry, NoMonitorIsAnError) {
    EXPECT_THROW(bounding_box({}), std::invalid_argument);
    EXPECT_THROW(move_target({}, Point{}, 1, 1), std::invalid_argument);
}

}  // namespace
}  // namespace tandrel::input::windows_geometry
