#include "input/wlroots/way_in.hpp"

#include <algorithm>

#include "input/wlroots/virtual_input_protocol.hpp"

namespace tandrel::input::wlroots {

Choice choose_way_in(const Offered& offered) {
    if (!offered.reached) {
        return {WayIn::portal, false,
                "Cannot reach the Wayland compositor (" + offered.failure +
                    "); trying the RemoteDesktop portal"};
    }
    if (offered.virtual_pointer && offered.virtual_keyboard) {
        return {WayIn::virtual_devices, false,
                std::string("The Wayland compositor offers ") + POINTER_MANAGER + " and " +
                    KEYBOARD_MANAGER + ": using its virtual pointer and keyboard"};
    }
    if (offered.virtual_pointer || offered.virtual_keyboard) {
        const char* has = offered.virtual_pointer ? POINTER_MANAGER : KEYBOARD_MANAGER;
        const char* lacks = offered.virtual_pointer ? KEYBOARD_MANAGER : POINTER_MANAGER;
        return {WayIn::portal, true,
                std::string("The Wayland compositor offers ") + has + " but not " + lacks +
                    "; trying the RemoteDesktop portal"};
    }
    return {WayIn::portal, false,
            std::string("The Wayland compositor offers neither ") + POINTER_MANAGER + " nor " +
                KEYBOARD_MANAGER + "; trying the RemoteDesktop portal"};
}

std::int32_t fixed_from_units(int units) {
    // 24.8 fixed point: 23 bits and a sign for the whole part.
    constexpr int LIMIT = (1 << 23) - 1;
    return static_cast<std::int32_t>(std::clamp(units, -LIMIT, LIMIT)) * 256;
}

}  // namespace tandrel::input::wlroots
