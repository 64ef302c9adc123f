#include "input/macos/displays.hpp"

#include <algorithm>
#include <limits>

namespace tandrel::input::macos {

CGPoint clamp_to_displays(CGPoint point, const std::vector<CGRect>& displays) {
    CGPoint best = point;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const CGRect& display : displays) {
        if (display.size.width <= 0 || display.size.height <= 0) continue;
        const double right = display.origin.x + display.size.width - 1;
        const double bottom = display.origin.y + display.size.height - 1;
        const CGPoint nearest{std::clamp(point.x, display.origin.x, right),
                              std::clamp(point.y, display.origin.y, bottom)};
        const double dx = nearest.x - point.x;
        const double dy = nearest.y - point.y;
        const double distance = dx * dx + dy * dy;
        if (distance == 0) return point;
        if (distance < best_distance) {
            best_distance = distance;
            best = nearest;
        }
    }
    return best;
}

}  // namespace tandrel::input::macos
