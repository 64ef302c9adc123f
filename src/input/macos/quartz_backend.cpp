#include "input/macos/quartz_backend.hpp"

#include "input/macos/key_codes.hpp"
#include "input/macos/keyboard.hpp"
#include "input/macos/mouse.hpp"

namespace tandrel::input::macos {
namespace {

class QuartzIdentities final : public Identities {
  public:
    std::optional<Key> key(std::string_view name) const override {
        if (!virtual_key_code(name) && !media_key_value(name)) return std::nullopt;
        return Key::named(std::string(name));
    }
    std::optional<Button> button(std::string_view name) const override {
        if (!mouse_button_number(name)) return std::nullopt;
        return Button{std::string(name)};
    }
};

}  // namespace

std::unique_ptr<Backend> make_quartz_backend(const platform::macos::Frameworks& frameworks) {
    auto input = std::make_shared<QuartzInput>(frameworks);
    auto backend = std::make_unique<Backend>();
    backend->facility = FACILITY_NAME;
    backend->mouse = std::make_unique<QuartzMouse>(input);
    backend->keyboard = std::make_unique<QuartzKeyboard>(input);
    backend->identities = std::make_unique<QuartzIdentities>();
    return backend;
}

}  // namespace tandrel::input::macos
