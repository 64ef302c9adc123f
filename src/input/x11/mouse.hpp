// The pointer through XTest.
//
// - move(dx, dy): one relative motion event, flushed but never waited for, so the pointer
//   stream does not pay a round trip per datagram. Each axis is clamped to +-32767 (the
//   protocol's range, larger than any screen).
// - scroll(dx, dy): one press and release per step. Vertical: dy > 0 scrolls down (button
//   5), dy < 0 up (button 4); horizontal: dx > 0 scrolls right (button 7), dx < 0 left
//   (button 6). Vertical steps are sent first; each axis is limited to MAX_SCROLL_STEPS.
//   Flushed, not waited for.
// - click(button, count): `count` press/release pairs back to back, which X clients
//   read as one multiple click; count outside 1..5 is std::invalid_argument.
// - press/release: button 1 (left), 2 (middle) or 3 (right).
// Button operations wait for the server and throw std::runtime_error on an X error; an
// unknown button name is std::invalid_argument.
#pragma once

#include <memory>

#include "input/backend.hpp"
#include "input/x11/connection.hpp"

namespace tandrel::input::x11 {

class X11Mouse final : public Mouse {
  public:
    explicit X11Mouse(std::shared_ptr<Connection> connection);

    void move(int dx, int dy) override;
    void scroll(int dx, int dy) override;
    void click(const Button& button, int count) override;
    void press(const Button& button) override;
    void release(const Button& button) override;

  private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace tandrel::input::x11
