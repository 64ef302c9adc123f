// The pointer through Quartz events.
//
// - move(dx, dy): a mouse-moved event at the pointer's location plus the delta, clamped to
//   the union of the active displays, with the delta fields set to (dx, dy). While a button
//   is held by press() the event is the dragged event of that button (left before right
//   before middle), so drags and selections work.
// - scroll(dx, dy): line-unit scroll-wheel events, at most MAX_LINES_PER_EVENT lines per axis
//   each; dy > 0 scrolls down, dx > 0 right. Each axis is limited to MAX_SCROLL_STEPS lines.
// - click(button, count): `count` down/up pairs at the pointer's location carrying the click
//   state 1..count, which applications read as one multiple click; count outside 1..5 is
//   std::invalid_argument.
// - press/release: a down or up event with click state 1.
// Every event carries the flags of the modifier keys held by the keyboard. An unknown button
// name is std::invalid_argument.
#pragma once

#include <memory>

#include "input/backend.hpp"
#include "input/macos/quartz_input.hpp"

namespace tandrel::input::macos {

class QuartzMouse final : public Mouse {
  public:
    static constexpr int MAX_LINES_PER_EVENT = 10;

    explicit QuartzMouse(std::shared_ptr<QuartzInput> input);

    void move(int dx, int dy) override;
    void scroll(int dx, int dy) override;
    void click(const Button& button, int count) override;
    void press(const Button& button) override;
    void release(const Button& button) override;

  private:
    void post_button(std::uint32_t button, bool down, CGPoint at, std::int64_t click_state);

    std::shared_ptr<QuartzInput> input_;
};

}  // namespace tandrel::input::macos
