#include "input/windows/sendinput_backend.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/windows/input_plan.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/win32.hpp"

namespace tandrel::input::windows {
namespace {

namespace plan = windows_plan;

// Events per SendInput call while typing.
constexpr std::size_t TYPING_BATCH = 256;

INPUT to_input(const plan::Event& event) {
    INPUT input{};
    if (event.mouse) {
        input.type = INPUT_MOUSE;
        input.mi.dx = event.dx;
        input.mi.dy = event.dy;
        input.mi.mouseData = static_cast<DWORD>(event.data);
        input.mi.dwFlags = event.flags;
    } else {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = event.vk;
        input.ki.dwFlags = event.flags;
        input.ki.wScan = (event.flags & plan::KEY_UNICODE)
                             ? event.scan
                             : static_cast<WORD>(MapVirtualKeyW(event.vk, MAPVK_VK_TO_VSC));
    }
    return input;
}

void send(const std::vector<plan::Event>& events) {
    if (events.empty()) return;
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const plan::Event& event : events)
        inputs.push_back(to_input(event));
    SetLastError(ERROR_SUCCESS);
    const UINT count = static_cast<UINT>(inputs.size());
    const UINT sent = SendInput(count, inputs.data(), sizeof(INPUT));
    if (sent == count) return;
    const DWORD error = GetLastError();
    std::string why =
        "SendInput inserted " + std::to_string(sent) + " of " + std::to_string(count) + " events: ";
    why += error == ERROR_SUCCESS
               ? "the input was blocked (is an elevated window in the foreground?)"
               : platform::windows::system_error_text(error);
    throw std::runtime_error(why);
}

plan::Screen virtual_screen() {
    plan::Screen screen;
    screen.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    screen.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    screen.width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    screen.height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return screen;
}

// The keyboard layout of the foreground window's thread, else this thread's.
HKL foreground_layout() {
    HWND window = GetForegroundWindow();
    const DWORD thread = window ? GetWindowThreadProcessId(window, nullptr) : 0;
    return GetKeyboardLayout(thread);
}

plan::LayoutLookup layout_lookup() {
    return [layout = foreground_layout()](char16_t unit) -> std::optional<plan::LayoutKey> {
        const SHORT found = VkKeyScanExW(static_cast<WCHAR>(unit), layout);
        if (found == -1) return std::nullopt;
        const unsigned shift_state = (static_cast<unsigned>(found) >> 8) & 0xFF;
        // Hankaku and the reserved bits: no plain key press produces the character.
        if (shift_state & ~7u) return std::nullopt;
        return plan::LayoutKey{static_cast<std::uint16_t>(found & 0xFF), shift_state};
    };
}

plan::ButtonFlags flags_of(const Button& button) {
    const auto flags = plan::button_flags(button.name, GetSystemMetrics(SM_SWAPBUTTON) != 0);
    if (!flags) throw std::invalid_argument("unknown mouse button: " + button.name);
    return *flags;
}

// Shared by the mouse and the keyboard: one operation at a time.
struct Injector {
    std::mutex mutex;
};

class SendInputMouse final : public Mouse {
  public:
    explicit SendInputMouse(std::shared_ptr<Injector> injector) : injector_(std::move(injector)) {}

    ~SendInputMouse() override {
        try {
            std::lock_guard lock(injector_->mutex);
            std::vector<plan::Event> events;
            for (const std::string& name : held_) {
                if (const auto flags = plan::button_flags(name, GetSystemMetrics(SM_SWAPBUTTON)))
                    events.push_back(plan::mouse_event(flags->up));
            }
            send(events);
        } catch (...) {
        }
    }

    void move(int dx, int dy) override {
        std::lock_guard lock(injector_->mutex);
        POINT now{};
        if (!GetCursorPos(&now)) {
            throw std::runtime_error("GetCursorPos failed: " +
                                     platform::windows::system_error_text(GetLastError()));
        }
        // A position not yet updated by the previous move is where that move went.
        POINT from = now;
        if (pending_ && now.x == before_.x && now.y == before_.y) from = target_;
        const plan::Screen screen = virtual_screen();
        const long long x = std::clamp<long long>(static_cast<long long>(from.x) + dx, screen.left,
                                                  screen.left + screen.width - 1);
        const long long y = std::clamp<long long>(static_cast<long long>(from.y) + dy, screen.top,
                                                  screen.top + screen.height - 1);
        send({plan::absolute_move(screen, static_cast<int>(x), static_cast<int>(y))});
        before_ = now;
        target_ = POINT{static_cast<LONG>(x), static_cast<LONG>(y)};
        pending_ = target_.x != now.x || target_.y != now.y;
    }

    void scroll(int dx, int dy) override {
        std::lock_guard lock(injector_->mutex);
        send(plan::scroll_events(dx, dy));
    }

    void click(const Button& button, int count) override {
        if (count < 1 || count > 5) throw std::invalid_argument("click count must be 1 to 5");
        std::lock_guard lock(injector_->mutex);
        send(plan::click_events(flags_of(button), count));
    }

    void press(const Button& button) override {
        std::lock_guard lock(injector_->mutex);
        send({plan::mouse_event(flags_of(button).down)});
        held_.insert(button.name);
    }

    void release(const Button& button) override {
        std::lock_guard lock(injector_->mutex);
        send({plan::mouse_event(flags_of(button).up)});
        held_.erase(button.name);
    }

  private:
    std::shared_ptr<Injector> injector_;
    std::set<std::string> held_;
    POINT before_{}, target_{};
    bool pending_ = false;
};

class SendInputKeyboard final : public Keyboard {
  public:
    explicit SendInputKeyboard(std::shared_ptr<Injector> injector)
        : injector_(std::move(injector)) {}

    ~SendInputKeyboard() override {
        try {
            std::lock_guard lock(injector_->mutex);
            send(keys_.release_all());
        } catch (...) {
        }
    }

    void press(const Key& key) override {
        std::lock_guard lock(injector_->mutex);
        // The events are worked out first; the tracker is updated only when they went out.
        plan::KeyTracker next = keys_;
        send(next.press(key, layout_lookup()));
        keys_ = std::move(next);
    }

    void release(const Key& key) override {
        std::lock_guard lock(injector_->mutex);
        plan::KeyTracker next = keys_;
        send(next.release(key, layout_lookup()));
        keys_ = std::move(next);
    }

    void type(std::string_view text) override {
        const std::vector<plan::Event> events = plan::typing_events(text);
        std::lock_guard lock(injector_->mutex);
        for (const auto& batch : plan::batches(events, TYPING_BATCH))
            send(batch);
    }

  private:
    std::shared_ptr<Injector> injector_;
    plan::KeyTracker keys_;
};

}  // namespace

std::unique_ptr<Backend> make_sendinput_backend() {
    auto injector = std::make_shared<Injector>();
    return make_backend(FACILITY_NAME, std::make_unique<SendInputMouse>(injector),
                        std::make_unique<SendInputKeyboard>(injector));
}

}  // namespace tandrel::input::windows
