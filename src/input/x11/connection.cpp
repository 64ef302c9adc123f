#include "input/x11/connection.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include "input/real_backend.hpp"
#include "input/x11/x11_backend.hpp"

namespace tandrel::input::x11 {
namespace {

bool has_xtest(Display* display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != False;
}

bool has_xkb(Display* display) {
    int opcode = 0, event_base = 0, error_base = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    return XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor) != False;
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& display_name) {
    // Several threads share the display; Xlib needs to know before the first connection.
    XInitThreads();
    Display* display = XOpenDisplay(display_name.c_str());
    const std::string quoted = "\"" + display_name + "\"";
    if (display == nullptr)
        throw FacilityInitFailed(FACILITY_NAME, "cannot open X display " + quoted);
    std::unique_ptr<Connection> connection(new Connection(display));
    if (!has_xtest(display)) {
        throw FacilityInitFailed(FACILITY_NAME,
                                 "the X server at " + quoted + " has no XTEST extension");
    }
    if (!has_xkb(display)) {
        throw FacilityInitFailed(FACILITY_NAME,
                                 "the X server at " + quoted + " has no XKEYBOARD extension");
    }
    return connection;
}

Connection::Connection(Display* display)
    : display_(display), errors_(std::make_unique<ErrorTrap>(display)) {}

Connection::~Connection() {
    XCloseDisplay(display_);
}

}  // namespace tandrel::input::x11
