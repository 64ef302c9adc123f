#include "input/wlroots/wlroots_backend.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "foundation/logging.hpp"
#include "input/character_keysym.hpp"
#include "input/held_keys.hpp"
#include "input/portal/key_codes.hpp"
#include "input/portal/keyboard_layout.hpp"
#include "input/typing.hpp"
#include "input/wlroots/spare_keymap.hpp"
#include "input/wlroots/virtual_input_protocol.hpp"
#include "platform/system.hpp"

namespace tandrel::input::wlroots {

constexpr int FLUSH_TIMEOUT_MS = 2000;
constexpr int WHEEL_UNITS_PER_STEP = 15;

class Compositor {
  public:
    Compositor() {
        display_ = wl_display_connect(nullptr);
        if (display_ == nullptr) {
            throw std::runtime_error(std::string("cannot connect to WAYLAND_DISPLAY: ") +
                                     std::strerror(errno));
        }
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &REGISTRY_LISTENER, this);
        if (wl_display_roundtrip(display_) < 0) {
            wl_registry_destroy(registry_);
            wl_display_disconnect(display_);
            throw std::runtime_error("the compositor did not answer its registry");
        }
    }

    ~Compositor() {
        std::lock_guard lock(mutex_);
        if (pointer_ != nullptr) marshal(pointer_, pointer::DESTROY, WL_MARSHAL_FLAG_DESTROY);
        if (keyboard_ != nullptr) marshal(keyboard_, keyboard::DESTROY, WL_MARSHAL_FLAG_DESTROY);
        if (pointer_manager_ != nullptr)
            marshal(pointer_manager_, pointer_manager::DESTROY, WL_MARSHAL_FLAG_DESTROY);
        if (keyboard_manager_ != nullptr) wl_proxy_destroy(keyboard_manager_);
        if (seat_ != nullptr) wl_seat_destroy(seat_);
        wl_registry_destroy(registry_);
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }

    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    bool offers_pointer() const { return pointer_name_ != 0; }
    bool offers_keyboard() const { return keyboard_name_ != 0; }

    // The keymap text the seat gives its clients, when it has a keyboard.
    std::optional<std::string> seat_keymap() {
        std::lock_guard lock(mutex_);
        if (!bind_seat()) return std::nullopt;
        if ((capabilities_ & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return std::nullopt;
        wl_keyboard* keyboard = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard, &KEYBOARD_LISTENER, this);
        wl_display_roundtrip(display_);
        if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
            wl_keyboard_release(keyboard);
        } else {
            wl_keyboard_destroy(keyboard);
        }
        return seat_keymap_;
    }

    void create_devices() {
        std::lock_guard lock(mutex_);
        if (!bind_seat()) throw std::runtime_error("the compositor offers no seat");
        pointer_manager_ = static_cast<wl_proxy*>(
            wl_registry_bind(registry_, pointer_name_, &virtual_pointer_manager_interface, 1));
        keyboard_manager_ = static_cast<wl_proxy*>(
            wl_registry_bind(registry_, keyboard_name_, &virtual_keyboard_manager_interface, 1));
        pointer_ = wl_proxy_marshal_flags(pointer_manager_, pointer_manager::CREATE_VIRTUAL_POINTER,
                                          &virtual_pointer_interface, 1, 0, seat_, nullptr);
        keyboard_ =
            wl_proxy_marshal_flags(keyboard_manager_, keyboard_manager::CREATE_VIRTUAL_KEYBOARD,
                                   &virtual_keyboard_interface, 1, 0, seat_, nullptr);
        if (wl_display_roundtrip(display_) < 0) fail("the compositor refused the virtual devices");
    }

    void motion(int dx, int dy) {
        std::lock_guard lock(mutex_);
        check();
        marshal(pointer_, pointer::MOTION, 0, now(), fixed_from_units(dx), fixed_from_units(dy));
        marshal(pointer_, pointer::FRAME, 0);
        send();
    }

    void button(std::uint32_t code, bool pressed) {
        std::lock_guard lock(mutex_);
        check();
        marshal(pointer_, pointer::BUTTON, 0, now(), code,
                pressed ? pointer::BUTTON_PRESSED : pointer::BUTTON_RELEASED);
        marshal(pointer_, pointer::FRAME, 0);
        send();
    }

