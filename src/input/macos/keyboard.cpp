#include "input/macos/keyboard.hpp"

#include <stdexcept>

#include "foundation/logging.hpp"
#include "input/macos/key_codes.hpp"
#include "input/macos/typing_plan.hpp"
#include "input/typing.hpp"

namespace tandrel::input::macos {

QuartzKeyboard::QuartzKeyboard(std::shared_ptr<QuartzInput> input) : input_(std::move(input)) {}

void QuartzKeyboard::warn_under_secure_input() const {
    if (!input_->events.secure_input_active()) return;
    log::server_log().limited(
        secure_input_lines_, log::Level::warning,
        "secure keyboard input is on (a password field, Terminal's Secure Keyboard Entry or a "
        "program that left it on): the phone's keys are posted, but the field that holds it "
        "may not take them");
}

void QuartzKeyboard::press(const Key& key) {
    if (key.named_key) return press_named(*key.named_key, true);
    warn_under_secure_input();
    std::lock_guard lock(input_->mutex);
    const CharacterStroke stroke = character_stroke(key.character);
    post_character(stroke, true);
    held_characters_[key.character] = stroke;
}

void QuartzKeyboard::release(const Key& key) {
    if (key.named_key) return press_named(*key.named_key, false);
    std::lock_guard lock(input_->mutex);
    CharacterStroke stroke = character_stroke(key.character);
    if (auto it = held_characters_.find(key.character); it != held_characters_.end()) {
        stroke = it->second;
        held_characters_.erase(it);
    }
    post_character(stroke, false);
}

void QuartzKeyboard::type(std::string_view text) {
    const std::vector<TypingStep> steps = typing_plan(text);
    warn_under_secure_input();
    std::lock_guard lock(input_->mutex);
    // Typed text is text: no held modifier turns it into a shortcut, and it rides on a key
    // that produces nothing by itself for programs that read key codes.
    const std::uint16_t text_key = input_->layout.silent_key_code().value_or(0);
    for (const TypingStep& step : steps) {
        for (bool down : {true, false}) {
            input_->events.post_key(step.key_code.value_or(text_key), down, 0, step.text);
        }
    }
}

void QuartzKeyboard::press_named(NamedKey key, bool down) {
    if (auto media = media_key_value(key)) {
        std::lock_guard lock(input_->mutex);
        input_->events.post_media_key(*media, down);
        return;
    }
    const std::uint16_t code = *virtual_key_code(key);  // every other key has one
    if (down) warn_under_secure_input();
    std::lock_guard lock(input_->mutex);
    if (auto flag = modifier_flag(key)) {
        // A press counts once its event is posted; a release counts even when posting fails,
        // so that no modifier stays stuck on later events.
        if (!down) input_->held_modifiers.let_go(*flag);
        const std::uint64_t flags = down ? input_->held_flags() | *flag : input_->held_flags();
        input_->events.post_key(code, down, flags, {}, EVENT_FLAGS_CHANGED);
        if (down) input_->held_modifiers.hold(*flag);
        return;
    }
    input_->events.post_key(code, down, input_->held_flags() | key_event_flags(key));
}

QuartzKeyboard::CharacterStroke QuartzKeyboard::character_stroke(
    const std::string& character) const {
    const char32_t cp = single_character(character);
    if (auto key = input_->layout.find(cp)) return CharacterStroke{key->key_code, key->flags, {}};
    if (input_->held_flags() & (FLAG_COMMAND | FLAG_CONTROL)) {
        if (auto key = input_->shortcut_layout.find(cp))
            return CharacterStroke{key->key_code, key->flags, {}};
    }
    return CharacterStroke{input_->layout.silent_key_code().value_or(0), 0, utf16_of(cp)};
}

void QuartzKeyboard::post_character(const CharacterStroke& stroke, bool down) {
    input_->events.post_key(stroke.key_code, down, input_->held_flags() | stroke.flags,
                            stroke.text);
}

}  // namespace tandrel::input::macos
