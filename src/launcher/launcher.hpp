// The program's entry point: decides what this process is and starts the run mode.
#pragma once

#include <string>
#include <vector>

#include "server/headless_run.hpp"

namespace tandrel::launcher {

inline constexpr const char* APP_DIR_NAME = "Tandrel";

// The per-user state path, base / "Tandrel" / "server_state.json"; creates the folder, and
// falls back to home / "server_state.json" when it cannot.
std::string writable_state_file();

// Appends "--state-file <per-user path>" unless the arguments name a state file already.
std::vector<std::string> with_state_file(std::vector<std::string> args);

// Runs the program with its arguments (without the program name); returns the exit status.
// With the overlay sentinel as the first argument the process is the overlay helper and
// nothing else: no state folder, no dialog, no server.
int run(std::vector<std::string> args, const server::OptionalComponents& components);

}  // namespace tandrel::launcher
