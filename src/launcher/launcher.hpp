// The program's entry point: decides what this process is and starts the run mode.
#pragma once

#include <string>
#include <vector>

#include "server/headless_run.hpp"
#include "tray/run_mode.hpp"

namespace tandrel::launcher {

inline constexpr const char* APP_DIR_NAME = "Tandrel";

// The per-user state path, base / "Tandrel" / "server_state.json"; creates the folder, and
// falls back to home / "server_state.json" when it cannot.
std::string writable_state_file();

// Appends "--state-file <per-user path>" unless the arguments name a state file already.
std::vector<std::string> with_state_file(std::vector<std::string> args);

// What this process is: the overlay helper (the sentinel first), or the server in the tray
// mode (a tray facility in the program and no --headless) or the headless run.
enum class Mode { overlay_helper, tray, headless };
Mode launch_mode(const std::vector<std::string>& args, const std::string& platform,
                 bool tray_component);

// Runs the program with its arguments (without the program name); returns the exit status.
// With the overlay sentinel as the first argument the process is the overlay helper and
// nothing else: no state folder, no dialog, no server. `tray` is nullptr when the tray
// component is not part of the program.
int run(std::vector<std::string> args, const server::OptionalComponents& components,
        const tray::TrayComponents* tray = nullptr);

}  // namespace tandrel::launcher
