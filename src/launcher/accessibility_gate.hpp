// The launcher's macOS Accessibility gate: a windowed application has no console where the
// server's warning could be read, so a user who has not granted Accessibility is told in a
// dialog before anything starts, and System Settings is opened at the page to grant it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::launcher {

// What the gate uses. An empty probe means the permission component is not part of the
// program.
struct AccessibilityGate {
    std::string platform;                        // the platform identifier
    std::function<std::optional<bool>()> probe;  // true granted, false denied, nullopt unknown
    // Asks macOS for its own Accessibility prompt, which also lists the program (switched off)
    // in Privacy & Security -> Accessibility; returns at once.
    std::function<void()> prompt;
    // Runs a program and waits until it ends (the user dismissing the dialog), output discarded.
    std::function<void(const std::vector<std::string>& argv)> run_and_wait;
    std::function<void()> open_pane;  // opens the Accessibility page of System Settings
};

// The AppleScript `display dialog` command of the gate.
std::string accessibility_dialog_script();

// On macOS with the grant denied: asks for the system's own prompt (which puts the program in
// the Accessibility list), shows the dialog through osascript, blocking until it is dismissed,
// then opens the settings page. Granted or undetermined shows nothing. A dialog or
// page that cannot be shown is ignored: the launch goes on either way.
void macos_accessibility_gate(const AccessibilityGate& gate);

}  // namespace tandrel::launcher
