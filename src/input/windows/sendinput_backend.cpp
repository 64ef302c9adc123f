#include "input/windows/sendinput_backend.hpp"

#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/blocked_input.hpp"
#include "input/windows/desktop_geometry.hpp"
#include "input/windows/input_plan.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/win32.hpp"

namespace tandrel::input::windows {
namespace {

namespace plan = windows_plan;
namespace geometry = windows_geometry;

// Events per SendInput call while typing.
constexpr std::size_t TYPING_BATCH = 256;

// `layout` turns a virtual key into its scan code: the layout the key was chosen from.
INPUT to_input(const plan::Event& event, HKL layout) {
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
        input.ki.wScan =
            (event.flags & plan::KEY_UNICODE)
                ? event.scan
                : static_cast<WORD>(MapVirtualKeyExW(event.vk, MAPVK_VK_TO_VSC, layout));
    }
    return input;
}

// The integrity level of a process (medium for a normal program, high for one running as
// administrator), when we may look at it.
std::optional<DWORD> integrity_of(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) return std::nullopt;
    HANDLE token = nullptr;
    const bool opened = OpenProcessToken(process, TOKEN_QUERY, &token);
    CloseHandle(process);
    if (!opened) return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    std::vector<unsigned char> label(size);
    const bool read =
        size != 0 && GetTokenInformation(token, TokenIntegrityLevel, label.data(), size, &size);
    CloseHandle(token);
    if (!read) return std::nullopt;
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
    const UCHAR parts = *GetSidSubAuthorityCount(sid);
    if (parts == 0) return std::nullopt;
    return *GetSidSubAuthority(sid, parts - 1u);
}

// Whether Windows drops our input into this window without saying so (see
// plan::refuses_input). Asked once per window in a row (the caller holds the injector's lock).
struct RefusalCache {
    HWND window = nullptr;
    bool refuses = false;
};

bool window_refuses_input(HWND window, RefusalCache& cache) {
    static const std::optional<DWORD> ours = integrity_of(GetCurrentProcessId());
    if (window == nullptr) return false;
    if (window != cache.window) {
        DWORD process_id = 0;
        GetWindowThreadProcessId(window, &process_id);
        cache.window = window;
        cache.refuses =
            plan::refuses_input(ours, process_id ? integrity_of(process_id) : std::nullopt);
    }
    return cache.refuses;
}

[[noreturn]] void throw_blocked(const std::string& detail) {
    blocked_input_notice().report(INPUT_BLOCKED_MESSAGE);
    throw std::runtime_error(std::string(INPUT_BLOCKED_MESSAGE) + " (" + detail + ")");
}

POINT cursor_position() {
    POINT now{};
    if (GetCursorPos(&now)) return now;
    const DWORD error = GetLastError();
    const std::string detail =
        "GetCursorPos failed: " + platform::windows::system_error_text(error);
    if (plan::failure_means_blocked(plan::InjectionCall::cursor_position, error))
        throw_blocked(detail);
    throw std::runtime_error(detail);
}

// Throws the blocked-input error when the window that the events of this kind go to refuses
// them.
void check_target(plan::InputKind kind) {
    static RefusalCache foreground, under_pointer;
    switch (plan::input_target(kind)) {
        case plan::InputTarget::none:
            return;
        case plan::InputTarget::foreground:
            if (window_refuses_input(GetForegroundWindow(), foreground))
                throw_blocked("the window in front runs as administrator");
            return;
        case plan::InputTarget::under_pointer:
            if (window_refuses_input(WindowFromPoint(cursor_position()), under_pointer))
                throw_blocked("the window under the pointer runs as administrator");
            return;
    }
}

void send(plan::InputKind kind, const std::vector<plan::Event>& events, HKL layout = nullptr) {
    if (events.empty()) return;
    check_target(kind);
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const plan::Event& event : events)
        inputs.push_back(to_input(event, layout));
    SetLastError(ERROR_SUCCESS);
    const UINT count = static_cast<UINT>(inputs.size());
    const UINT sent = SendInput(count, inputs.data(), sizeof(INPUT));
    if (sent == count) return;
    const DWORD error = GetLastError();
    const std::string inserted =
        "SendInput inserted " + std::to_string(sent) + " of " + std::to_string(count) + " events";
    if (plan::failure_means_blocked(plan::InjectionCall::send_input, error))
        throw_blocked(inserted);
    throw std::runtime_error(inserted + ": " + platform::windows::system_error_text(error));
}

