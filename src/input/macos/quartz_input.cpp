#include "input/macos/quartz_input.hpp"

namespace tandrel::input::macos {

QuartzInput::QuartzInput(const platform::macos::Frameworks& frameworks)
    : events(frameworks),
      activity(frameworks, platform::macos::INPUT_ACTIVITY_OPTIONS,
               "Tandrel injects the phone's pointer and keys"),
      layout(events.current_layout()) {
    events.prepare_key_events();
}

std::uint64_t QuartzInput::held_flags() const {
    std::uint64_t flags = 0;
    for (const std::uint64_t flag : held_modifiers.codes())
        flags |= flag;
    return flags;
}

bool QuartzInput::button_held(std::uint32_t button) const {
    return held_buttons.holds(button);
}

}  // namespace tandrel::input::macos
