// The phone's side of the protocol, for tests and benchmarks: discovery, the control channel
// (ping, pair_request, pair, auth, commands with the token) and pointer/scroll datagrams.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"

namespace tandrel::testing {

// A command request {"type": type, members...} (PhoneConnection::command adds the token).
json::Object command(const std::string& type,
                     const std::vector<std::pair<std::string, json::Value>>& members = {});

// A control-channel connection from `source_ip` (any 127.x.y.z address works on Linux) to the
// server at `server_ip`.
class PhoneConnection {
  public:
    explicit PhoneConnection(int tcp_port, const std::string& source_ip = "127.0.0.1",
                             const std::string& server_ip = "127.0.0.1");
    ~PhoneConnection();
    PhoneConnection(const PhoneConnection&) = delete;
    PhoneConnection& operator=(const PhoneConnection&) = delete;

    void send_raw(std::string_view bytes);
    // The next reply line without its line feed; nullopt when the server closed the connection
    // or `timeout` seconds passed.
    std::optional<std::string> read_line(double timeout = 5.0);
    // True when the server closes the connection within `timeout` seconds, with nothing sent.
    bool closed_by_server(double timeout = 5.0);
    // Ends both directions; a send blocked on another thread fails at once.
    void shut_down();

    // Sends one request line and returns the parsed reply; throws when none arrives.
    json::Object request(const json::Object& request);
    json::Object request_text(const std::string& line);

    json::Object ping();
    json::Object pair_request(const std::string& device_name);
    // On success remembers the token and the session id.
    json::Object pair(const json::Value& code, const std::string& device_name = "Test Phone");
    json::Object auth(const std::string& token);
    // Adds the remembered token.
    json::Object command(json::Object command);

    const std::string& token() const { return token_; }
    const std::string& session_id() const { return session_id_; }

  private:
    int fd_ = -1;
    std::string pending_;
    std::string token_;
    std::string session_id_;
};

// Datagrams from `source_ip` to the server's UDP port at `server_ip`.
class DatagramChannel {
  public:
    explicit DatagramChannel(int udp_port, const std::string& source_ip = "127.0.0.1",
                             const std::string& server_ip = "127.0.0.1");
    ~DatagramChannel();
    DatagramChannel(const DatagramChannel&) = delete;
    DatagramChannel& operator=(const DatagramChannel&) = delete;

    void send(std::string_view bytes);
    void move(const std::string& session_id, double dx, double dy);
    void scroll(const std::string& session_id, double dx, double dy);
    // A reply datagram, or nullopt after `timeout` seconds.
    std::optional<std::string> receive(double timeout = 2.0);

  private:
    int fd_ = -1;
    sockaddr_in server_;
};

// Shortest text of a number for a datagram field.
std::string delta_text(double value);

}  // namespace tandrel::testing
