// Permission probes: whether this process can inject input on the platform it runs on, and
// what the user must be told when it cannot. Nothing here keeps state: every call looks
// afresh, and any thread may call any operation at any time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/logging.hpp"

namespace tandrel::permissions {

// The macOS Accessibility grant. Undetermined off macOS, or when the framework cannot be
// found, loaded or called.
enum class Accessibility { granted, denied, undetermined };

// What check_and_warn found. Each optional entry is present only on its platform.
struct Summary {
    std::string platform;                                // the platform identifier
    std::vector<std::string> warnings;                   // at most one warning text
    std::optional<Accessibility> accessibility_granted;  // macOS only
    std::optional<std::string> session_type;             // Linux only
    std::optional<std::string> info;                     // Windows only

    // True only on macOS with the grant denied (not when undetermined).
    bool accessibility_denied() const { return accessibility_granted == Accessibility::denied; }

    // The record with its keys in order: platform, warnings, then accessibility_granted
    // (true, false or null), session_type or info where present.
    json::Object to_json() const;
};

// Never fails and logs nothing.
Accessibility check_macos_accessibility();

// On macOS, asks the system once for its own Accessibility prompt (AXIsProcessTrustedWithOptions
// with the prompt option), which also lists this program, switched off, in Privacy & Security
// -> Accessibility; returns at once. Nothing elsewhere or when the call is missing.
void prompt_macos_accessibility();

// Opens System Settings at the Accessibility page on macOS (does nothing elsewhere) and
// returns without waiting. Throws platform::ProgramNotFound or SpawnFailed when `open` cannot
// be started.
void open_macos_accessibility_pane();

// "wayland", "x11", "unknown", or any other value of XDG_SESSION_TYPE lower-cased.
std::string detect_linux_session_type();

// Logs the findings for this platform on `logger` and returns them. Raises no error of its
// own. `wayland_native_input`: the input backend reaches native Wayland windows, so a Wayland
// session needs no warning.
Summary check_and_warn(const log::Logger& logger, bool wayland_native_input = false);

// The texts of the check.
std::string accessibility_denied_text();
std::string wayland_text();
extern const char* const WINDOWS_TEXT;

namespace detail {

// Reads one environment variable; nothing when it is absent.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

std::string detect_linux_session_type(const EnvReader& read_env);

// What check_and_warn looks at, so that every platform's branch is tested everywhere.
struct Facts {
    std::string platform;
    std::function<Accessibility()> probe_accessibility;  // called on macOS only
    EnvReader read_env;                                  // used on Linux only
    bool wayland_native_input = false;                   // see check_and_warn
};

Summary check_and_warn(const log::Logger& logger, const Facts& facts);

}  // namespace detail

}  // namespace tandrel::permissions
