// The Windows desktop as the pointer meets it, in physical pixels: the program declares itself
// aware of every monitor's scale (its manifest), so the system reports monitor areas and the
// pointer's position unscaled, whatever each monitor's scale (100 %, 150 %, ...) is. Monitors
// may lie left of or above the primary one (negative coordinates) and need not fill the box
// around them. Nothing here calls the system, so it is tested on every platform.
#pragma once

#include <optional>
#include <vector>

namespace tandrel::input::windows_geometry {

struct Point {
    int x = 0, y = 0;
};

// A monitor's area: its top-left pixel and its size, both in physical pixels.
struct Area {
    int left = 0, top = 0, width = 1, height = 1;
};

// The box around every monitor: what absolute coordinates 0 .. 65535 span. Needs at least one
// monitor (std::invalid_argument otherwise).
Area bounding_box(const std::vector<Area>& monitors);

// Where a move by (dx, dy) physical pixels from `from` lands: that pixel when a monitor shows
// it; else the nearest pixel of the monitor `from` is on, so a move past the edge of a smaller
// monitor slides along that edge as a mouse does; else (the monitors changed under the
// pointer) the nearest pixel any monitor shows. Needs at least one monitor
// (std::invalid_argument otherwise).
Point move_target(const std::vector<Area>& monitors, Point from, int dx, int dy);

}  // namespace tandrel::input::windows_geometry
