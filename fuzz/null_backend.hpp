// An input backend that injects nothing and keeps nothing, so that a long fuzzing run does
// not grow a record of events.
#pragma once

#include <memory>

#include "input/recording_backend.hpp"

namespace tandrel::fuzzing {

class NullMouse final : public input::Mouse {
  public:
    void move(int, int) override {}
    void scroll(int, int) override {}
    void click(const input::Button&, int) override {}
    void press(const input::Button&) override {}
    void release(const input::Button&) override {}
};

class NullKeyboard final : public input::Keyboard {
  public:
    void press(const input::Key&) override {}
    void release(const input::Key&) override {}
    void type(std::string_view) override {}
};

inline std::shared_ptr<input::Backend> make_null_backend() {
    return input::make_backend("null", std::make_unique<NullMouse>(),
                               std::make_unique<NullKeyboard>());
}

}  // namespace tandrel::fuzzing