// Every monitor's area in physical pixels (the manifest makes this program aware of each
// monitor's scale, so nothing here is scaled).
std::vector<geometry::Area> monitor_areas() {
    std::vector<geometry::Area> areas;
    const auto collect = [](HMONITOR, HDC, LPRECT rect, LPARAM into) -> BOOL {
        reinterpret_cast<std::vector<geometry::Area>*>(into)->push_back(geometry::Area{
            rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top});
        return TRUE;
    };
    EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&areas));
    if (areas.empty()) {
        areas.push_back(geometry::Area{
            GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)});
    }
    return areas;
}

// The keyboard layout of the foreground window's thread, else this thread's.
HKL foreground_layout() {
    HWND window = GetForegroundWindow();
    const DWORD thread = window ? GetWindowThreadProcessId(window, nullptr) : 0;
    return GetKeyboardLayout(thread);
}

plan::LayoutLookup layout_lookup(HKL layout) {
    return [layout](char16_t unit) -> std::optional<plan::LayoutKey> {
        const SHORT found = VkKeyScanExW(static_cast<WCHAR>(unit), layout);
        if (found == -1) return std::nullopt;
        const unsigned shift_state = (static_cast<unsigned>(found) >> 8) & 0xFF;
        // Hankaku and the reserved bits: no plain key press produces the character.
        if (shift_state & ~7u) return std::nullopt;
        const auto vk = static_cast<std::uint16_t>(found & 0xFF);
        // A dead key is marked by the high bit of its character.
        const bool dead = (MapVirtualKeyExW(vk, MAPVK_VK_TO_CHAR, layout) & 0x80000000u) != 0;
        return plan::LayoutKey{vk, shift_state, dead};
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
            send(plan::InputKind::button, events);
        } catch (...) {
        }
    }

    void move(int dx, int dy) override {
        std::lock_guard lock(injector_->mutex);
        const POINT now = cursor_position();
        // A position not yet updated by the previous move is where that move went.
        POINT from = now;
        if (pending_ && now.x == before_.x && now.y == before_.y) from = target_;
        const std::vector<geometry::Area> monitors = monitor_areas();
        const geometry::Area box = geometry::bounding_box(monitors);
        const geometry::Point to = geometry::move_target(
            monitors, geometry::Point{static_cast<int>(from.x), static_cast<int>(from.y)}, dx, dy);
        send(plan::InputKind::pointer_move,
             {plan::absolute_move(plan::Screen{box.left, box.top, box.width, box.height}, to.x,
                                  to.y)});
        before_ = now;
        target_ = POINT{to.x, to.y};
        pending_ = target_.x != now.x || target_.y != now.y;
    }

    void scroll(int dx, int dy) override {
        std::lock_guard lock(injector_->mutex);
        send(plan::InputKind::wheel, plan::scroll_events(dx, dy));
    }

    void click(const Button& button, int count) override {
        if (count < 1 || count > 5) throw std::invalid_argument("click count must be 1 to 5");
        std::lock_guard lock(injector_->mutex);
        send(plan::InputKind::button, plan::click_events(flags_of(button), count));
    }

    void press(const Button& button) override {
        std::lock_guard lock(injector_->mutex);
        send(plan::InputKind::button, {plan::mouse_event(flags_of(button).down)});
        held_.insert(button.name);
    }

    void release(const Button& button) override {
        std::lock_guard lock(injector_->mutex);
        send(plan::InputKind::button, {plan::mouse_event(flags_of(button).up)});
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
            send(plan::InputKind::key, keys_.release_all(), foreground_layout());
        } catch (...) {
        }
    }

    void press(const Key& key) override {
        std::lock_guard lock(injector_->mutex);
        // The events are worked out first; the tracker is updated only when they went out.
        plan::KeyTracker next = keys_;
        const HKL layout = foreground_layout();
        send(plan::InputKind::key, next.press(key, layout_lookup(layout)), layout);
        keys_ = std::move(next);
    }

    void release(const Key& key) override {
        std::lock_guard lock(injector_->mutex);
        plan::KeyTracker next = keys_;
        const HKL layout = foreground_layout();
        send(plan::InputKind::key, next.release(key, layout_lookup(layout)), layout);
        keys_ = std::move(next);
    }

    void type(std::string_view text) override {
        const std::vector<plan::Event> events = plan::typing_events(text);
        std::lock_guard lock(injector_->mutex);
        for (const auto& batch : plan::batches(events, TYPING_BATCH))
            send(plan::InputKind::text, batch);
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
