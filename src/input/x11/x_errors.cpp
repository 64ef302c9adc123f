#include "input/x11/x_errors.hpp"

#include <algorithm>

namespace tandrel::input::x11 {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<ErrorTrap*> traps;
    XErrorHandler previous = nullptr;
    bool installed = false;
};

// Never destroyed: a backend that lives in a process-wide object is destroyed at exit, after
// function-local statics made later, and its traps still unregister then.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

int handle_error(Display* display, XErrorEvent* error) {
    Registry& reg = registry();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(reg.mutex);
        for (ErrorTrap* trap : reg.traps) {
            if (trap->display() == display) {
                trap->record(*error);
                return 0;
            }
        }
        previous = reg.previous;
    }
    return previous != nullptr ? previous(display, error) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (!reg.installed) {
        reg.previous = XSetErrorHandler(handle_error);
        reg.installed = true;
    }
    reg.traps.push_back(this);
}

ErrorTrap::~ErrorTrap() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.traps.erase(std::remove(reg.traps.begin(), reg.traps.end(), this), reg.traps.end());
}

void ErrorTrap::record(const XErrorEvent& error) {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
}

std::optional<std::string> ErrorTrap::take_since(unsigned long first_serial) {
    std::vector<XErrorEvent> errors;
    {
        std::lock_guard lock(mutex_);
        errors.swap(errors_);
    }
    for (const XErrorEvent& error : errors) {
        if (error.serial < first_serial) continue;
        char text[256] = {};
        XGetErrorText(display_, error.error_code, text, sizeof text);
        return "X server error: " + std::string(text) + " (request " +
               std::to_string(error.request_code) + "." + std::to_string(error.minor_code) + ")";
    }
    return std::nullopt;
}

}  // namespace tandrel::input::x11
