#include "input/x11/connection.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>

#include <csignal>

#include "foundation/logging.hpp"
#include "input/real_backend.hpp"
#include "input/x11/x11_backend.hpp"
#include "platform/system.hpp"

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

// Xlib's own handler prints a message and leaves the exit to the exit handler; ours says
// nothing, since the connection logs the loss itself.
int quiet_io_error(Display*) {
    return 0;
}

std::string quoted(const std::string& display_name) {
    return "\"" + display_name + "\"";
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& display_name) {
    // Several threads share the display; Xlib needs to know before the first connection.
    XInitThreads();
    XSetIOErrorHandler(quiet_io_error);
    // Xlib writes to its socket with plain write(): a vanished X server would otherwise end
    // the process with SIGPIPE. Children are started with the default action again.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
    }
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr)
        throw FacilityInitFailed(FACILITY_NAME, "cannot open X display " + quoted(display_name));
    std::unique_ptr<Connection> connection(new Connection(display_name, display));
    if (!has_xtest(display)) {
        throw FacilityInitFailed(
            FACILITY_NAME, "the X server at " + quoted(display_name) + " has no XTEST extension");
    }
    if (!has_xkb(display)) {
        throw FacilityInitFailed(FACILITY_NAME, "the X server at " + quoted(display_name) +
                                                    " has no XKEYBOARD extension");
    }
    return connection;
}

Connection::Connection(std::string display_name, Display* display)
    : display_name_(std::move(display_name)) {
    adopt(display);
}

Connection::~Connection() {
    errors_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
}

void Connection::adopt(Display* display) {
    display_ = display;
    errors_ = std::make_unique<ErrorTrap>(display);
    lost_ = false;
    // Without this Xlib ends the whole process when the server goes away.
    XSetIOErrorExitHandler(display, on_lost, this);
}

void Connection::on_lost(Display*, void* connection) {
    static_cast<Connection*>(connection)->lost_ = true;
}

void Connection::throw_if_lost() {
    if (!lost_) return;
    // The broken Display does nothing any more; closing it frees it and its socket.
    errors_.reset();
    XCloseDisplay(display_);
    display_ = nullptr;
    next_reopen_ = platform::monotonic_seconds() + REOPEN_INTERVAL;
    const std::string text = "lost the connection to the X display " + quoted(display_name_);
    log::server_log().warning(text, "; input fails until it is back");
    throw XDisplayLost(text);
}

Display* Connection::usable_display() {
    if (display_ != nullptr) return display_;
    const std::string unavailable = "the X display " + quoted(display_name_) + " is not available";
    const double now = platform::monotonic_seconds();
    if (now < next_reopen_) throw XDisplayLost(unavailable);
    next_reopen_ = now + REOPEN_INTERVAL;
    Display* display = XOpenDisplay(display_name_.c_str());
    if (display == nullptr) throw XDisplayLost(unavailable);
    if (!has_xtest(display) || !has_xkb(display)) {
        XCloseDisplay(display);
        throw XDisplayLost(unavailable);
    }
    adopt(display);
    log::server_log().info("X display ", quoted(display_name_), " is back; input works again");
    return display_;
}

}  // namespace tandrel::input::x11
