#include "input/recording_backend.hpp"

namespace tandrel::input {

std::ostream& operator<<(std::ostream& out, const Event& event) {
    out << "(\"" << event.kind << "\"";
    if (event.kind == "move" || event.kind == "scroll")
        return out << ", " << event.a << ", " << event.b << ")";
    out << ", \"" << event.name << "\"";
    if (event.kind == "click") out << ", " << event.a;
    return out << ")";
}

void EventLog::append(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<Event> EventLog::events() const {
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
}

void EventLog::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::shared_ptr<Backend> make_recording_backend() {
    return make_backend("recording", std::make_unique<RecordingMouse>(),
                        std::make_unique<RecordingKeyboard>());
}

RecordingMouse* recording_mouse(const Backend& backend) {
    return dynamic_cast<RecordingMouse*>(backend.mouse.get());
}

RecordingKeyboard* recording_keyboard(const Backend& backend) {
    return dynamic_cast<RecordingKeyboard*>(backend.keyboard.get());
}

}  // namespace tandrel::input
