#include "input/windows/desktop_geometry.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tandrel::input::windows_geometry {
namespace {

void require_monitors(const std::vector<Area>& monitors) {
    if (monitors.empty()) throw std::invalid_argument("no monitor to place the pointer on");
}

struct Candidate {
    long long x, y;
};

// The pixel of `area` nearest to (x, y).
Candidate nearest_in(const Area& area, long long x, long long y) {
    return Candidate{std::clamp<long long>(x, area.left, area.left + area.width - 1LL),
                     std::clamp<long long>(y, area.top, area.top + area.height - 1LL)};
}

bool shows(const Area& area, long long x, long long y) {
    return x >= area.left && x < area.left + static_cast<long long>(area.width) && y >= area.top &&
           y < area.top + static_cast<long long>(area.height);
}

Point to_point(const Candidate& c) {
    return Point{static_cast<int>(c.x), static_cast<int>(c.y)};
}

long long distance_squared(const Candidate& a, long long x, long long y) {
    return (a.x - x) * (a.x - x) + (a.y - y) * (a.y - y);
}

}  // namespace

Area bounding_box(const std::vector<Area>& monitors) {
    require_monitors(monitors);
    long long left = std::numeric_limits<int>::max(), top = left;
    long long right = std::numeric_limits<int>::min(), bottom = right;
    for (const Area& area : monitors) {
        left = std::min<long long>(left, area.left);
        top = std::min<long long>(top, area.top);
        right = std::max(right, static_cast<long long>(area.left) + area.width);
        bottom = std::max(bottom, static_cast<long long>(area.top) + area.height);
    }
    return Area{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                static_cast<int>(bottom - top)};
}

Point move_target(const std::vector<Area>& monitors, Point from, int dx, int dy) {
    require_monitors(monitors);
    const long long x = static_cast<long long>(from.x) + dx;
    const long long y = static_cast<long long>(from.y) + dy;
    for (const Area& area : monitors) {
        if (shows(area, x, y)) return Point{static_cast<int>(x), static_cast<int>(y)};
    }
    // Off every monitor: stay on the one the pointer is on, sliding along its edge.
    for (const Area& area : monitors) {
        if (shows(area, from.x, from.y)) return to_point(nearest_in(area, x, y));
    }
    Candidate best = nearest_in(monitors.front(), x, y);
    for (const Area& area : monitors) {
        const Candidate candidate = nearest_in(area, x, y);
        if (distance_squared(candidate, x, y) < distance_squared(best, x, y)) best = candidate;
    }
    return to_point(best);
}

}  // namespace tandrel::input::windows_geometry
