#include "input/x11/x11_backend.hpp"

#include "input/x11/connection.hpp"
#include "input/x11/keyboard.hpp"
#include "input/x11/mouse.hpp"

namespace tandrel::input::x11 {

std::unique_ptr<Backend> make_x11_backend(const std::string& display_name) {
    std::shared_ptr<Connection> connection = Connection::open(display_name);
    return make_backend(FACILITY_NAME, std::make_unique<X11Mouse>(connection),
                        std::make_unique<X11Keyboard>(connection));
}

}  // namespace tandrel::input::x11
