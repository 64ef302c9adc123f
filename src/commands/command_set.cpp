#include "commands/command_set.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/ascii.hpp"
#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"
#include "platform/macos_tools.hpp"
#include "platform/process.hpp"
#include "protocol/reply.hpp"

namespace tandrel::commands {
namespace {

using protocol::error_reply;
using protocol::ok_reply;

// The phone's mouse buttons, each the button of the same name.
constexpr std::string_view button_names[] = {"left", "right", "middle"};

constexpr double OSASCRIPT_TIMEOUT_SECONDS = 5.0;

// The first space switch asks the user whether Tandrel may control System Events (the
// Automation permission); until it is answered osascript waits, and a refusal is error -1743.
constexpr const char* AUTOMATION_HINT =
    "allow Tandrel to control \u201cSystem Events\u201d (macOS asks at the first use; later: "
    "System Settings \u2192 Privacy & Security \u2192 Automation \u2192 Tandrel) and try again";
constexpr const char* AUTOMATION_REFUSED = "(-1743)";

// A whole decimal number with optional sign and white space around it; clamped to the int
// range since the caller clamps to 1..5 anyway.
std::optional<long long> parse_whole_number(std::string_view text) {
    text = ascii::strip(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), ascii::is_digit)) {
        return std::nullopt;
    }
    long long value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
        value = std::numeric_limits<long long>::max();  // more digits than fit: surely above 5
    }
    return negative ? -value : value;
}

// The click count: integers as they are, booleans as 1 and 0, fractions cut toward zero,
// whole-number strings; clamped to 1..MAX_CLICK_COUNT.
int click_count(const json::Value* value) {
    std::optional<long long> count;
    if (value == nullptr) {
        count = 1;
    } else if (value->is_integer()) {
        count = parse_whole_number(value->as_integer().digits);
    } else if (value->is_bool()) {
        count = value->as_bool() ? 1 : 0;
    } else if (value->is_double() && std::isfinite(value->as_double())) {
        const double cut = std::trunc(value->as_double());
        count = cut > 1e6 ? 1000000LL : cut < -1e6 ? -1000000LL : static_cast<long long>(cut);
    } else if (value->is_string()) {
        count = parse_whole_number(value->as_string());
    }
    if (!count) throw CommandError("'count' must be an integer");
    return static_cast<int>(std::clamp<long long>(*count, 1, MAX_CLICK_COUNT));
}

}  // namespace

std::vector<std::string> launch_argv(const std::string& platform_id, const std::string& app) {
    if (platform_id == "darwin")
        return {platform::macos_tool(platform::MacosTool::open), "-a", app};
    return {app};
}

CommandSet::CommandSet(std::shared_ptr<input::Backend> backend,
                       std::shared_ptr<overlay::Overlay> overlay, std::string platform_id)
    : backend_(std::move(backend)),
      overlay_(std::move(overlay)),
      platform_id_(std::move(platform_id)) {}

input::Key CommandSet::resolve_key(const json::Value* name) const {
    if (name == nullptr || !name->is_string() || name->as_string().empty()) {
        throw CommandError("key name must be a non-empty string");
    }
    const std::string& text = name->as_string();
    if (const auto named = input::phone_key(utf8::to_lower(text))) return input::Key::named(*named);
    if (utf8::length(text) == 1) return input::Key::of_character(text);
    throw CommandError("unknown key: " + text::quoted(text));
}

json::Object CommandSet::handle_command(const json::Object& cmd, HeldInputs* held) {
    const json::Value* type_member = cmd.find("type");
    const std::string type = type_member != nullptr && type_member->is_string()
                                 ? type_member->as_string()
                                 : std::string();
    const bool named = type_member != nullptr && type_member->is_string();
    try {
        if (named && type == "ping") {
            json::Object reply = ok_reply();
            reply.set("pong", true);
            return reply;
        }
        if (named && type == "hotkey") return hotkey(cmd, held);
        if (named && type == "key") return key(cmd);
        if (named && type == "type") return this->type(cmd);
        if (named && type == "click") return click(cmd);
        if (named && type == "mousedown") return button_press(cmd, true, held);
        if (named && type == "mouseup") return button_press(cmd, false, held);
        if (named && type == "media") return media(cmd);
        if (named && type == "space") return space(cmd);
        if (named && type == "cursor") return cursor(cmd);
        if (named && type == "launch") return launch(cmd);
    } catch (const CommandError& refused) {
        return error_reply(refused.text());
    }
    return error_reply("unknown command type: " + (type_member != nullptr
                                                       ? text::quoted_form(*type_member)
                                                       : std::string("None")));
}

json::Object CommandSet::hotkey(const json::Object& cmd, HeldInputs* held) {
    const json::Value* keys = cmd.find("keys");
    if (keys == nullptr || !keys->is_array() || keys->as_array().empty()) {
        throw CommandError("hotkey requires non-empty 'keys' list");
    }
    if (keys->as_array().size() > MAX_HOTKEY_KEYS)
        throw CommandError("hotkey accepts at most 8 keys");
    std::vector<input::Key> chord;
    for (const json::Value& name : keys->as_array())
        chord.push_back(resolve_key(&name));

    std::vector<input::Key> down;
    try {
        for (const input::Key& k : chord) {
            backend_->keyboard->press(k);
            down.push_back(k);
        }
        while (!down.empty()) {
            backend_->keyboard->release(down.back());
            down.pop_back();
        }
    } catch (...) {
        // Whatever is still down is let go when the connection ends.
        if (held != nullptr) held->keys.insert(held->keys.end(), down.begin(), down.end());
        throw;
    }
    return ok_reply();
}

