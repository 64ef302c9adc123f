// The browser page as the program starts it: the listener beside a running server, the
// start-up lines with its address and the QR code that opens it and pairs in one step.
#pragma once

#include <functional>

#include "server/command_line.hpp"
#include "server/server.hpp"

namespace tandrel::web {

// Unless --no-web: starts the page's listener on --web-port and --host for `server` (which
// runs already) and logs "Browser page: http://<address>:<port>/" with the QR code of that
// address carrying the current pairing code. Returns the action that stops the listener
// (nothing to stop when the page is off or its port could not be bound).
std::function<void()> start_browser_page(server::Server& server, const server::Options& options);

}  // namespace tandrel::web
