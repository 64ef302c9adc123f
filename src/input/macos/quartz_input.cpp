#include "input/macos/quartz_input.hpp"

#include "foundation/logging.hpp"

namespace tandrel::input::macos {

QuartzInput::QuartzInput(const platform::macos::Frameworks& frameworks)
    : events(frameworks),
      activity(frameworks),
      layout(events.current_layout()),
      shortcut_layout(events.ascii_capable_layout()) {
    events.prepare_key_events();
    if (layout.empty()) {
        log::server_log().warning(
            "the keyboard layout could not be read: character keys and typed text go on key "
            "code 0");
    } else if (auto key = layout.silent_key_code()) {
        log::server_log().info("keyboard layout read: typed text goes on key code ", *key,
                               ", which gives no character");
    } else {
        log::server_log().info(
            "keyboard layout read: every key gives a character, typed text goes on key code 0");
    }
}

void PresenceActivity::hold(bool connected) {
    if (!connected) {
        activity_.reset();
    } else if (!activity_) {
        activity_ = std::make_unique<platform::macos::ProcessActivity>(
            frameworks_, platform::macos::INPUT_ACTIVITY_OPTIONS,
            "Tandrel injects the pointer and keys of a connected phone");
    }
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
