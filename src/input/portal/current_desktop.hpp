// The desktop a session names in XDG_CURRENT_DESKTOP, a colon-separated list ("ubuntu:GNOME",
// "KDE"), which the portal also uses to pick the implementation behind it.
#pragma once

#include <string_view>

namespace tandrel::input::portal {

// Whether the list names `desktop` exactly as one of its entries.
inline bool names_desktop(std::string_view current_desktop, std::string_view desktop) {
    std::size_t start = 0;
    while (start <= current_desktop.size()) {
        std::size_t end = current_desktop.find(':', start);
        if (end == std::string_view::npos) end = current_desktop.size();
        if (current_desktop.substr(start, end - start) == desktop) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace tandrel::input::portal
