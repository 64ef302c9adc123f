#include "input/macos/quartz_backend.hpp"

#include "input/macos/keyboard.hpp"
#include "input/macos/mouse.hpp"

namespace tandrel::input::macos {

std::unique_ptr<Backend> make_quartz_backend(const platform::macos::Frameworks& frameworks) {
    auto input = std::make_shared<QuartzInput>(frameworks);
    auto backend = make_backend(FACILITY_NAME, std::make_unique<QuartzMouse>(input),
                                std::make_unique<QuartzKeyboard>(input));
    backend->phone_presence = [input](bool connected) { input->activity.hold(connected); };
    return backend;
}

}  // namespace tandrel::input::macos
