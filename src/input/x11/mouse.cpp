#include "input/x11/mouse.hpp"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "input/x11/key_names.hpp"

namespace tandrel::input::x11 {
namespace {

constexpr int MAX_MOTION = 32767;
constexpr unsigned SCROLL_UP = 4, SCROLL_DOWN = 5, SCROLL_LEFT = 6, SCROLL_RIGHT = 7;

unsigned number_of(const Button& button) {
    const auto number = button_number(button.name);
    if (!number) throw std::invalid_argument("unknown mouse button: " + button.name);
    return *number;
}

void click_times(Display* display, unsigned button, int times) {
    for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
}

void scroll_axis(Display* display, int steps, unsigned negative, unsigned positive) {
    const int count = std::min(std::abs(steps), MAX_SCROLL_STEPS);
    click_times(display, steps > 0 ? positive : negative, count);
}

}  // namespace

X11Mouse::X11Mouse(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

void X11Mouse::move(int dx, int dy) {
    dx = std::clamp(dx, -MAX_MOTION, MAX_MOTION);
    dy = std::clamp(dy, -MAX_MOTION, MAX_MOTION);
    connection_->with_display([&](Display* display) {
        XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
        XFlush(display);
    });
}

void X11Mouse::scroll(int dx, int dy) {
    connection_->with_display([&](Display* display) {
        scroll_axis(display, dy, SCROLL_UP, SCROLL_DOWN);
        scroll_axis(display, dx, SCROLL_LEFT, SCROLL_RIGHT);
        XFlush(display);
    });
}

void X11Mouse::click(const Button& button, int count) {
    if (count < 1 || count > 5) {
        throw std::invalid_argument("click count must be 1 to 5, got " + std::to_string(count));
    }
    const unsigned number = number_of(button);
    connection_->checked([&](Display* display) { click_times(display, number, count); });
}

void X11Mouse::press(const Button& button) {
    const unsigned number = number_of(button);
    connection_->checked(
        [&](Display* display) { XTestFakeButtonEvent(display, number, True, CurrentTime); });
}

void X11Mouse::release(const Button& button) {
    const unsigned number = number_of(button);
    connection_->checked(
        [&](Display* display) { XTestFakeButtonEvent(display, number, False, CurrentTime); });
}

}  // namespace tandrel::input::x11
