// Name resolution for the list of addresses shown to the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::platform {

// Every IPv4 address `host` resolves to (host byte order), in the resolver's order;
// empty when it does not resolve. Never fails.
std::vector<std::uint32_t> resolve_all_ipv4(const std::string& host) noexcept;

}  // namespace tandrel::platform
