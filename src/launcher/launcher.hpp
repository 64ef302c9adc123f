// The program's entry point: decides what this process is and starts the run mode.
#pragma once

#include <string>
#include <vector>

#include "launcher/assembly.hpp"

namespace tandrel::launcher {

inline constexpr const char* APP_DIR_NAME = "Tandrel";

// The per-user state path, base / "Tandrel" / "server_state.json"; creates the folder, and
// falls back to home / "server_state.json" when it cannot.
std::string writable_state_file();

// Appends "--state-file <per-user path>" unless the arguments name a state file already.
std::vector<std::string> with_state_file(std::vector<std::string> args);

// What this process is: the overlay helper (the sentinel first), or the server in the tray
// mode wherever the program carries a tray facility (the AppKit status item on macOS, the
// StatusNotifierItem on Linux), or the headless run. The tray front itself hands --headless
// and a missing tray over to the headless front.
enum class Mode { overlay_helper, tray, headless };
Mode launch_mode(const std::vector<std::string>& args, bool tray_facility);

// Runs the program with its arguments (without the program name); returns the exit status.
// With the overlay sentinel as the first argument the process is the overlay helper and
// nothing else: no state folder, no dialog, no server. Otherwise the arguments are parsed
// once: help and usage errors are printed, an autostart action runs, and only a start that
// serves goes on to the one-copy check, the log file, the Accessibility gate and the front
// (the tray front when the assembly has a tray, the headless one otherwise).
int run(std::vector<std::string> args, const Assembly& assembly);

}  // namespace tandrel::launcher