    void wheel(int steps_x, int steps_y) {
        std::lock_guard lock(mutex_);
        check();
        const std::uint32_t time = now();
        marshal(pointer_, pointer::AXIS_SOURCE, 0, pointer::SOURCE_WHEEL);
        if (steps_y != 0) {
            marshal(pointer_, pointer::AXIS_DISCRETE, 0, time, pointer::AXIS_VERTICAL,
                    fixed_from_units(steps_y * WHEEL_UNITS_PER_STEP), steps_y);
        }
        if (steps_x != 0) {
            marshal(pointer_, pointer::AXIS_DISCRETE, 0, time, pointer::AXIS_HORIZONTAL,
                    fixed_from_units(steps_x * WHEEL_UNITS_PER_STEP), steps_x);
        }
        marshal(pointer_, pointer::FRAME, 0);
        send();
    }

    void keymap(const std::string& text) {
        std::lock_guard lock(mutex_);
        check();
        const int fd = memfd_create("tandrel-keymap", MFD_CLOEXEC);
        if (fd < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
        const std::size_t size = text.size() + 1;  // read as a C string: with its NUL
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = ::write(fd, text.c_str() + written, size - written);
            if (n <= 0) {
                ::close(fd);
                throw std::runtime_error(std::string("writing the keymap: ") +
                                         std::strerror(errno));
            }
            written += static_cast<std::size_t>(n);
        }
        // The library sends a duplicate of the descriptor.
        marshal(keyboard_, keyboard::KEYMAP, 0, keyboard::KEYMAP_FORMAT_XKB_V1, fd,
                static_cast<std::uint32_t>(size));
        ::close(fd);
        send();
    }

    void key(std::uint32_t evdev_code, bool pressed) {
        std::lock_guard lock(mutex_);
        check();
        marshal(keyboard_, keyboard::KEY, 0, now(), evdev_code,
                pressed ? keyboard::KEY_PRESSED : keyboard::KEY_RELEASED);
        send();
    }

    void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                   std::uint32_t group) {
        std::lock_guard lock(mutex_);
        check();
        marshal(keyboard_, keyboard::MODIFIERS, 0, depressed, latched, locked, group);
        send();
    }

  private:
    template <class... Args>
    void marshal(wl_proxy* proxy, std::uint32_t opcode, std::uint32_t flags, Args... args) {
        wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), flags, args...);
    }

    static std::uint32_t now() {
        using namespace std::chrono;
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    bool bind_seat() {
        if (seat_ != nullptr) return true;
        if (seat_name_ == 0) return false;
        seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, seat_name_, &wl_seat_interface,
                                                       std::min<std::uint32_t>(seat_version_, 5)));
        wl_seat_add_listener(seat_, &SEAT_LISTENER, this);
        wl_display_roundtrip(display_);
        return true;
    }

    void check() const {
        if (!gone_.empty()) throw std::runtime_error(gone_);
    }

    [[noreturn]] void fail(const std::string& why) {
        if (gone_.empty()) {
            gone_ = "the Wayland compositor closed the connection (" + why + ")";
            log::server_log().error("Wayland compositor connection lost: ", why);
        }
        throw std::runtime_error(gone_);
    }

    // Sends what is queued and reads (and drops) whatever the compositor sent meanwhile.
    void send() {
        while (wl_display_flush(display_) < 0) {
            if (errno != EAGAIN) fail(std::strerror(errno));
            pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
            if (::poll(&out, 1, FLUSH_TIMEOUT_MS) <= 0) fail("it takes no more requests");
        }
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) fail(protocol_error());
        }
        pollfd in{wl_display_get_fd(display_), POLLIN, 0};
        if (::poll(&in, 1, 0) > 0) {
            if (wl_display_read_events(display_) < 0) fail(std::strerror(errno));
        } else {
            wl_display_cancel_read(display_);
        }
        if (wl_display_dispatch_pending(display_) < 0) fail(protocol_error());
    }

    std::string protocol_error() const {
        const int error = wl_display_get_error(display_);
        return error == EPROTO ? "a protocol error" : std::strerror(error);
    }

    static void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
        auto* self = static_cast<Compositor*>(data);
        const std::string_view offered(interface);
        if (offered == POINTER_MANAGER) self->pointer_name_ = name;
        if (offered == KEYBOARD_MANAGER) self->keyboard_name_ = name;
        if (offered == wl_seat_interface.name && self->seat_name_ == 0) {
            self->seat_name_ = name;
            self->seat_version_ = version;
        }
    }
    static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
    static void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
        static_cast<Compositor*>(data)->capabilities_ = capabilities;
    }
    static void on_seat_name(void*, wl_seat*, const char*) {}
    static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                          std::uint32_t size) {
        auto* self = static_cast<Compositor*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                const char* text = static_cast<const char*>(mapped);
                self->seat_keymap_ = std::string(text, strnlen(text, size));
                munmap(mapped, size);
            }
        }
        ::close(fd);
    }
    static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t) {}
    static void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint32_t) {}
    static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

    static constexpr wl_registry_listener REGISTRY_LISTENER{on_global, on_global_remove};
    static constexpr wl_seat_listener SEAT_LISTENER{on_capabilities, on_seat_name};
    static constexpr wl_keyboard_listener KEYBOARD_LISTENER{
        on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};

    std::mutex mutex_;  // one request (and its flush) at a time
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::uint32_t pointer_name_ = 0, keyboard_name_ = 0, seat_name_ = 0, seat_version_ = 0;
    wl_seat* seat_ = nullptr;
    std::uint32_t capabilities_ = 0;
    std::optional<std::string> seat_keymap_;
    wl_proxy* pointer_manager_ = nullptr;
    wl_proxy* keyboard_manager_ = nullptr;
    wl_proxy* pointer_ = nullptr;
    wl_proxy* keyboard_ = nullptr;
    std::string gone_;  // why the connection is lost; empty while it works
};

