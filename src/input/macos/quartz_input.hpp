// What the macOS mouse and keyboard share: the event layer, one lock, and what is held down.
// Held modifiers travel as flags on every event of both (a cmd-click carries Command); held
// buttons turn pointer moves into drags.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "input/held_keys.hpp"
#include "input/macos/keyboard_layout.hpp"
#include "input/macos/quartz_events.hpp"
#include "platform/macos/process_activity.hpp"

namespace tandrel::input::macos {

// The activity that keeps App Nap from throttling the pointer stream, held only while a phone
// is connected: a latency-critical activity costs energy, and with no phone there is no input
// to keep up with. Called by the server under its lock of the live connection set, which keeps
// the calls apart.
class PresenceActivity {
  public:
    explicit PresenceActivity(const platform::macos::Frameworks& frameworks)
        : frameworks_(frameworks) {}
    void hold(bool connected);
    bool held() const { return activity_ != nullptr; }

  private:
    const platform::macos::Frameworks frameworks_;
    std::unique_ptr<platform::macos::ProcessActivity> activity_;
};

struct QuartzInput {
    // Reads the keyboard layout and prepares key events; call it on the main thread.
    explicit QuartzInput(const platform::macos::Frameworks& frameworks);

    // The flags of the modifiers held now.
    std::uint64_t held_flags() const;
    bool button_held(std::uint32_t button) const;

    const QuartzEvents events;
    // Keeps App Nap from throttling the pointer stream while a phone is connected.
    PresenceActivity activity;
    // The layouts read at start: the system answers layout queries on the main thread only.
    const KeyboardLayout layout;
    const KeyboardLayout shortcut_layout;    // the ASCII-capable one, for Command shortcuts
    std::mutex mutex;                        // guards everything below
    HeldKeys<std::uint64_t> held_modifiers;  // flags of modifiers pressed, not yet released
    HeldKeys<std::uint32_t> held_buttons;    // buttons pressed, not yet released
};

}  // namespace tandrel::input::macos
