// Linux builds with X11: the XTest backend on the display named by DISPLAY.
#include <cstdlib>
#include <string>

#include "input/real_backend.hpp"
#include "input/x11/x11_backend.hpp"

namespace tandrel::input {

std::string real_facility_name() {
    return x11::FACILITY_NAME;
}

std::unique_ptr<Backend> make_real_backend() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        throw FacilityInitFailed(real_facility_name(), "DISPLAY is not set");
    }
    return x11::make_x11_backend(display);
}

}  // namespace tandrel::input
