// The browser page as the program starts it: the listener beside a running server, the
// start-up lines with its address and the QR code that opens it and pairs in one step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/command_line.hpp"
#include "server/server.hpp"
#include "server/session.hpp"

namespace tandrel::web {

// Unless --no-web: starts the page's listener on --web-port and --host for `server` (which
// runs already) and logs "Browser page: http://<address>:<port>/" with the QR code of that
// address carrying the current pairing code. Returns the action that stops the listener
// (nothing to stop when the page is off or its port could not be bound).
std::function<void()> start_browser_page(server::Server& server, const server::Options& options);

// The browser page as a listener of the served session (started after the server, stopped
// before it); nullptr with --no-web.
std::unique_ptr<server::SessionListener> make_browser_page(const server::Options& options);

// Writes the page that connects a phone's browser, for the user of this computer only: an
// HTML file in `folder` (owner-only, replaced atomically) with the page's address and the QR
// code of the link carrying the current pairing code. Returns its path; std::nullopt when the
// browser page is not running. Throws platform::FileError when the file cannot be written.
std::optional<std::string> write_connect_page(const std::string& folder);

// The same page's text for `address` (the page) and `link` (with the pairing code).
std::string connect_page_html(const std::string& address, const std::string& link);

}  // namespace tandrel::web
