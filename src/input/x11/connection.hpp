// The one X server connection shared by the mouse and the keyboard. Every use of the Display
// happens under its lock, held only for as long as the X calls take.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "input/x11/x_errors.hpp"

namespace tandrel::input::x11 {

class Connection {
  public:
    // Opens the X display `display_name` and checks that the server has the XTEST and
    // XKEYBOARD extensions. Throws FacilityInitFailed("XTest", why).
    static std::unique_ptr<Connection> open(const std::string& display_name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs fn(Display*) under the lock and returns its result. X errors its requests cause
    // are kept, not reported: use checked() where they matter.
    template <class Fn>
    decltype(auto) with_display(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(display_);
    }

    // Runs fn(Display*) under the lock, then waits until the server has handled its requests.
    // Throws std::runtime_error describing the first X error they caused.
    template <class Fn>
    void checked(Fn&& fn) {
        std::lock_guard lock(mutex_);
        const unsigned long first_request = NextRequest(display_);
        fn(display_);
        XSync(display_, False);
        if (auto error = errors_->take_since(first_request)) throw std::runtime_error(*error);
    }

  private:
    explicit Connection(Display* display);

    std::mutex mutex_;
    Display* display_;
    std::unique_ptr<ErrorTrap> errors_;
};

}  // namespace tandrel::input::x11
