#include "input/portal/portal_backend.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "input/character_keysym.hpp"
#include "input/portal/checked_keyboard.hpp"
#include "input/portal/key_codes.hpp"
#include "input/typing.hpp"
#include "platform/system.hpp"

namespace tandrel::input::portal {
namespace {

int code_of(const Button& button) {
    const auto code = button_code(button.name);
    if (!code) throw std::invalid_argument("unknown mouse button: " + button.name);
    return *code;
}

class PortalMouse final : public Mouse {
  public:
    PortalMouse(std::shared_ptr<RemoteDesktop> session, ScrollStyle scroll)
        : session_(std::move(session)), scroll_(scroll) {}

    void move(int dx, int dy) override { session_->pointer_motion(dx, dy); }

    void scroll(int dx, int dy) override {
        if (scroll_ == ScrollStyle::wheel_units) {
            session_->pointer_axis(limited(dx) * WHEEL_UNITS_PER_STEP,
                                   -limited(dy) * WHEEL_UNITS_PER_STEP);
            return;
        }
        if (dy != 0) session_->pointer_axis_discrete(AXIS_VERTICAL, limited(dy));
        if (dx != 0) session_->pointer_axis_discrete(AXIS_HORIZONTAL, limited(dx));
    }

    void click(const Button& button, int count) override {
        if (count < 1 || count > 5) {
            throw std::invalid_argument("click count must be 1 to 5, got " + std::to_string(count));
        }
        const int code = code_of(button);
        for (int i = 0; i < count; ++i) {
            session_->pointer_button(code, true);
            session_->pointer_button(code, false);
        }
    }

    void press(const Button& button) override { session_->pointer_button(code_of(button), true); }
    void release(const Button& button) override {
        session_->pointer_button(code_of(button), false);
    }

  private:
    static int limited(int steps) { return std::clamp(steps, -MAX_SCROLL_STEPS, MAX_SCROLL_STEPS); }

    std::shared_ptr<RemoteDesktop> session_;
    const ScrollStyle scroll_;
};

class PortalKeyboard final : public Keyboard {
  public:
    explicit PortalKeyboard(std::shared_ptr<RemoteDesktop> session)
        : session_(std::move(session)) {}

    void press(const Key& key) override { send(key, true); }
    void release(const Key& key) override { send(key, false); }

    void type(std::string_view text) override {
        const std::vector<TextStroke> strokes = text_strokes(text);
        std::lock_guard lock(mutex_);
        for (const TextStroke& stroke : strokes) {
            const auto keysym = stroke_keysym(stroke);
            if (!keysym) continue;
            session_->keyboard_keysym(*keysym, true);
            session_->keyboard_keysym(*keysym, false);
        }
    }

  private:
    void send(const Key& key, bool pressed) {
        std::lock_guard lock(mutex_);
        if (key.named_key) {
            session_->keyboard_keycode(named_keycode(*key.named_key), pressed);
            return;
        }
        const auto stroke = character_stroke(single_character(key.character));
        const auto keysym = stroke ? stroke_keysym(*stroke) : std::nullopt;
        if (!keysym) throw std::invalid_argument("no key produces the character " + key.character);
        session_->keyboard_keysym(*keysym, pressed);
    }

    std::shared_ptr<RemoteDesktop> session_;
    std::mutex mutex_;  // one keyboard operation at a time: a text's characters stay together
};

}  // namespace

std::unique_ptr<Backend> make_portal_backend(std::shared_ptr<RemoteDesktop> session,
                                             ScrollStyle scroll) {
    return make_backend(FACILITY_NAME, std::make_unique<PortalMouse>(session, scroll),
                        std::make_unique<PortalKeyboard>(session), /*wayland_native=*/true);
}

std::unique_ptr<Backend> make_portal_backend(const PortalOptions& options) {
    PortalOptions watched = options;
    if (watched.implementation.empty()) {
        watched.implementation =
            remote_desktop_implementation(platform::get_env("XDG_CURRENT_DESKTOP").value_or(""));
    }
    auto backend =
        make_portal_backend(std::make_shared<RemoteDesktop>(watched), session_scroll_style());
    backend->keyboard = check_against_session_layout(std::move(backend->keyboard));
    return backend;
}

}  // namespace tandrel::input::portal
