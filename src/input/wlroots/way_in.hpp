// Which way into a Wayland session the server takes, from what the compositor's registry
// offers: its own virtual pointer and keyboard when it offers both, otherwise the
// RemoteDesktop portal (and after it X11 through XWayland, as the caller decides). The reason
// is the log line that tells the user why.
#pragma once

#include <cstdint>
#include <string>

namespace tandrel::input::wlroots {

// What the compositor was found to offer.
struct Offered {
    bool reached = false;  // a connection to the compositor was made
    std::string failure;   // why not, when it was not
    bool virtual_pointer = false;
    bool virtual_keyboard = false;
};

enum class WayIn { virtual_devices, portal };

struct Choice {
    WayIn way;
    bool warn;           // log the reason as a warning (a compositor that offers half)
    std::string reason;  // the log line
};

Choice choose_way_in(const Offered& offered);

// A whole number of pointer or scroll units as the protocol's 24.8 fixed-point value: exact
// up to the type's range, beyond it the nearest end.
std::int32_t fixed_from_units(int units);

}  // namespace tandrel::input::wlroots