namespace {

std::uint32_t button_of(const Button& button) {
    const auto code = portal::button_code(button.name);
    if (!code) throw std::invalid_argument("unknown mouse button: " + button.name);
    return static_cast<std::uint32_t>(*code);
}

class VirtualMouse final : public Mouse {
  public:
    explicit VirtualMouse(std::shared_ptr<Compositor> compositor)
        : compositor_(std::move(compositor)) {}

    ~VirtualMouse() override {
        for (const std::uint32_t code : held_) {
            try {
                compositor_->button(code, false);
            } catch (const std::exception&) {
            }
        }
    }

    void move(int dx, int dy) override { compositor_->motion(dx, dy); }

    void scroll(int dx, int dy) override {
        if (dx == 0 && dy == 0) return;
        compositor_->wheel(std::clamp(dx, -MAX_SCROLL_STEPS, MAX_SCROLL_STEPS),
                           std::clamp(dy, -MAX_SCROLL_STEPS, MAX_SCROLL_STEPS));
    }

    void click(const Button& button, int count) override {
        if (count < 1 || count > 5) {
            throw std::invalid_argument("click count must be 1 to 5, got " + std::to_string(count));
        }
        const std::uint32_t code = button_of(button);
        for (int i = 0; i < count; ++i) {
            compositor_->button(code, true);
            compositor_->button(code, false);
        }
    }

    void press(const Button& button) override {
        const std::uint32_t code = button_of(button);
        compositor_->button(code, true);
        std::lock_guard lock(mutex_);
        held_.insert(code);
    }

    void release(const Button& button) override {
        const std::uint32_t code = button_of(button);
        {
            std::lock_guard lock(mutex_);
            held_.erase(code);
        }
        compositor_->button(code, false);
    }

  private:
    std::shared_ptr<Compositor> compositor_;
    std::mutex mutex_;
    std::set<std::uint32_t> held_;  // buttons pressed and not released
};

struct KeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateFree {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
struct ContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

// XKB key codes are evdev codes + 8.
constexpr std::uint32_t EVDEV_OFFSET = 8;

// How one keysym is produced: an evdev key code with the modifiers of its level.
struct Stroke {
    std::uint32_t code;
    xkb_mod_mask_t mods = 0;
};

class VirtualKeyboard final : public Keyboard {
  public:
    VirtualKeyboard(std::shared_ptr<Compositor> compositor, const std::string& layout_text)
        : compositor_(std::move(compositor)),
          context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)),
          spare_(layout_text) {
        if (!context_) throw std::runtime_error("libxkbcommon could not start");
        xkb_context_set_log_level(context_.get(), XKB_LOG_LEVEL_CRITICAL);
        read_layout();
        upload();
    }

    ~VirtualKeyboard() override {
        std::lock_guard lock(mutex_);
        try {
            for (const std::uint32_t code : held_codes_.codes()) {
                xkb_state_update_key(state_.get(), code + EVDEV_OFFSET, XKB_KEY_UP);
                compositor_->key(code, false);
            }
            held_codes_.clear();
            held_.clear();
            send_modifiers(0, true);
        } catch (const std::exception&) {
        }
    }

    void press(const Key& key) override {
        std::lock_guard lock(mutex_);
        const Held held = stroke_of_key(key);
        held_.emplace(key.name(), held);
        if (held_codes_.hold(held.stroke.code)) {
            xkb_state_update_key(state_.get(), held.stroke.code + EVDEV_OFFSET, XKB_KEY_DOWN);
            send_modifiers(held.stroke.mods);
            compositor_->key(held.stroke.code, true);
            send_modifiers(0);
        }
    }

