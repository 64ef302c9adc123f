#include "input/macos/mouse.hpp"

#include <algorithm>
#include <stdexcept>

#include "input/macos/displays.hpp"
#include "input/macos/key_codes.hpp"

namespace tandrel::input::macos {
namespace {

constexpr std::uint32_t LEFT = 0;
constexpr std::uint32_t RIGHT = 1;
constexpr std::uint32_t MIDDLE = 2;

std::uint32_t button_of(const Button& button) {
    auto number = mouse_button_number(button.name);
    if (!number) throw std::invalid_argument("unknown mouse button: " + button.name);
    return *number;
}

CGEventType button_event_type(std::uint32_t button, bool down) {
    switch (button) {
        case LEFT:
            return down ? EVENT_LEFT_MOUSE_DOWN : EVENT_LEFT_MOUSE_UP;
        case RIGHT:
            return down ? EVENT_RIGHT_MOUSE_DOWN : EVENT_RIGHT_MOUSE_UP;
        default:
            return down ? EVENT_OTHER_MOUSE_DOWN : EVENT_OTHER_MOUSE_UP;
    }
}

}  // namespace

QuartzMouse::QuartzMouse(std::shared_ptr<QuartzInput> input) : input_(std::move(input)) {}

void QuartzMouse::move(int dx, int dy) {
    std::lock_guard lock(input_->mutex);
    const CGPoint from = input_->events.pointer_location();
    const CGPoint to =
        clamp_to_displays(CGPoint{from.x + dx, from.y + dy}, input_->events.display_bounds());
    CGEventType type = EVENT_MOUSE_MOVED;
    std::uint32_t button = LEFT;
    if (input_->button_held(LEFT)) {
        type = EVENT_LEFT_MOUSE_DRAGGED;
    } else if (input_->button_held(RIGHT)) {
        type = EVENT_RIGHT_MOUSE_DRAGGED;
        button = RIGHT;
    } else if (input_->button_held(MIDDLE)) {
        type = EVENT_OTHER_MOUSE_DRAGGED;
        button = MIDDLE;
    }
    input_->events.post_mouse(type, to, button, 0, input_->held_flags(),
                              QuartzEvents::Delta{dx, dy});
}

void QuartzMouse::scroll(int dx, int dy) {
    int down = std::clamp(dy, -MAX_SCROLL_STEPS, MAX_SCROLL_STEPS);
    int right = std::clamp(dx, -MAX_SCROLL_STEPS, MAX_SCROLL_STEPS);
    std::lock_guard lock(input_->mutex);
    while (down != 0 || right != 0) {
        const int vertical = std::clamp(down, -MAX_LINES_PER_EVENT, MAX_LINES_PER_EVENT);
        const int horizontal = std::clamp(right, -MAX_LINES_PER_EVENT, MAX_LINES_PER_EVENT);
        // Quartz counts up and left as positive.
        input_->events.post_scroll(-vertical, -horizontal, input_->held_flags());
        down -= vertical;
        right -= horizontal;
    }
}

void QuartzMouse::click(const Button& button, int count) {
    const std::uint32_t number = button_of(button);
    if (count < 1 || count > 5) throw std::invalid_argument("click count must be 1 to 5");
    std::lock_guard lock(input_->mutex);
    const CGPoint at = input_->events.pointer_location();
    for (int state = 1; state <= count; ++state) {
        post_button(number, true, at, state);
        post_button(number, false, at, state);
    }
}

void QuartzMouse::press(const Button& button) {
    const std::uint32_t number = button_of(button);
    std::lock_guard lock(input_->mutex);
    post_button(number, true, input_->events.pointer_location(), 1);
    input_->held_buttons.hold(number);
}

void QuartzMouse::release(const Button& button) {
    const std::uint32_t number = button_of(button);
    std::lock_guard lock(input_->mutex);
    input_->held_buttons.let_go(number);
    post_button(number, false, input_->events.pointer_location(), 1);
}

void QuartzMouse::post_button(std::uint32_t button, bool down, CGPoint at,
                              std::int64_t click_state) {
    input_->events.post_mouse(button_event_type(button, down), at, button, click_state,
                              input_->held_flags());
}

}  // namespace tandrel::input::macos
