// The headless front: the served session without a tray icon, logging to the console until
// Ctrl-C; and the autostart actions, which serve nothing.
#pragma once

#include "server/command_line.hpp"
#include "server/session.hpp"

namespace tandrel::server {

// What the running copy does when a later start asks for it: a log line with the pairing code
// and the address, and the popup with the code where the popup is part of the program.
void show_running_copy(Server& server, const OptionalComponents& components);

// The headless front on a started session: a later start is shown the code in the console,
// Ctrl-C logs "Shutdown requested." and stops the session in order. Returns the exit status.
int serve_until_interrupt(Session& session, const OptionalComponents& components);

// Runs the headless front with the parsed options and returns the exit status.
int run_headless(const Options& options, const OptionalComponents& components = {});

// --install-autostart or --uninstall-autostart: runs the one asked for (install when both),
// prints its outcome and returns the exit status.
int run_autostart_action(const Options& options, const OptionalComponents& components);

}  // namespace tandrel::server
