// The server's XKEYBOARD description of the core keyboard, freed with the object.
#pragma once

#include <X11/XKBlib.h>

#include <memory>
#include <stdexcept>

namespace tandrel::input::x11 {

struct FreeXkbDesc {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using XkbDesc = std::unique_ptr<XkbDescRec, FreeXkbDesc>;

// Reads the `parts` (XkbKeySymsMask, ...) of the core keyboard's mapping. Throws
// std::runtime_error when the server does not answer.
inline XkbDesc read_xkb_desc(Display* display, unsigned parts) {
    XkbDesc xkb(XkbGetMap(display, parts, XkbUseCoreKbd));
    if (!xkb) throw std::runtime_error("cannot read the keyboard mapping from the X server");
    return xkb;
}

}  // namespace tandrel::input::x11
