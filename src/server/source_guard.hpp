// The private-IP guard: only sources on private, loopback, link-local and the other
// special-purpose IPv4 blocks may use the server, unless the user switched the guard off.
#pragma once

#include <cstdint>
#include <string_view>

namespace tandrel::server {

// `ipv4` in host byte order.
bool is_private_ipv4(std::uint32_t ipv4);

// Dotted text; false when it does not parse.
bool is_private_ipv4(std::string_view dotted);

}  // namespace tandrel::server
