#include "input/x11/x11_backend.hpp"

#include "input/x11/connection.hpp"
#include "input/x11/key_names.hpp"
#include "input/x11/keyboard.hpp"
#include "input/x11/mouse.hpp"

namespace tandrel::input::x11 {
namespace {

class X11Identities final : public Identities {
  public:
    std::optional<Key> key(std::string_view name) const override {
        if (!named_keysym(name)) return std::nullopt;
        return Key::named(std::string(name));
    }
    std::optional<Button> button(std::string_view name) const override {
        if (!button_number(name)) return std::nullopt;
        return Button{std::string(name)};
    }
};

}  // namespace

std::unique_ptr<Backend> make_x11_backend(const std::string& display_name) {
    std::shared_ptr<Connection> connection = Connection::open(display_name);
    auto backend = std::make_unique<Backend>();
    backend->facility = FACILITY_NAME;
    backend->mouse = std::make_unique<X11Mouse>(connection);
    backend->keyboard = std::make_unique<X11Keyboard>(connection);
    backend->identities = std::make_unique<X11Identities>();
    return backend;
}

}  // namespace tandrel::input::x11