    void release(const Key& key) override {
        std::lock_guard lock(mutex_);
        const auto found = held_.find(key.name());
        if (found == held_.end()) {
            // Not pressed through this keyboard: a release alone, on the key that gives it.
            const Held held = stroke_of_key(key);
            compositor_->key(held.stroke.code, false);
            return;
        }
        const Held held = found->second;
        held_.erase(found);
        if (held_codes_.let_go(held.stroke.code)) {
            xkb_state_update_key(state_.get(), held.stroke.code + EVDEV_OFFSET, XKB_KEY_UP);
            compositor_->key(held.stroke.code, false);
            send_modifiers(0);
        }
    }

    void type(std::string_view text) override {
        const std::vector<TextStroke> strokes = text_strokes(text);
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            const TextStroke& stroke = strokes[i];
            if (stroke.key) {
                tap({static_cast<std::uint32_t>(portal::named_keycode(*stroke.key))});
                continue;
            }
            const auto sym = stroke_keysym(stroke);
            if (!sym) continue;
            if (const auto on_layout = layout_stroke(*sym)) {
                tap(*on_layout);
                continue;
            }
            if (!spare_.keycode_of(*sym)) place_batch(strokes, i);
            tap({*spare_.keycode_of(*sym) - EVDEV_OFFSET});
        }
        send_modifiers(0);
    }

    // The layout's own name ("German").
    const std::string& layout_name() const { return layout_name_; }
    std::size_t spare_keys() const { return spare_.capacity(); }

  private:
    struct Held {
        Stroke stroke;
        std::optional<Keysym> spare;  // the keysym, when it is on a spare key code
    };

    // The layout's keys: for each keysym the first key, at the lowest level, that gives it.
    void read_layout() {
        std::unique_ptr<xkb_keymap, KeymapFree> keymap(
            xkb_keymap_new_from_string(context_.get(), spare_.layout_text().c_str(),
                                       XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap) throw std::runtime_error("libxkbcommon could not read the keyboard layout");
        const char* name = xkb_keymap_layout_get_name(keymap.get(), 0);
        layout_name_ = name != nullptr ? name : "unnamed";
        const xkb_keycode_t first = xkb_keymap_min_keycode(keymap.get());
        const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
        for (xkb_level_index_t level = 0; level < 8; ++level) {
            for (xkb_keycode_t code = std::max<xkb_keycode_t>(first, 9); code <= last; ++code) {
                if (level >= xkb_keymap_num_levels_for_key(keymap.get(), code, 0)) continue;
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, level, &syms) != 1)
                    continue;
                if (layout_.contains(syms[0])) continue;
                xkb_mod_mask_t masks[4] = {};
                const std::size_t n =
                    xkb_keymap_key_get_mods_for_level(keymap.get(), code, 0, level, masks, 4);
                if (n == 0) continue;
                layout_.emplace(syms[0], Stroke{code - EVDEV_OFFSET, masks[0]});
            }
        }
    }

    std::optional<Stroke> layout_stroke(Keysym sym) const {
        const auto found = layout_.find(sym);
        if (found == layout_.end()) return std::nullopt;
        return found->second;
    }

    Held stroke_of_key(const Key& key) {
        if (key.named_key) {
            return {{static_cast<std::uint32_t>(portal::named_keycode(*key.named_key))}, {}};
        }
        const auto stroke = character_stroke(single_character(key.character));
        if (stroke && stroke->key) {
            return {{static_cast<std::uint32_t>(portal::named_keycode(*stroke->key))}, {}};
        }
        const auto sym = stroke ? stroke_keysym(*stroke) : std::nullopt;
        if (!sym) throw std::invalid_argument("no key produces the character " + key.character);
        if (const auto on_layout = layout_stroke(*sym)) return {*on_layout, {}};
        if (spare_.place({*sym}, held_spare_keysyms())) upload();
        return {{*spare_.keycode_of(*sym) - EVDEV_OFFSET}, *sym};
    }

    std::unordered_set<Keysym> held_spare_keysyms() const {
        std::unordered_set<Keysym> held;
        for (const auto& [name, key] : held_)
            if (key.spare) held.insert(*key.spare);
        return held;
    }

    // Places the missing keysyms of the text from stroke `from` on, as many as fit.
    void place_batch(const std::vector<TextStroke>& strokes, std::size_t from) {
        const std::unordered_set<Keysym> held = held_spare_keysyms();
        const std::size_t room = spare_.capacity() - held.size();
        std::vector<Keysym> batch;
        for (std::size_t i = from; i < strokes.size() && batch.size() < room; ++i) {
            if (strokes[i].key) continue;
            const auto sym = stroke_keysym(strokes[i]);
            if (!sym || layout_.contains(*sym) || held.contains(*sym)) continue;
            if (std::find(batch.begin(), batch.end(), *sym) == batch.end()) batch.push_back(*sym);
        }
        if (spare_.place(batch, held)) upload();
    }

    // Hands the keymap with the placed keysyms to the compositor and follows it with the
    // state of the keys held.
    void upload() {
        const std::string text = spare_.text();
        std::unique_ptr<xkb_keymap, KeymapFree> keymap(xkb_keymap_new_from_string(
            context_.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap) throw std::runtime_error("libxkbcommon could not read the keymap built");
        std::unique_ptr<xkb_state, StateFree> state(xkb_state_new(keymap.get()));
        for (const std::uint32_t code : held_codes_.codes())
            xkb_state_update_key(state.get(), code + EVDEV_OFFSET, XKB_KEY_DOWN);
        compositor_->keymap(text);
        keymap_ = std::move(keymap);
        state_ = std::move(state);
        send_modifiers(0, true);
    }

    void tap(const Stroke& stroke) {
        send_modifiers(stroke.mods);
        compositor_->key(stroke.code, true);
        compositor_->key(stroke.code, false);
    }

    // The modifiers of the keys held, with `extra`, when they differ from those sent last.
    void send_modifiers(xkb_mod_mask_t extra, bool always = false) {
        const xkb_mod_mask_t depressed =
            xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED) | extra;
        const xkb_mod_mask_t latched =
            xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED);
        const xkb_mod_mask_t locked = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LOCKED);
        const std::array<xkb_mod_mask_t, 3> now{depressed, latched, locked};
        if (!always && now == sent_) return;
        compositor_->modifiers(depressed, latched, locked, 0);
        sent_ = now;
    }

    std::shared_ptr<Compositor> compositor_;
    std::mutex mutex_;  // one keyboard operation at a time: a text's keys stay together
    std::unique_ptr<xkb_context, ContextFree> context_;
    SpareKeymap spare_;
    std::unordered_map<Keysym, Stroke> layout_;
    std::string layout_name_;
    std::unique_ptr<xkb_keymap, KeymapFree> keymap_;  // the keymap uploaded last
    std::unique_ptr<xkb_state, StateFree> state_;     // its state with the keys held
    std::array<xkb_mod_mask_t, 3> sent_{};
    std::multimap<std::string, Held> held_;  // by key identity
    HeldKeys<std::uint32_t> held_codes_;     // evdev codes held
};

