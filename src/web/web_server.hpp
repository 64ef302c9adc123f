// The browser page's listener: one HTTP and WebSocket port serving the page built into the
// executable and carrying the page's messages to the server, on one thread ("web-server")
// that sleeps while nothing happens. Beast stays inside web_server.cpp.
//
// Every socket is a Server::Client: its pair, auth and commands go through the server's own
// request handling (the same pairing gate, pair-request hook, state file and command set as
// the control channel), its moves through the datagrams' acceleration and carry, and what it
// holds is let go when it closes or goes silent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "protocol/wire.hpp"
#include "server/server.hpp"

namespace tandrel::web {

struct WebConfig {
    std::string host = server::BIND_HOST;
    long long port = protocol::WEB_PORT;  // 0: the system chooses
    std::string hostname;                 // empty: the machine's host name
    std::size_t max_sockets = 32;
    // Connections held open at once, WebSockets and page loads together.
    std::size_t max_connections = 128;
    std::size_t header_limit = 8 * 1024;
    std::size_t message_limit = 64 * 1024;
    // From the TCP connect to a finished WebSocket upgrade (and for each further request on a
    // kept-alive page connection).
    double handshake_seconds = 10.0;
    // A socket that sent nothing for this long is closed.
    double idle_seconds = 30.0;
    // As the control channel's: to authenticate or ask to pair, and the request rate before.
    double untrusted_deadline_seconds = 10.0;
    double unauthenticated_lines_per_second = 5.0;
    double unauthenticated_line_burst = 10.0;
};

class WebServer {
  public:
    WebServer(server::Server& server, WebConfig config);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the port and starts the thread; false (with a log line) when the port cannot be
    // bound, and the page is then off while the rest of the server runs.
    bool start();
    // Closes every socket, lets go of what they hold and ends the thread. Idempotent.
    void stop();

    long long port() const;
    // The page's address on the first LAN address ("http://<address>:<port>/").
    std::string page_address() const;
    // The same with the current pairing code in the fragment, as the QR code carries it.
    std::string pairing_link() const;
    // The WebSockets open now.
    std::size_t open_sockets() const;

    // The listener's insides, defined beside the Beast code that uses them.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::web
