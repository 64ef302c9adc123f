#include "support/x_event_recorder.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlocale.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <clocale>
#include <stdexcept>

namespace tandrel::test {
namespace {

constexpr long WINDOW_EVENTS = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                               StructureNotifyMask | FocusChangeMask;

Display* open_display(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) throw std::runtime_error("cannot open X display " + name);
    return display;
}

// Waits for an event of `type` on `window`; false after XEventRecorder::WAIT.
bool wait_for_window_event(Display* display, Window window, long mask, int type) {
    const auto deadline = std::chrono::steady_clock::now() + XEventRecorder::WAIT;
    XEvent event;
    while (std::chrono::steady_clock::now() < deadline) {
        while (XCheckWindowEvent(display, window, mask, &event)) {
            if (event.type == type) return true;
        }
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        poll(&ready, 1, 20);
    }
    return false;
}

// Reads the mapping changes announced to a connection that otherwise reads no events.
void refresh_keymap(Display* display) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
}

}  // namespace

Window full_screen_input_window(Display* display, long event_mask) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.event_mask = event_mask;
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0,
                      static_cast<unsigned>(DisplayWidth(display, screen)),
                      static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                      InputOnly, CopyFromParent, CWEventMask | CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    return window;
}

XEventRecorder::XEventRecorder(const std::string& display)
    : events_display_(open_display(display)), query_display_(open_display(display)) {
    Display* d = events_display_;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.event_mask = WINDOW_EVENTS;
    window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0,
                            static_cast<unsigned>(DisplayWidth(d, screen)),
                            static_cast<unsigned>(DisplayHeight(d, screen)), 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWEventMask, &attributes);
    open_input_method();
    // Load Xlib's XKEYBOARD view of the keymap now, so that the mapping changes to come are
    // announced to this client and counted from the start.
    int min_keycode = 0, max_keycode = 0;
    XDisplayKeycodes(d, &min_keycode, &max_keycode);
    XkbKeycodeToKeysym(d, static_cast<KeyCode>(min_keycode), 0, 0);
    XMapRaised(d, window_);
    if (!wait_for_window_event(d, window_, StructureNotifyMask, MapNotify)) {
        throw std::runtime_error("the test window was not mapped");
    }
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    if (!wait_for_window_event(d, window_, FocusChangeMask, FocusIn)) {
        throw std::runtime_error("the test window did not get the focus");
    }
    thread_ = std::thread([this] { run(); });
}

XEventRecorder::~XEventRecorder() {
    stop_ = true;
    thread_.join();
    if (input_context_ != nullptr) XDestroyIC(input_context_);
    if (input_method_ != nullptr) XCloseIM(input_method_);
    XCloseDisplay(events_display_);
    XCloseDisplay(query_display_);
}

void XEventRecorder::open_input_method() {
    // Xlib converts key events to UTF-8 through an input method of a UTF-8 locale; the
    // locale only matters while the method is opened.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && XSupportsLocale()) {
        XSetLocaleModifiers("@im=none");
        input_method_ = XOpenIM(events_display_, nullptr, nullptr, nullptr);
        if (input_method_ != nullptr) {
            input_context_ =
                XCreateIC(input_method_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                          XNClientWindow, window_, XNFocusWindow, window_, nullptr);
        }
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    if (input_context_ == nullptr) throw std::runtime_error("no X input method for UTF-8");
}

