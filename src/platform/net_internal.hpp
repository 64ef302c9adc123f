// Pieces of the socket layer shared by the POSIX and Windows implementations.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/net.hpp"

namespace tandrel::platform::detail {

enum class SocketKind { datagram, stream };

// A new non-blocking IPv4 socket, not inherited by child processes. Throws NetError.
// Each operating system's file provides it.
Socket::Handle open_socket(SocketKind kind);

// The first IPv4 address of a host name (host byte order). Throws NetError.
// Each operating system's file provides it.
std::uint32_t lookup(const std::string& host);

// Checks a port given to bind(); throws NetError(other, "port must be 0-65535.") outside.
std::uint16_t checked_port(long long port);

// Counts down a poll time-out across retries (-1: no limit).
class Deadline {
  public:
    explicit Deadline(int timeout_ms);
    // Milliseconds left for the next wait: -1 without a limit, never below 0.
    int remaining_ms() const;

  private:
    bool unlimited_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace tandrel::platform::detail
