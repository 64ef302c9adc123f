// How the portal backend sends a scroll step.
//
// GNOME's portal hands NotifyPointerAxisDiscrete to mutter as wheel steps (10 units and one
// discrete step each, seen with wev on mutter 43). KDE Plasma's portal (xdg-desktop-portal-kde
// 5.27) turns it into one continuous axis event of `steps` units and no step, about a tenth
// of a wheel step in applications. On KDE a step is therefore sent as a continuous scroll
// (NotifyPointerAxis) of WHEEL_UNITS_PER_STEP units, what kwin reports for one wheel step, and
// ends with `finish`, as a wheel scroll does. That portal turns the vertical sign of
// NotifyPointerAxis around (dy 30 arrives as -30 on kwin 5.27, dx 15 as 15; mutter keeps both),
// so the vertical amount is sent negated there.
//
// The desktop is told by XDG_CURRENT_DESKTOP: the portal picks the implementation behind it by
// the same variable, so a session that names KDE is served by KDE's portal.
#pragma once

#include <string_view>

namespace tandrel::input::portal {

enum class ScrollStyle {
    discrete_steps,  // NotifyPointerAxisDiscrete, one call per axis
    wheel_units,     // NotifyPointerAxis of WHEEL_UNITS_PER_STEP per step, vertical negated,
                     // with finish
};

inline constexpr double WHEEL_UNITS_PER_STEP = 15.0;

// wheel_units when the colon-separated desktop list names KDE.
ScrollStyle scroll_style_for(std::string_view current_desktop);

// The style for this session's XDG_CURRENT_DESKTOP.
ScrollStyle session_scroll_style();

}  // namespace tandrel::input::portal
