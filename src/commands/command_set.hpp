// Carries out the authenticated commands of the control channel: key chords, single keys,
// typed text, clicks and button presses, media keys, macOS space switches, the phone's
// cursor appearance and application launches.
//
// Every problem with a command's members is answered with {"ok": false, "error": ...} and
// injects nothing. A failure of the input backend or of starting a child process (other than
// the ones with their own replies) propagates as an exception.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "input/backend.hpp"
#include "overlay/overlay.hpp"

namespace tandrel::commands {

inline constexpr std::size_t MAX_HOTKEY_KEYS = 8;
inline constexpr std::size_t MAX_TYPE_CHARS = 4096;
inline constexpr int MAX_CLICK_COUNT = 5;

// What one control connection holds down: buttons pressed by "mousedown" and not yet let go,
// and keys of a chord that failed half-way. Released when the connection ends, so a phone
// that drops mid-drag never leaves a button stuck.
struct HeldInputs {
    std::vector<input::Button> buttons;
    std::vector<input::Key> keys;
};

// A command refused for a problem with its members; text() is the reply's error text.
class CommandError : public std::runtime_error {
  public:
    explicit CommandError(const std::string& text) : std::runtime_error(text), text_(text) {}
    // The whole text, also when it holds a NUL character (what() ends at the first one).
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

class CommandSet {
  public:
    // `platform_id` is the platform identifier ("darwin", "win32", "linux").
    CommandSet(std::shared_ptr<input::Backend> backend, std::shared_ptr<overlay::Overlay> overlay,
               std::string platform_id);

    json::Object handle_command(const json::Object& cmd, HeldInputs* held = nullptr);

    // A named key by the phone's name for it (input::PHONE_KEY_NAMES), or a single character;
    // throws CommandError.
    input::Key resolve_key(const json::Value* name) const;

    // Lets go of everything `held` records, ignoring backend failures.
    void release_held(HeldInputs& held);

  private:
    json::Object hotkey(const json::Object& cmd, HeldInputs* held);
    json::Object key(const json::Object& cmd);
    json::Object type(const json::Object& cmd);
    json::Object click(const json::Object& cmd);
    json::Object button_press(const json::Object& cmd, bool down, HeldInputs* held);
    json::Object media(const json::Object& cmd);
    json::Object space(const json::Object& cmd);
    json::Object cursor(const json::Object& cmd);
    json::Object launch(const json::Object& cmd);
    input::Button lookup_button(const json::Object& cmd) const;

    std::shared_ptr<input::Backend> backend_;
    std::shared_ptr<overlay::Overlay> overlay_;
    std::string platform_id_;
};

// The argument list that starts an application by name on macOS and the other POSIX systems
// (Windows opens the name through the shell instead, platform::shell_open).
std::vector<std::string> launch_argv(const std::string& platform_id, const std::string& app);

}  // namespace tandrel::commands