// The session's layout as keymap text, and where it was read: the compositor's own, else the
// XKB defaults.
std::pair<std::string, std::string> session_layout_text(Compositor& compositor) {
    if (auto text = compositor.seat_keymap()) return {std::move(*text), "the compositor's keymap"};
    const auto desktop = platform::get_env("XDG_CURRENT_DESKTOP").value_or("");
    const auto names = portal::session_layout(desktop).value_or(portal::LayoutNames{});
    return {portal::layout_keymap_text(names),
            names.source.empty() ? "XKB defaults" : names.source};
}

}  // namespace

Probe probe_compositor() {
    Probe probe;
    try {
        probe.compositor = std::make_shared<Compositor>();
        probe.offered.reached = true;
        probe.offered.virtual_pointer = probe.compositor->offers_pointer();
        probe.offered.virtual_keyboard = probe.compositor->offers_keyboard();
    } catch (const std::exception& failure) {
        probe.offered.failure = failure.what();
    }
    return probe;
}

std::unique_ptr<Backend> make_wlroots_backend(std::shared_ptr<Compositor> compositor) {
    // The seat's keymap is read before this program's keyboard joins the seat.
    const auto [layout, source] = session_layout_text(*compositor);
    compositor->create_devices();
    auto keyboard = std::make_unique<VirtualKeyboard>(compositor, layout);
    log::server_log().info("Keyboard layout: ", keyboard->layout_name(), " (", source, "), ",
                           keyboard->spare_keys(), " spare keys for other characters");
    return make_backend(FACILITY_NAME, std::make_unique<VirtualMouse>(compositor),
                        std::move(keyboard), /*wayland_native=*/true);
}

}  // namespace tandrel::input::wlroots
