// The recording backend: injects nothing and keeps a record of every call, in call order.
// Used by --fake-input, by the integration tests and wherever no desktop is at hand.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "input/backend.hpp"

namespace tandrel::input {

// One recorded call: ("move", dx, dy), ("scroll", dx, dy), ("click", button, count),
// ("press", name), ("release", name) or ("type", text). Names are identity names ("page_up"),
// or the character itself for a character key.
struct Event {
    std::string kind;
    std::string name;  // button or key name, or the typed text
    int a = 0;         // dx, or the click count
    int b = 0;         // dy

    static Event move(int dx, int dy) { return {"move", {}, dx, dy}; }
    static Event scroll(int dx, int dy) { return {"scroll", {}, dx, dy}; }
    static Event click(std::string button, int count) {
        return {"click", std::move(button), count, 0};
    }
    static Event press(std::string name) { return {"press", std::move(name), 0, 0}; }
    static Event release(std::string name) { return {"release", std::move(name), 0, 0}; }
    static Event type(std::string text) { return {"type", std::move(text), 0, 0}; }

    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event);

// A thread-safe list of events. A deque, so that a long recording never stalls one call
// while every earlier event is moved to a larger array.
class EventLog {
  public:
    void append(Event event);
    std::vector<Event> events() const;  // a copy, taken under the lock
    void clear();

  private:
    mutable std::mutex mutex_;
    std::deque<Event> events_;
};

class RecordingMouse final : public Mouse {
  public:
    void move(int dx, int dy) override { log_.append(Event::move(dx, dy)); }
    void scroll(int dx, int dy) override { log_.append(Event::scroll(dx, dy)); }
    void click(const Button& button, int count) override {
        log_.append(Event::click(button.name, count));
    }
    void press(const Button& button) override { log_.append(Event::press(button.name)); }
    void release(const Button& button) override { log_.append(Event::release(button.name)); }

    std::vector<Event> events() const { return log_.events(); }

  private:
    EventLog log_;
};

class RecordingKeyboard final : public Keyboard {
  public:
    void press(const Key& key) override { log_.append(Event::press(key.name())); }
    void release(const Key& key) override { log_.append(Event::release(key.name())); }
    void type(std::string_view text) override { log_.append(Event::type(std::string(text))); }

    std::vector<Event> events() const { return log_.events(); }

  private:
    EventLog log_;
};

// A new recording backend. The concrete objects stay reachable for tests through
// recording_mouse() / recording_keyboard().
std::shared_ptr<Backend> make_recording_backend();
RecordingMouse* recording_mouse(const Backend& backend);        // nullptr if not recording
RecordingKeyboard* recording_keyboard(const Backend& backend);  // nullptr if not recording

}  // namespace tandrel::input
