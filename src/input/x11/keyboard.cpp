#include "input/x11/keyboard.hpp"

#include <X11/extensions/XTest.h>

#include <cstdio>
#include <stdexcept>

#include "foundation/logging.hpp"
#include "foundation/utf8.hpp"
#include "input/character_keysym.hpp"
#include "input/typing.hpp"
#include "input/x11/typing_plan.hpp"

namespace tandrel::input::x11 {
namespace {

std::string describe(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

Keysym keysym_of(const Key& key) {
    if (key.named_key) return named_keysym(*key.named_key);
    const char32_t cp = single_character(key.character);
    const auto stroke = character_stroke(cp);
    const auto sym = stroke ? stroke_keysym(*stroke) : std::nullopt;
    if (!sym) throw std::invalid_argument("no key produces the character " + describe(cp));
    return *sym;
}

std::string identity_of(const Key& key) {
    return (key.is_character() ? "char:" : "key:") + key.name();
}

void fake_key(Display* display, unsigned keycode, bool down) {
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
}

}  // namespace

X11Keyboard::X11Keyboard(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

X11Keyboard::~X11Keyboard() {
    empty_typing_keys();
    // Nothing stays pressed after the keyboard is gone.
    try {
        connection_->with_display([&](Display* display) {
            for (const unsigned keycode : held_keycodes_.codes())
                fake_key(display, keycode, false);
            XFlush(display);
        });
    } catch (...) {
    }
}

Keymap X11Keyboard::current_keymap() {
    return connection_->with_display([](Display* display) {
        // The server announces every mapping change to every client; nobody else reads this
        // connection's events, so drop them here.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        return Keymap::read(display);
    });
}

std::optional<Stroke> X11Keyboard::layout_stroke(const Keymap& keymap, Keysym sym) const {
    auto stroke = keymap.stroke_for(sym);
    if (stroke && typing_keys_ && typing_keys_->owns(stroke->keycode)) return std::nullopt;
    return stroke;
}

SpareKeyMapping& X11Keyboard::typing_keys(const Keymap& keymap) {
    if (!typing_keys_) {
        typing_keys_ = std::make_unique<SpareKeyMapping>(*connection_, keymap.spare_keycodes(),
                                                         keymap.modifier_key(ShiftMask));
    }
    return *typing_keys_;
}

void X11Keyboard::empty_typing_keys() {
    if (!typing_keys_) return;
    try {
        if (typing_keys_->intact()) typing_keys_->restore();
    } catch (const std::exception& e) {
        log::server_log().warning("could not restore the keyboard mapping: ", e.what());
    }
    typing_keys_->forget();  // never empty keycodes another program has taken since
    typing_keys_.reset();
}

void X11Keyboard::hold_down(Display* display, unsigned keycode) {
    if (held_keycodes_.hold(keycode)) fake_key(display, keycode, true);
}

void X11Keyboard::let_go(Display* display, unsigned keycode) {
    if (held_keycodes_.let_go(keycode)) fake_key(display, keycode, false);
}

void X11Keyboard::tap(Display* display, const Stroke& stroke) {
    std::vector<unsigned> pressed;
    for (const unsigned modifier : stroke.modifier_keycodes) {
        if (held_keycodes_.holds(modifier)) continue;
        fake_key(display, modifier, true);
        pressed.push_back(modifier);
    }
    fake_key(display, stroke.keycode, true);
    fake_key(display, stroke.keycode, false);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        fake_key(display, *it, false);
}

void X11Keyboard::press(const Key& key) {
    const Keysym sym = keysym_of(key);
    const std::string identity = identity_of(key);
    std::lock_guard lock(mutex_);
    if (const auto held = held_.find(identity); held != held_.end()) {
        const unsigned keycode = held->second.stroke.keycode;
        connection_->checked([&](Display* display) { fake_key(display, keycode, true); });
        return;
    }
    Keymap keymap = current_keymap();
    auto on_layout = layout_stroke(keymap, sym);
    if (!on_layout && typing_keys_) {
        // The spare keycodes serve the texts (perhaps carrying this very keysym, but a later
        // text may put another there while the key is held): empty them, once clients have
        // read what was typed on them, and hold the key on a keycode of its own.
        empty_typing_keys();
        keymap = current_keymap();
        on_layout = keymap.stroke_for(sym);
    }
    Held held;
    if (on_layout) {
        held.stroke = std::move(*on_layout);
    } else {
        if (keymap.spare_keycodes().empty()) {
            throw std::runtime_error("no free keycode for " + identity);
        }
        held.spare = std::make_unique<SpareKeyMapping>(
            *connection_, std::vector<unsigned>{keymap.spare_keycodes().front()});
        held.spare->install({sym});
        held.stroke = *held.spare->stroke_for(sym);
    }
    const Stroke& stroke = held_.emplace(identity, std::move(held)).first->second.stroke;
    connection_->checked([&](Display* display) {
        for (const unsigned modifier : stroke.modifier_keycodes)
            hold_down(display, modifier);
        hold_down(display, stroke.keycode);
    });
}

void X11Keyboard::release(const Key& key) {
    const Keysym sym = keysym_of(key);
    std::lock_guard lock(mutex_);
    const auto found = held_.find(identity_of(key));
    if (found == held_.end()) {
        // Not pressed through this keyboard: let go of the key producing it, unless a held
        // key uses it.
        const auto stroke = current_keymap().stroke_for(sym);
        if (!stroke || held_keycodes_.holds(stroke->keycode)) return;
        connection_->checked([&](Display* display) { fake_key(display, stroke->keycode, false); });
        return;
    }
    const Held held = std::move(found->second);
    held_.erase(found);
    connection_->checked([&](Display* display) {
        let_go(display, held.stroke.keycode);
        const auto& modifiers = held.stroke.modifier_keycodes;
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
            let_go(display, *it);
    });
    if (held.spare) {
        held.spare->used();
        held.spare->restore();
    }
}

void X11Keyboard::type(std::string_view text) {
    if (!utf8::is_valid(text)) throw std::invalid_argument("text is not valid UTF-8");
    const std::vector<Keysym> keysyms = keysyms_for_text(utf8::to_code_points(text));
    if (keysyms.empty()) return;
    std::lock_guard lock(mutex_);
    const Keymap keymap = current_keymap();
    if (typing_keys_ && !typing_keys_->intact()) {
        // Another program replaced the keymap (a layout switch): what was installed is gone.
        typing_keys_->forget();
        typing_keys_.reset();
    }
    // Keysyms an earlier text left on the spare keycodes count as missing, and are found there
    // again by the install step.
    const std::size_t spare_slots =
        typing_keys_ ? typing_keys_->capacity()
                     : keymap.spare_keycodes().size() * (keymap.modifier_key(ShiftMask) ? 2 : 1);
    const TypingPlan plan = plan_typing(
        keysyms, [&](Keysym sym) { return layout_stroke(keymap, sym).has_value(); }, spare_slots);
    SpareKeyMapping* spare = plan.batches.empty() ? nullptr : &typing_keys(keymap);
    // However type() ends, the spare keycodes count as used from the moment the server has
    // handled every key of the text.
    const auto hand_over = [&] {
        if (spare != nullptr) spare->used();
    };
    try {
        for (const TypingStep& step : plan.steps) {
            if (step.kind == TypingStep::Kind::install) {
                spare->install(plan.batches[step.batch]);
                continue;
            }
            Stroke stroke;
            if (auto on_layout = layout_stroke(keymap, step.keysym)) {
                stroke = std::move(*on_layout);
            } else {
                stroke = *spare->stroke_for(step.keysym);
            }
            connection_->with_display([&](Display* display) {
                tap(display, stroke);
                XFlush(display);
            });
            if (spare != nullptr) spare->used();
        }
        connection_->checked([](Display*) {});
    } catch (...) {
        hand_over();
        throw;
    }
    hand_over();
}

}  // namespace tandrel::input::x11
