// X protocol errors of one display, kept for the operation that caused them instead of
// ending the process (Xlib's default reaction to any error).
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::input::x11 {

class ErrorTrap {
  public:
    // Installs a process-wide error handler (once) and starts collecting the errors of
    // `display`; errors of other displays go to the handler that was there before.
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // A description of the first error caused by a request with serial `first_serial` or
    // later, if any; forgets every error collected so far. Call after a round trip, holding
    // the lock that serialises use of the display.
    std::optional<std::string> take_since(unsigned long first_serial);

    // Used by the process-wide handler.
    Display* display() const { return display_; }
    void record(const XErrorEvent& error);

  private:
    Display* display_;
    std::mutex mutex_;
    std::vector<XErrorEvent> errors_;
};

}  // namespace tandrel::input::x11
