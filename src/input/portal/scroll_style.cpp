#include "input/portal/scroll_style.hpp"

#include "input/portal/current_desktop.hpp"
#include "platform/system.hpp"

namespace tandrel::input::portal {

ScrollStyle scroll_style_for(std::string_view current_desktop) {
    return names_desktop(current_desktop, "KDE") ? ScrollStyle::wheel_units
                                                 : ScrollStyle::discrete_steps;
}

ScrollStyle session_scroll_style() {
    return scroll_style_for(platform::get_env("XDG_CURRENT_DESKTOP").value_or(""));
}

}  // namespace tandrel::input::portal
