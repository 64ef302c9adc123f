/*
 * Turns the input stream into the settings and active flag that the main thread reads. read_input
 * collects bytes into lines, handle_line filters and parses each one, and OverlayState::apply
 * merges the result under the lock. Readers take copies under the same lock, so they hold no
 * reference into state that may change.
 */
#include "overlay/helper_state.hpp"

#include <string>

#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "overlay/overlay_controller.hpp"

namespace tandrel::overlay {
namespace {

bool is_zero(const json::Value& value) {
    if (value.is_double()) return value.as_double() == 0.0;
    const std::string& digits = value.as_integer().digits;
    return digits == "0" || digits == "-0";
}

}  // namespace

json::Object default_settings() {
    json::Object settings;
    settings.set("shape", "arrow");
    settings.set("letter", "A");
    // This is 0xFF6C8CFF in decimal, too large for a signed 32-bit integer.
    settings.set("color", 4285304063LL);
    settings.set("size", 30.0);
    return settings;
}

OverlayState::OverlayState() : settings_(default_settings()) {}

void OverlayState::apply(const json::Object& message) {
    std::lock_guard<std::mutex> lock(lock_);
    // Done before the settings are looked at, so a message without usable settings still switches
    // the glyph on or off. Without the key the flag stays as it was.
    if (const json::Value* active = message.find("active")) active_ = truth(*active);
    const json::Value* settings = message.find("settings");
    if (!settings || !settings->is_object()) return;
    // Later layers win: defaults, then current values, then the message. With size 30 in force,
    // {"size": 48, "color": null} changes the size to 48 and keeps the current colour.
    json::Object merged = default_settings();
    for (const auto& [key, value] : settings_)
        merged.set(key, value);
    for (const char* key : APPEARANCE_KEYS) {
        const json::Value* value = settings->as_object().find(key);
        if (value && !value->is_null()) merged.set(key, *value);
    }
    settings_ = std::move(merged);
}

bool OverlayState::active() const {
    std::lock_guard<std::mutex> lock(lock_);
    return active_;
}

json::Object OverlayState::settings() const {
    std::lock_guard<std::mutex> lock(lock_);
    return settings_;
}

bool truth(const json::Value& value) {
    if (value.is_null()) return false;
    if (value.is_bool()) return value.as_bool();
    if (value.is_number()) return !is_zero(value);
    if (value.is_string()) return !value.as_string().empty();
    if (value.is_array()) return !value.as_array().empty();
    return !value.as_object().empty();
}

bool handle_line(OverlayState& state, std::string_view line) {
    line = ascii::strip(line);
    if (line.empty() || !utf8::is_valid(line)) return false;
    json::Value message;
    try {
        message = json::parse(line);
    } catch (const json::ParseError&) {
        return false;
    }
    if (!message.is_object()) return false;
    state.apply(message.as_object());
    return true;
}

void read_input(std::FILE* input, OverlayState& state, std::atomic<bool>& should_quit) {
    // Character by character: each line is applied as soon as its end has arrived, without
    // waiting for a buffer to fill.
    std::string line;
    // c stays an int so that a 0xFF byte can be told from EOF.
    for (int c = std::getc(input); c != EOF; c = std::getc(input)) {
        line.push_back(static_cast<char>(c));
        if (c != '\n') continue;
        handle_line(state, line);
        line.clear();
    }
    if (!line.empty()) handle_line(state, line);
    // Set last, after any unfinished final line is applied; the next tick then shuts the helper
    // down.
    should_quit.store(true);
}

}  // namespace tandrel::overlay