json::Object CommandSet::key(const json::Object& cmd) {
    const json::Value empty("");
    const json::Value* name = cmd.find("key");
    const input::Key k = resolve_key(name != nullptr ? name : &empty);
    backend_->keyboard->press(k);
    backend_->keyboard->release(k);
    return ok_reply();
}

json::Object CommandSet::type(const json::Object& cmd) {
    const json::Value* text = cmd.find("text");
    std::string typed;
    if (text != nullptr) {
        if (!text->is_string()) throw CommandError("'text' must be a string");
        typed = text->as_string();
    }
    const std::size_t length = utf8::length(typed);
    if (length > MAX_TYPE_CHARS) throw CommandError("'text' exceeds 4096 chars");
    backend_->keyboard->type(typed);
    json::Object reply = ok_reply();
    reply.set("typed", static_cast<unsigned long long>(length));
    return reply;
}

input::Button CommandSet::lookup_button(const json::Object& cmd) const {
    const std::string name = utf8::to_lower(text::member_text(cmd, "button", "left"));
    const auto found = std::find(std::begin(button_names), std::end(button_names), name);
    if (found == std::end(button_names)) throw CommandError("unknown mouse button");
    return input::Button{name};
}

json::Object CommandSet::click(const json::Object& cmd) {
    const input::Button button = lookup_button(cmd);
    const int count = click_count(cmd.find("count"));
    backend_->mouse->click(button, count);
    return ok_reply();
}

json::Object CommandSet::button_press(const json::Object& cmd, bool down, HeldInputs* held) {
    const input::Button button = lookup_button(cmd);
    if (down) {
        backend_->mouse->press(button);
        if (held != nullptr &&
            std::find(held->buttons.begin(), held->buttons.end(), button) == held->buttons.end()) {
            held->buttons.push_back(button);
        }
    } else {
        backend_->mouse->release(button);
        if (held != nullptr) std::erase(held->buttons, button);
    }
    return ok_reply();
}

json::Object CommandSet::media(const json::Object& cmd) {
    const std::string action = utf8::to_lower(text::member_text(cmd, "action", ""));
    const auto named = input::media_action_key(action);
    if (!named) throw CommandError("unknown media action: " + text::quoted(action));
    const input::Key media_key = input::Key::named(*named);
    backend_->keyboard->press(media_key);
    backend_->keyboard->release(media_key);
    return ok_reply();
}

json::Object CommandSet::space(const json::Object& cmd) {
    const std::string direction = utf8::to_lower(text::member_text(cmd, "dir", ""));
    int key_code = 0;
    if (direction == "left") {
        key_code = 123;
    } else if (direction == "right") {
        key_code = 124;
    } else {
        throw CommandError("unknown space direction: " + text::quoted(direction));
    }
    if (platform_id_ != "darwin") throw CommandError("space switching is macOS-only");

    platform::RunOptions options;
    options.timeout_seconds = OSASCRIPT_TIMEOUT_SECONDS;
    const platform::RunResult result =
        platform::run_program({platform::macos_tool(platform::MacosTool::osascript), "-e",
                               "tell application \"System Events\" to key code " +
                                   std::to_string(key_code) + " using control down"},
                              options);
    if (result.timed_out) {
        throw CommandError(
            std::string("osascript timed out: macOS may be waiting for an answer; ") +
            AUTOMATION_HINT);
    }
    if (result.exit_status != 0) {
        std::string error = utf8::trim_unicode_space(utf8::decode_replacing_invalid(result.err));
        if (error.empty())
            error = "osascript exited with status " + std::to_string(result.exit_status);
        if (error.find(AUTOMATION_REFUSED) != std::string::npos)
            error += "; " + std::string(AUTOMATION_HINT);
        throw CommandError("osascript failed: " + error);
    }
    json::Object reply = ok_reply();
    reply.set("space", direction);
    return reply;
}

json::Object CommandSet::cursor(const json::Object& cmd) {
    const json::Value* settings = cmd.find("settings");
    if (settings == nullptr || !settings->is_object())
        throw CommandError("'settings' must be an object");
    json::Object reply = ok_reply();
    if (!overlay_) {
        reply.set("applied", false);
        return reply;
    }
    try {
        overlay_->apply(settings->as_object());
        reply.set("applied", true);
    } catch (const std::exception& e) {
        reply.set("applied", false);
        reply.set("error", e.what());
    }
    return reply;
}

json::Object CommandSet::launch(const json::Object& cmd) {
    const json::Value* app = cmd.find("app");
    if (app == nullptr || !app->is_string() || app->as_string().empty()) {
        throw CommandError("'app' must be a non-empty string");
    }
    const std::string& name = app->as_string();
    // No program's name holds a NUL character; passed on, it would cut the name short.
    if (name.find('\0') != std::string::npos) throw CommandError("app not found: " + name);
    try {
        // Windows opens the name through the shell, as "start" would, with no command processor.
        if (platform_id_.rfind("win", 0) == 0) {
            platform::shell_open(name);
        } else {
            platform::spawn_detached(launch_argv(platform_id_, name));
        }
    } catch (const platform::ProgramNotFound&) {
        throw CommandError("app not found: " + name);
    } catch (const platform::SpawnFailed& e) {
        throw CommandError(std::string("launch failed: ") + e.what());
    }
    json::Object reply = ok_reply();
    reply.set("launched", name);
    return reply;
}

void CommandSet::release_held(HeldInputs& held) {
    for (auto it = held.keys.rbegin(); it != held.keys.rend(); ++it) {
        try {
            backend_->keyboard->release(*it);
        } catch (const std::exception&) {
            // Best effort: the connection is going away.
        }
    }
    for (const input::Button& button : held.buttons) {
        try {
            backend_->mouse->release(button);
        } catch (const std::exception&) {
        }
    }
    held = {};
}

}  // namespace tandrel::commands
