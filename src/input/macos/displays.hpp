// Where the pointer may go: the union of the active displays' rectangles.
#pragma once

#include <vector>

#include "platform/macos/frameworks.hpp"

namespace tandrel::input::macos {

using platform::macos::CGPoint;
using platform::macos::CGRect;

// The point itself when a display holds it, else the nearest point that a display holds (its
// last column and row are origin + size - 1). With no displays the point is returned as is.
CGPoint clamp_to_displays(CGPoint point, const std::vector<CGRect>& displays);

}  // namespace tandrel::input::macos
