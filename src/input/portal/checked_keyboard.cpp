#include "input/portal/checked_keyboard.hpp"

#include <stdexcept>

#include "foundation/logging.hpp"
#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"
#include "platform/system.hpp"

namespace tandrel::input::portal {
namespace {

class CheckedKeyboard final : public Keyboard {
  public:
    CheckedKeyboard(std::unique_ptr<Keyboard> keyboard, LayoutCheck layout)
        : keyboard_(std::move(keyboard)), layout_(std::move(layout)) {}

    void press(const Key& key) override {
        if (key.is_character() && utf8::is_valid(key.character)) warn_missing(key.character);
        keyboard_->press(key);
    }
    void release(const Key& key) override { keyboard_->release(key); }

    void type(std::string_view text) override {
        if (utf8::is_valid(text)) warn_missing(text);
        keyboard_->type(text);
    }

  private:
    void warn_missing(std::string_view text) {
        const std::u32string missing = layout_.missing(utf8::to_code_points(text));
        if (missing.empty()) return;
        log::server_log().limited(
            limit_, log::Level::warning, "The keyboard layout ", layout_.name(), " has no key for ",
            text::quoted(utf8::from_code_points(missing)), "; the desktop drops these characters");
    }

    std::unique_ptr<Keyboard> keyboard_;
    const LayoutCheck layout_;
    log::LineLimit limit_;
};

}  // namespace

std::unique_ptr<Keyboard> make_checked_keyboard(std::unique_ptr<Keyboard> keyboard,
                                                LayoutCheck layout) {
    return std::make_unique<CheckedKeyboard>(std::move(keyboard), std::move(layout));
}

std::unique_ptr<Keyboard> check_against_session_layout(std::unique_ptr<Keyboard> keyboard) {
    const log::Logger& logger = log::server_log();
    const auto names = session_layout(platform::get_env("XDG_CURRENT_DESKTOP").value_or(""));
    if (!names) {
        logger.info(
            "The keyboard layout is an input method's; typed text is not checked "
            "against it");
        return keyboard;
    }
    try {
        LayoutCheck layout(*names);
        logger.info("Typed text is checked against the keyboard layout ", layout.name(), " (",
                    names->source, ")");
        return make_checked_keyboard(std::move(keyboard), std::move(layout));
    } catch (const std::runtime_error& error) {
        logger.warning("Typed text is not checked against the keyboard layout: ", error.what());
        return keyboard;
    }
}

}  // namespace tandrel::input::portal
