// The one X server connection shared by the mouse and the keyboard. Every use of the Display
// happens under its lock, held only for as long as the X calls take.
//
// Losing the X server never ends the process: Xlib is told not to exit, the operation that
// noticed fails with XDisplayLost, one line is logged, and later operations try to open the
// display again (at most once per REOPEN_INTERVAL) until it is back.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "input/x11/x_errors.hpp"

namespace tandrel::input::x11 {

// The X display is gone or cannot be opened again yet.
class XDisplayLost : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Connection {
  public:
    static constexpr double REOPEN_INTERVAL = 1.0;  // seconds

    // Opens the X display `display_name` and checks that the server has the XTEST and
    // XKEYBOARD extensions. Throws FacilityInitFailed("XTest", why).
    static std::unique_ptr<Connection> open(const std::string& display_name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs fn(Display*) under the lock and returns its result. X errors its requests cause
    // are kept, not reported: use checked() where they matter. Throws XDisplayLost.
    template <class Fn>
    decltype(auto) with_display(Fn&& fn) {
        std::lock_guard lock(mutex_);
        Display* display = usable_display();
        if constexpr (std::is_void_v<decltype(fn(display))>) {
            fn(display);
            throw_if_lost();
        } else {
            auto result = fn(display);
            throw_if_lost();
            return result;
        }
    }

    // Runs fn(Display*) under the lock, then waits until the server has handled its requests.
    // Throws std::runtime_error describing the first X error they caused, or XDisplayLost.
    template <class Fn>
    void checked(Fn&& fn) {
        std::lock_guard lock(mutex_);
        Display* display = usable_display();
        const unsigned long first_request = NextRequest(display);
        fn(display);
        XSync(display, False);
        throw_if_lost();
        if (auto error = errors_->take_since(first_request)) throw std::runtime_error(*error);
    }

  private:
    Connection(std::string display_name, Display* display);
    void adopt(Display* display);  // under mutex_
    Display* usable_display();     // under mutex_; throws XDisplayLost
    void throw_if_lost();          // under mutex_
    static void on_lost(Display* display, void* connection);

    std::mutex mutex_;
    const std::string display_name_;
    Display* display_ = nullptr;  // nullptr while the display is gone
    std::unique_ptr<ErrorTrap> errors_;
    std::atomic<bool> lost_{false};
    double next_reopen_ = 0;  // monotonic seconds
};

}  // namespace tandrel::input::x11
