// What the pointer-path benchmark feeds the server: pointer datagrams like a phone's, and a
// mouse that injects nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "input/backend.hpp"
#include "server/server.hpp"

namespace tandrel::bench {

// Distinct datagrams in one feed; they are sent round and round.
inline constexpr std::size_t DATAGRAM_KINDS = 64;

// "M:<sid>:<dx>:<dy>" with finger-sized deltas (two decimals, -8 to 8, both signs), always
// the same DATAGRAM_KINDS datagrams for a given session id.
std::vector<std::string> pointer_datagrams(const std::string& sid);

// A server on 127.0.0.1 with ports chosen by the system, no state file, host name "bench",
// `backend` and the counters `counters`.
server::ServerConfig loopback_config(std::shared_ptr<input::Backend> backend,
                                     server::Stats& counters);

// The recording backend with a mouse that injects and keeps nothing.
std::shared_ptr<input::Backend> make_null_mouse_backend();

}  // namespace tandrel::bench
