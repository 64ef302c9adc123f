#include "platform/resolve.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "platform/net.hpp"

namespace tandrel::platform {

std::vector<std::uint32_t> resolve_all_ipv4(const std::string& host) noexcept {
    std::vector<std::uint32_t> addresses;
    try {
        ensure_network_started();
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
        for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
            sockaddr_in address{};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            addresses.push_back(ntohl(address.sin_addr.s_addr));
        }
        freeaddrinfo(found);
    } catch (...) {
        addresses.clear();
    }
    return addresses;
}

}  // namespace tandrel::platform