void XEventRecorder::run() {
    while (!stop_) {
        if (paused_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        while (!paused_ && XPending(events_display_) > 0) {
            XEvent event;
            XNextEvent(events_display_, &event);
            handle(event);
        }
        pollfd ready{ConnectionNumber(events_display_), POLLIN, 0};
        poll(&ready, 1, 20);
    }
}

void XEventRecorder::handle(XEvent& event) {
    if (XFilterEvent(&event, None)) return;
    Event recorded;
    recorded.type = event.type;
    switch (event.type) {
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingKeyboard) ++mapping_changes_;
            return;
        case KeyPress:
        case KeyRelease: {
            recorded.detail = event.xkey.keycode;
            recorded.state = event.xkey.state;
            char latin1[64];
            KeySym keysym = NoSymbol;
            XLookupString(&event.xkey, latin1, sizeof latin1, &keysym, nullptr);
            recorded.keysym = keysym;
            if (event.type == KeyPress) {
                char utf8[64];
                Status status = 0;
                const int length = Xutf8LookupString(input_context_, &event.xkey, utf8, sizeof utf8,
                                                     &keysym, &status);
                if (status == XLookupChars || status == XLookupBoth) {
                    recorded.text.assign(utf8, static_cast<std::size_t>(length));
                }
            }
            break;
        }
        case ClientMessage: {
            std::lock_guard lock(mutex_);
            markers_seen_ = event.xclient.data.l[0];
            changed_.notify_all();
            return;
        }
        case ButtonPress:
        case ButtonRelease:
            recorded.detail = event.xbutton.button;
            recorded.state = event.xbutton.state;
            break;
        default:
            return;
    }
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(recorded));
    changed_.notify_all();
}

template <class Done>
void XEventRecorder::wait_until(Done done) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, WAIT, [&] { return done(); });
}

std::vector<XEventRecorder::Event> XEventRecorder::wait_for_events(std::size_t count) {
    wait_until([&] { return events_.size() >= count; });
    std::lock_guard lock(mutex_);
    return events_;
}

std::string XEventRecorder::wait_for_text(const std::string& expected) {
    std::string text;
    wait_until([&] {
        text.clear();
        for (const Event& event : events_)
            text += event.text;
        return text == expected;
    });
    return text;
}

void XEventRecorder::sync() {
    // A marker sent now reaches the window after every event generated before it.
    XEvent marker{};
    marker.xclient.type = ClientMessage;
    marker.xclient.window = window_;
    marker.xclient.format = 32;
    marker.xclient.data.l[0] = ++markers_sent_;
    XSendEvent(query_display_, window_, False, NoEventMask, &marker);
    XFlush(query_display_);
    wait_until([&] { return markers_seen_ >= markers_sent_; });
}

int XEventRecorder::mapping_changes() {
    sync();
    return mapping_changes_;
}

void XEventRecorder::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::pair<int, int> XEventRecorder::pointer() {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(query_display_, DefaultRootWindow(query_display_), &root, &child, &root_x,
                  &root_y, &x, &y, &mask);
    return {root_x, root_y};
}

std::pair<int, int> XEventRecorder::wait_for_pointer(std::pair<int, int> expected) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    std::pair<int, int> now = pointer();
    while (now != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = pointer();
    }
    return now;
}

void XEventRecorder::warp_pointer(int x, int y) {
    XWarpPointer(query_display_, None, DefaultRootWindow(query_display_), 0, 0, 0, 0, x, y);
    XSync(query_display_, False);
}

unsigned XEventRecorder::pointer_state() {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(query_display_, DefaultRootWindow(query_display_), &root, &child, &root_x,
                  &root_y, &x, &y, &mask);
    return mask;
}

std::vector<unsigned> XEventRecorder::keys_down() {
    char bits[32] = {};
    XQueryKeymap(query_display_, bits);
    std::vector<unsigned> down;
    for (unsigned keycode = 0; keycode < 256; ++keycode) {
        if ((static_cast<unsigned char>(bits[keycode / 8]) >> (keycode % 8)) & 1u) {
            down.push_back(keycode);
        }
    }
    return down;
}

std::vector<unsigned long> XEventRecorder::keyboard_mapping() {
    int min_keycode = 0, max_keycode = 0, per_keycode = 0;
    XDisplayKeycodes(query_display_, &min_keycode, &max_keycode);
    KeySym* syms = XGetKeyboardMapping(query_display_, static_cast<KeyCode>(min_keycode),
                                       max_keycode - min_keycode + 1, &per_keycode);
    std::vector<unsigned long> mapping(
        syms, syms + static_cast<std::ptrdiff_t>((max_keycode - min_keycode + 1) * per_keycode));
    XFree(syms);
    return mapping;
}

unsigned XEventRecorder::keycode_of(unsigned long keysym) {
    refresh_keymap(query_display_);
    return XKeysymToKeycode(query_display_, keysym);
}

}  // namespace tandrel::test
